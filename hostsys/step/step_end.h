// The exception that ends a procedure step. host_step_end throws it for a
// nonzero code; only the step runner catches it. It is deliberately not a
// std::exception, so no generic handler on the way swallows it.
#pragma once
#include <cstdint>

struct StepEndSignal {
  int32_t code;
};
