// Calling a call descriptor that the module made with host_calldesc_make:
// the one typed way the host calls back into a module (record sort
// routines, parser hooks). A descriptor that is not live in the step is an
// ERROR that ends the step with 1012.
#pragma once
#include "abi/host_types.h"

void* host_calldesc_function(HostCallDesc* desc);

template <typename Fn, typename... A>
auto host_calldesc_call(HostCallDesc* desc, A... args) {
  return reinterpret_cast<Fn*>(host_calldesc_function(desc))(args...);
}
