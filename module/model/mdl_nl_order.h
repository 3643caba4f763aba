// The UTILITY order record of a nested-logit model, kept in
// RunState.nl_utility_order: the model's UTILITY lists by level, repeats left out.
#pragma once
#include <cstddef>
#include <cstdint>

struct UtilitySpec;

struct NlUtilityOrder {
  int32_t first;      // the response count when 2 or more, else the tree's level count; unused
  int32_t top_level;  // the largest level of a list
  int32_t list_count;
  const UtilitySpec** lists;
};
static_assert(offsetof(NlUtilityOrder, first) == 0);
static_assert(offsetof(NlUtilityOrder, top_level) == 4);
static_assert(offsetof(NlUtilityOrder, list_count) == 8);
static_assert(offsetof(NlUtilityOrder, lists) == 16);
static_assert(sizeof(NlUtilityOrder) == 24);
