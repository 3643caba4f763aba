// The preliminary conditional-logit routines: exponentials of the utilities
// themselves, no shift, and a failure wherever the main routines would
// clamp (a utility above ln DBL_MAX, an underflowed sum or probability).
// No fit statistics, no prediction records, no set-size message. One pass
// forms what the mask asks (lik/lik_eval.h); no Hessian.
#include <cmath>
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "lik/lik_cl.h"
#include "lik/lik_cl_sets.h"
#include "lik/lik_eval.h"
#include "lik/lik_frame.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"

namespace {

// e_j = exp(V_j) into exp_utilities and their sum; false when a utility is
// above the exponential's range or NaN.
bool set_exponentials(const LikPass* pass, double* sum) {
  double* e = pass->work->exp_utilities;
  double s = 0.0;
  for (int32_t j = 0; j < pass->n; ++j) {
    const double v = pass->utilities[j];
    if (!(v <= kNumLogDblMax)) return false;
    e[j] = num_guarded_exp(v);
    s += e[j];
  }
  *sum = s;
  return true;
}

int32_t value_part(LikPass* pass, double s) {
  if (!(s > 0.0)) return 1;
  if (pass->chosen < 0) return 0;
  const double p = pass->work->exp_utilities[pass->chosen] / s;
  if (!(p >= kNumDblMin)) return 1;
  pass->loglik += std::log(p);
  return 0;
}

int32_t gradient_part(LikPass* pass, double s) {
  if (!(s > kNumSqrtDblMin)) return 1;
  if (pass->chosen < 0) return 0;
  const double* e = pass->work->exp_utilities;
  double* w = pass->work->row_weights;
  for (int32_t j = 0; j < pass->n; ++j) {
    const double p = e[j] / s;
    if (!(p >= kNumSqrtDblMin)) return 1;
    w[j] = p > 1.0 ? 1.0 : p;
  }
  lik_cl_mean_add_set(pass, w);
  lik_cl_add_set_gradient(pass);
  std::memset(pass->work->mean, 0, static_cast<size_t>(pass->L) * sizeof(double));
  return 0;
}

int32_t close_set(LikPass* pass, void* data) {
  const uint32_t mask = *static_cast<const uint32_t*>(data);
  if (pass->n < 1) return 1;
  double s = 0.0;
  if (!set_exponentials(pass, &s)) return 1;
  if ((mask & kLikValue) && value_part(pass, s) != 0) return 1;
  if ((mask & kLikGradient) && gradient_part(pass, s) != 0) return 1;
  return 0;
}

}  // namespace

int32_t lik_cl_basic_evaluate(ProcContext* ctx, uint32_t mask) {
  ModelOptions* mo = ctx->mopts;
  const bool value = (mask & kLikValue) != 0;
  if (value) mo->objective = num_missing();
  if (mask & kLikHessian) return 1;
  if ((mask & kLikGradient) && lik_cl_derivative_start(ctx, mask) != 0) return 1;
  LikModel model{};
  model.close_set = close_set;
  model.data = &mask;
  model.test_response = 1;
  model.work_n = lik_problem_n(ctx);
  model.mask = mask;
  LikPass pass{};
  return lik_frame_run(ctx, &model, &pass);
}

double lik_cl_basic_loglik(ProcContext* ctx) {
  lik_cl_basic_evaluate(ctx, kLikValue);
  return ctx->mopts->objective;
}

int32_t lik_cl_basic_gradient(ProcContext* ctx) { return lik_cl_basic_evaluate(ctx, kLikGradient); }
