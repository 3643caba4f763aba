// Option-slot readers and int32 arrays of the set-up.
#include "abi/host_types.h"
#include "msg_names.h"
#include "proc/setup/setup_values.h"

#include <cmath>
#include <cstring>

#include "core/proc_context.h"
#include "host/host_vectors.h"

int32_t proc_slot_count(const OptionSlot& slot) {
  // A slot not given, one without elements and a negative count all read as 0, so loops over the
  // elements need no test of their own.
  return slot.given && slot.elements && slot.value.count > 0 ? slot.value.count : 0;
}

const int32_t* proc_slot_ints(const OptionSlot& slot) { return static_cast<const int32_t*>(slot.elements); }

const double* proc_slot_numbers(const OptionSlot& slot) { return static_cast<const double*>(slot.elements); }

// The bounds lie just outside int32 because the fraction is dropped afterwards: 2147483647.9 gives
// 2147483647, while 2147483648 is refused. On refusal *out keeps its old value.
int32_t proc_int_part(double value, const char* name, int32_t* out) {
  // Also false for NaN, which is how every missing value reads.
  if (value > -2147483649.0 && value < 2147483648.0) {
    *out = static_cast<int32_t>(std::trunc(value));
    return 0;
  }
  host_msg_issue(msg::value_not_int32, static_cast<int32_t>(std::strlen(name)), name, value);
  return 1;
}

int32_t* proc_ints_alloc(int64_t count) {
  if (count <= 0) return nullptr;
  return static_cast<int32_t*>(
      proc_alloc_or_end(host_env->proc_allocator, count * static_cast<int64_t>(sizeof(int32_t)), kHostAllocZeroed));
}

int32_t* proc_ints_copy(const int32_t* values, int32_t count) {
  int32_t* copy = proc_ints_alloc(count);
  // The copy is null only for a count that is not positive, as a failed allocation ends the step.
  if (copy) std::memcpy(copy, values, static_cast<size_t>(count) * sizeof(int32_t));
  return copy;
}

// A linear search that needs no sorted input; with count 0 values is not read and may be null.
bool proc_ints_contain(const int32_t* values, int32_t count, int32_t value) {
  for (int32_t i = 0; i < count; ++i)
    if (values[i] == value) return true;
  return false;
}
