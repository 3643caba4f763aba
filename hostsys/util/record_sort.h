// The host's record sort of one utility file into another, by the keys of a
// SortRequest: a stable sort that writes each distinct key tuple once.
#pragma once
#include <cstdint>

// The request's first routine: part is the request from byte 0x20 on.
// 0, or a negative status for a bad request or a failed file operation.
int32_t sort_utility_records(void* part);
