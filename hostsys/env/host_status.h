// The host's own failure statuses, one list for every service, so that a
// printed status can say what it means (host_status_print). The statuses
// the module compares (abi/host_data.h) and those of the object system
// (obj/obj_status.h) are kept where they are.
#pragma once
#include <cstdint>

// Data-set records and entries.
inline constexpr int32_t kStatusNotReadable = -2;
inline constexpr int32_t kStatusNotWritable = -3;
inline constexpr int32_t kStatusBadRequest = -4;
inline constexpr int32_t kStatusInjected = -5;
// Utility files.
inline constexpr int32_t kStatusBadLength = -10;
inline constexpr int32_t kStatusClosed = -11;
inline constexpr int32_t kStatusIo = -12;
// The record sort.
inline constexpr int32_t kStatusSortBadRequest = -20;
inline constexpr int32_t kStatusSortFile = -21;
// The utility-file and sort entries.
inline constexpr int32_t kStatusBadOpen = -30;
inline constexpr int32_t kStatusFileInjected = -31;
inline constexpr int32_t kStatusBadSort = -32;
