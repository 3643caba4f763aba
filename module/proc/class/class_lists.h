// The list rewrite of CLASS expansion (see class_rewrite_lists.cpp).
#pragma once
#include <cstdint>

struct VarListState;

// Checks every collected list before the data pass: a level-less CLASS
// variable that a list names ends the step with 112 (496/2440), a listed
// variable or crossed factor that is neither a CLASS variable nor numeric
// with 108 (496/2428).
void class_check_lists(VarListState* lists);

// Rebuilds every list that names a CLASS variable or holds a crossing with
// columns. 0, or -1 when memory runs out.
int32_t class_rewrite_lists(VarListState* lists);
