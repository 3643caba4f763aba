// Declarations of the host's implementations of every entry in
// abi/host_entries.def, with exactly the declared types. An entry without a
// definition must be listed in host_entry_unbuilt (vector_table.cpp), which
// puts a trap of its type in its slot.
#pragma once
#include <cstdint>

#include "abi/host_data.h"
#include "abi/host_types.h"

// The module's format-checking macros of the same names must not touch
// these declarations when both headers meet in one file.
#pragma push_macro("host_snprintf")
#pragma push_macro("host_log_printf")
#pragma push_macro("host_print_line")
#undef host_snprintf
#undef host_log_printf
#undef host_print_line

namespace host_impl {

#define HOST_ENTRY(V, K, name, result, params, flags) result name params;
#include "abi/host_entries.def"
#undef HOST_ENTRY

}  // namespace host_impl

#pragma pop_macro("host_snprintf")
#pragma pop_macro("host_log_printf")
#pragma pop_macro("host_print_line")
