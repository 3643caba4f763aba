// The two steps that complete a model's nest tree in the first data pass of
// every BY group: the levels from the sorted CHOICE= tuples (or, for a tree
// from a NEST statement, only the path table and the alternatives in node
// order), then the switches, row positions and UTILITY lists.
#pragma once
#include <cstdint>

struct ProcContext;
struct NestTree;
struct NlUtilityOrder;
struct HostAllocator;

// What the utility assignment of a tree reads: the tree, its UTILITY lists
// ordered by level, the SAMESCALE and SPSCALE switches, the row positions of
// the CHOICE= values and the response, and the pool of its work blocks.
struct NestUtilityInputs {
  NestTree* tree;
  const NlUtilityOrder* order;
  uint8_t samescale;
  uint8_t spscale;
  int32_t alt_column;     // the first CHOICE= value of a row
  int32_t choice_column;  // the response of a row
  int32_t alt_key_kind;   // CHOICE= variables
  HostAllocator* pool;
};

// 0, or 1 (the pass then ends with 108).
int32_t mdl_nest_tree_from_data(ProcContext* ctx);
// A tree from a NEST statement against the sorted pass file of CHOICE=
// values (record_count records of one double): 688/6131 names the
// NEST alternatives that no observation has, with the values the data
// have; the tree keeps them, in no choice set. 0, or the step's code after
// a failed read or allocation.
int32_t mdl_nest_alts_absent(ProcContext* ctx, int32_t record_count);
// The tree's switches, row positions and UTILITY lists.
int32_t mdl_nest_assign_utilities(const NestUtilityInputs& in);
// The same for the model's tree, flags and rows.
int32_t mdl_nest_apply_utilities(ProcContext* ctx);

// Counts the chosen alternative of one choice set through the tree: 0
// counted, 1 not counted (688/5007 for a repeated alternative with one
// CHOICE= variable).
int32_t mdl_count_chosen_nested(int32_t rank, const NestTree* tree, const double* first, int32_t rows, int32_t stride,
                                double* frequencies, double weight);
