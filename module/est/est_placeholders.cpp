// Stand-ins of the estimation routines until they exist: each logs its name
// and fails with 1012 (the bridge callbacks with 1).
#include "est/est.h"
#include "host/rt_placeholder.h"
#include "proc/proc_context.h"

int32_t est_nlo_objective(NloBridge*) { return rt_not_available("est_nlo_objective") != 0 ? 1 : 0; }

int32_t est_nlo_gradient(NloBridge*) { return rt_not_available("est_nlo_gradient") != 0 ? 1 : 0; }

int32_t est_nlo_hessian(NloBridge*) { return rt_not_available("est_nlo_hessian") != 0 ? 1 : 0; }

int32_t est_nlo_crossproduct(NloBridge*) { return rt_not_available("est_nlo_crossproduct") != 0 ? 1 : 0; }

int32_t est_nlo_constraints(NloBridge*, int32_t, double*, double*) {
  return rt_not_available("est_nlo_constraints") != 0 ? 1 : 0;
}


int32_t est_eval_loglik(ProcContext*) { return rt_not_available("est_eval_loglik") != 0 ? 1 : 0; }
