// The nest tree of one MODEL statement (one per MODEL statement, chained in
// statement order) with its levels and nodes, and the routines of the
// model set-up that fill and measure it.
#pragma once
#include <cstdint>

struct StmtRecord;
struct ModelChainEntry;
struct NestPathTable;

struct NestNode {
  double* member_work;              // member_count
  double* member_probs;             // member_count
  int32_t* members;                 // member_count
  int32_t* child_columns;
  int32_t* utility_columns;         // utility_count
  int32_t utility_count;
  int32_t member_count;
  int32_t visit_count;
  int32_t id;
  int32_t parent;
  uint8_t holds_shared_utility;
  uint8_t no_child_iv;              // set by the rule of the first data pass, not only for single-member chains
};

struct NestLevel {
  NestNode* nodes;
  double* node_sums;        // node_count
  int32_t node_count;
  uint8_t shared_utility;
};

// The keys of the level-1 nests of a tree from the data: for each nest, the
// ids of its ancestors from level L-1 down to itself, each five digits
// zero-padded, side by side.
struct NestPathTable {
  char* entries;
  char* key;
  int32_t entry_count;
  int32_t key_length;
  int32_t field_width;
};

struct NestTree {
  NestTree* next;
  NestLevel* levels;
  NestPathTable* alt_key_table;  // the keys of the level-1 nests
  int32_t* level_order;          // level_count
  int32_t* sorted_alts;          // alt_count, in level-1 node order once the first data pass has run
  int32_t level_count;
  int32_t alt_count;             // J
  int32_t choice_column;
  int32_t alt_column;
  int32_t alt_key_kind;
  int32_t max_utility_params;
  uint8_t shared_iv;
  uint8_t degenerate_nests;
  uint8_t from_nest_statement;
  int32_t* alt_leaf_node;        // alt_count
};

// Builds the levels of TREE from the NEST statement NEST (NULL when the
// model has none) of MODEL statement number ORDINAL (from 1): the level
// count, 0 without a tree, -1 after an error message.
int32_t mdl_nest_tree_build(NestTree* tree, const StmtRecord* nest, const StmtRecord* model, ModelChainEntry* entry,
                            int32_t ordinal);

// Queries of a built tree. Levels are numbered 1 .. L, nodes from 0 within
// their level; out-of-range arguments give 0 for counts and offsets, -1 for
// indexes and 0 for the ancestor test, so a caller never indexes outside.
void mdl_nest_clear_counts(NestTree* tree, int32_t level);
void mdl_nest_clear_vectors(NestTree* tree, int32_t level);
int32_t mdl_nest_ancestor(const NestTree* tree, int32_t level_i, int32_t node, int32_t level_j);
int32_t mdl_nest_member_position(const NestTree* tree, int32_t level, int32_t node, int32_t value);
int32_t mdl_nest_position_in_parent(const NestTree* tree, int32_t level, int32_t node);
int32_t mdl_nest_locate_choice(const NestTree* tree, const double* row, int32_t unused, int32_t* node,
                               int32_t* alternative);
int32_t mdl_nest_is_ancestor(const NestTree* tree, int32_t level_i, int32_t node_a, int32_t level_j, int32_t node_b);
int32_t mdl_nest_find_node(const NestTree* tree, int32_t level, int32_t parent, int32_t id);
int32_t mdl_nest_param_offset(const NestTree* tree, int32_t level, int32_t node);
int32_t mdl_nest_iv_param_index(const NestTree* tree, int32_t level, int32_t node);
// Links of the tree's nodes to their parents that an OUTPUT statement after
// the model writes as columns.
int32_t mdl_nest_link_count(const NestTree* tree);
int32_t mdl_nest_iv_param_count(const NestTree* tree, int32_t level, int32_t parent);
int32_t mdl_nest_param_total(const NestTree* tree, int32_t level_count);

// Level l of the tree (1 .. L), or NULL outside.
NestLevel* mdl_nest_level(const NestTree* tree, int32_t level);
