// Small helpers over arrays of variable numbers, levels and parameter
// values: packed index, min/max, duplicates, counts, sorting, the missing
// test, the symbol-table hash and the host's name chains.
#pragma once
#include <cstdint>

#include "abi/name_block.h"

// Element type codes of the array helpers: 1-3 int32 compared exactly,
// 4 double (a NaN equals nothing). Any other code matches nothing.
inline constexpr int32_t kElemInt32A = 1;
inline constexpr int32_t kElemInt32B = 2;
inline constexpr int32_t kElemInt32C = 3;
inline constexpr int32_t kElemDouble = 4;

int32_t rt_max_int(int32_t a, int32_t b);
int32_t rt_min_int(int32_t a, int32_t b);
int32_t rt_packed_index(int32_t i, int32_t j);
int32_t rt_any_missing(const double* values, int64_t count);
int32_t rt_remove_duplicates(void* values, int32_t count, int32_t type);
int32_t rt_has_duplicates(const void* values, int32_t count, int32_t type);
int32_t rt_count_equal(const void* values, int32_t count, const void* value, int32_t type);
int32_t rt_count_in_list(const int32_t* a, int32_t count_a, const int32_t* b, int32_t count_b);
int32_t rt_sort_unique_ints(int32_t count, int32_t* values);
uint32_t rt_text_hash(const void* bytes, uint32_t table_size, int32_t length);
int32_t rt_name_chain_get(const NameBlock* chain, int32_t n, const char** text, int32_t* length);
