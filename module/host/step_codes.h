// The codes a procedure step ends with (host_step_end) and that the module
// keeps in its status words until the step ends. Zero is a normal end; the
// parse error count and the worst model result also end a step, as counts.
#pragma once
#include <cstdint>

enum StepCode : int32_t {
  kStepOk = 0,
  kStepNoModel = 4,              // the statements hold no MODEL statement
  kStepCaveat = 4,               // results were printed, but the fit stopped before convergence
  kStepDataError = 108,          // the data cannot be used (non-numeric effect, no observations, ...)
  kStepStatementError = 112,     // a statement or statement data set cannot be processed
  kStepArrayTooLarge = 116,      // a per-model array reaches 2^31 bytes with two or more BY variables
  kStepSetupError = 1008,        // the statements cannot be set up
  kStepInconsistent = 1012,      // inconsistent specifications, a failed fit or table, an internal failure
  kStepNoMemory = 1016,          // an allocation failed
  kStepServiceFailed = 1020,     // a host data-set or utility-file service failed
  kStepActionError = 3000,       // a RESTRICT, TEST or BOUNDS action failed, or SEED= is too large
};
