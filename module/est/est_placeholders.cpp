// Stand-ins of the estimation routines until they exist: each logs its name
// and fails with 1012.
#include "est/est.h"
#include "host/rt_placeholder.h"
#include "proc/proc_context.h"

int32_t est_restricted_fits(ProcContext*, int32_t) { return rt_not_available("est_restricted_fits"); }
