// Counting handler of the platform's floating-point exception dispatch.
#include "env/fp_events.h"

#include <algorithm>

#include "abi/plat_fp.h"
#include "msg/messages.h"

namespace {

// Counts floating-point exceptions in one record shared by the functions here. host_fp_install
// registers count_raise, which adds to the record; host_fp_begin_step must run between steps, or
// old counts would appear in the next note.
FpStepCounts step_counts;

int32_t as_int32(int64_t n) { return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)); }

void count_raise(uint32_t code) {
  switch (code) {
    case kPlatFpOverflow:
      ++step_counts.overflow;
      break;
    case kPlatFpDivideByZero:
      ++step_counts.divide_by_zero;
      break;
    case kPlatFpInvalid:
      ++step_counts.invalid;
      break;
    default:
      ++step_counts.other;
      break;
  }
}

}  // namespace

void host_fp_install() { plat_fp_set_handler(&count_raise); }

void host_fp_begin_step() { step_counts = FpStepCounts{}; }

FpStepCounts host_fp_step_counts() { return step_counts; }

void host_fp_step_note() {
  const FpStepCounts& c = step_counts;
  if (c.total() == 0) return;
  // The total includes codes counted as other, so it can exceed the sum of the kinds beside it.
  host_message(129, 9030, {as_int32(c.total()), as_int32(c.overflow), as_int32(c.divide_by_zero), as_int32(c.invalid)});
}
