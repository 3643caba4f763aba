// The nested-logit steps of the two data passes, kept apart from the passes
// that call them: the nest tree from the sorted pass file, the tree's
// alternatives and paths, the rows' placement in the tree's slots with the
// check of the upper-level utility variables, and the count of the chosen
// alternative through the tree.
#pragma once
#include <cstdint>

struct ProcContext;

// First pass, after the sort: builds the tree from the sorted file and
// applies the UTILITY lists. 0, or 1 (the pass then ends with 108).
int32_t mdl_nl_pass_tree(ProcContext* ctx);

// Second pass, before the read: the tree's alternative count and list and
// the path of every alternative. 0, or the status to leave.
int32_t mdl_nl_pass_begin(ProcContext* ctx, int32_t* alt_count, const int32_t** alternatives);

// The row's alternative (its last CHOICE= value) is one of the tree's: 0, or
// 108 after message 688/5005 (688/5006 for a tree from a NEST statement).
int32_t mdl_nl_pass_alternative(ProcContext* ctx, const double* row);

// Places the row in its alternative's slot; last_row is 1 for the last row
// of the pass, whose set is checked before the row is placed. 0, or 108
// after message 688/5007 when the set already holds the alternative.
int32_t mdl_nl_pass_place(ProcContext* ctx, const double* row, int32_t last_row);

// A choice set closed: the check of the upper-level utility variables
// (688/379 for the first set that varies), then the slots are cleared.
void mdl_nl_pass_set_closed(ProcContext* ctx, double id_value);

// The chosen alternative of one set counted through the tree: 0, or 1.
int32_t mdl_nl_pass_count(ProcContext* ctx, const double* first, int32_t rows, int32_t stride, double* frequencies);

// Test aid --dump=nest: the tree, the parameter names and the chosen counts.
void mdl_nest_dump(const ProcContext* ctx);
