// The choice tree of a nested-logit model: levels 1 (the nests holding the
// alternatives) up to L (the root), nodes numbered from 0 within a level, -1
// meaning none. One tree per MODEL statement, chained in statement order,
// from the procedure allocator.
#pragma once
#include <cstdint>

struct NestNode {
  double* work;
  double* work2;
  int32_t* members;            // alternative codes (level 1) or child ids
  int32_t* child_columns;
  int32_t* columns;            // row positions of the node's utility variables
  int32_t utility_param_count;
  int32_t member_count;
  int32_t work_count;
  int32_t id;                  // the root's id is 1
  int32_t parent;              // index in the next level
  uint8_t carries_shared_utility;
  uint8_t no_iv;
};

struct NestLevel {
  NestNode* nodes;
  double* node_work;
  int32_t node_count;
  int32_t level_number;
  uint8_t shared_utility;
};

struct NestPathTable;

struct NestTree {
  NestTree* next;
  NestLevel* levels;           // in creation order; reach level l through level_index
  NestPathTable* path_table;
  int32_t* level_index;        // entry l-1: index in levels of level l
  int32_t* alternatives;
  int32_t level_count;
  int32_t alternative_count;
  int32_t choice_column;
  int32_t first_choice_column;
  int32_t choice_variable_count;
  int32_t max_utility_params;  // set when the MODEL statement counts the parameters
  uint8_t same_iv;
  uint8_t degenerate_iv;
  uint8_t from_nest_statement;
  int32_t* alternative_nest;   // per alternative: its level-1 nest or -1 (per-model pool)
};
