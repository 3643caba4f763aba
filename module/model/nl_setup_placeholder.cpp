// Stand-ins of the nested-logit set-up steps until they exist: no UTILITY
// order, no parameters, no arrays and no names.
#include "model/mdl_nl_setup.h"

int32_t mdl_nl_utility_order(ProcContext*) { return 0; }

int32_t mdl_nl_param_count(ProcContext*) { return 0; }

int32_t mdl_nl_arrays(ProcContext*) { return 0; }

int32_t mdl_nl_names(ProcContext*) { return 0; }

int32_t mdl_nl_alternative_nest(ProcContext*) { return 0; }
