// Host implementations of the utility-file entries (vector 48) and the
// record-sort routines of vector 481.
#pragma once
#include <cstdint>

#include "abi/host_data.h"

namespace host_impl {

// File entries take the handle that host_utility_open stores through slot and, except for the
// rewind, answer with a status. The sort routines share one signature of four pointers, so a
// single function type can call them through descriptors.
int32_t host_utility_open(HostFile** slot, const DsOpenDesc* desc);
int32_t host_file_write(HostFile* file, const void* buffer, int32_t length);
int32_t host_file_read(HostFile* file, void* buffer, int32_t length);
void host_file_rewind(HostFile* file, int32_t zero);
int32_t host_file_close(void* file_or_data_set, int32_t normal_end);
int32_t host_sort_fn_first(void* part, void* a, void* b, void* c);
int32_t host_sort_fn_second(void* part, void* a, void* b, void* c);
int32_t host_sort_fn_hook1(void* part, void* a, void* b, void* c);
int32_t host_sort_fn_hook2(void* part, void* a, void* b, void* c);
int32_t host_sort_fn_hook3(void* part, void* a, void* b, void* c);

}  // namespace host_impl
