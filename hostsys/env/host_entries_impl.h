// Host implementations of the entries in abi/host_entries.def. Each has the
// declared type exactly; vector_table.cpp checks that at compile time.
#pragma once
#include <cstdint>

namespace host_impl {

int32_t host_step_end(int32_t code, int32_t reserved);

}  // namespace host_impl
