// The host's answer to the floating-point exceptions the module raises
// through abi/plat_fp.h: each raise is counted by kind for the current step
// and execution continues; the step end reports the counts once.
#pragma once
#include <cstdint>

struct FpStepCounts {
  int64_t overflow = 0;
  int64_t divide_by_zero = 0;
  int64_t invalid = 0;
  int64_t other = 0;  // a code outside the three the module raises
  int64_t total() const { return overflow + divide_by_zero + invalid + other; }
};

// Installs the host's handler (the host system does so when it is made).
void host_fp_install();
// Clears the counts at the start of a step.
void host_fp_begin_step();
// The counts of the step so far.
FpStepCounts host_fp_step_counts();
// At the step end: one NOTE with the counts when anything was raised.
void host_fp_step_note();
