// Stand-ins of the nested-logit steps of the data passes until the nest
// tree routines exist: a nested-logit model stops at its first pass.
#include "model/mdl_pass_nl.h"

#include "host/rt_placeholder.h"

int32_t mdl_nl_pass_tree(ProcContext*) {
  rt_not_available("mdl_nest_tree_from_data");
  return 1;
}

int32_t mdl_nl_pass_begin(ProcContext*, int32_t* alt_count, const int32_t** alternatives) {
  *alt_count = 0;
  *alternatives = nullptr;
  rt_not_available("mdl_nest_ancestor");
  return 108;
}

int32_t mdl_nl_pass_alternative(ProcContext*, const double*) { return 108; }

void mdl_nl_pass_place(ProcContext*, const double*, int32_t) {}

void mdl_nl_pass_set_closed(ProcContext*, double) {}

int32_t mdl_nl_pass_count(ProcContext*, const double*, int32_t, int32_t, double*) { return 1; }
