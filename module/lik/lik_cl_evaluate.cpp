// One conditional-logit evaluation: every closed set's exponentials are
// formed once and give, as the mask asks, its log-likelihood term, its
// gradient contribution and its Hessian contribution, so that the
// optimiser's callbacks read the data once whatever they need.
#include <cmath>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "lik/lik_cl.h"
#include "lik/lik_cl_sets.h"
#include "lik/lik_eval.h"
#include "lik/lik_frame.h"
#include "num/num_kernels.h"
#include "num/num_lanes.h"

namespace {

int32_t close_set(LikPass* pass, void* data) {
  const uint32_t mask = *static_cast<const uint32_t*>(data);
  if (pass->n < 1) return 1;
  const bool chosen = pass->chosen >= 0;
  const bool hessian = (mask & kLikHessian) != 0;
  if (chosen || hessian) {
    double s = 0.0;
    const bool finite = lik_cl_set_exponentials(pass, &s);
    if (chosen && (mask & kLikValue) && lik_cl_set_value(pass, finite, s) != 0) return 1;
    if (chosen && (mask & kLikGradient) && lik_cl_set_gradient(pass, finite, s) != 0) return 1;
    if (hessian && lik_cl_set_hessian(pass, finite, s) != 0) return 1;
  }
  if (pass->predict) lik_cl_write_predictions(pass);
  return 0;
}

}  // namespace

int32_t lik_cl_evaluate(ProcContext* ctx, uint32_t mask) {
  ModelOptions* mo = ctx->mopts;
  const bool value = (mask & kLikValue) != 0;
  const bool derivatives = (mask & (kLikGradient | kLikHessian)) != 0;
  if (value) mo->objective = num_missing();
  if (derivatives && lik_cl_derivative_start(ctx, mask) != 0) return 1;
  LikModel model{};
  model.close_set = close_set;
  model.data = &mask;
  // Rows to predict take part only in a pass that forms no derivative.
  model.test_response = derivatives || mo->predict == 0 ? 1 : 0;
  model.writes_predictions = value ? 1 : 0;
  model.work_n = lik_problem_n(ctx);
  model.mask = mask;
  model.null_term = 1;
  LikPass pass{};
  // Without the Hessian a set's vectors are short (see num_lanes_short).
  const NumLanesScope lanes((mask & kLikHessian) != 0 ? num_lanes : num_lanes_short(num_lanes));
  return lik_frame_run(ctx, &model, &pass);
}

double lik_cl_loglik(ProcContext* ctx) {
  lik_cl_evaluate(ctx, kLikValue);
  return ctx->mopts->objective;
}

int32_t lik_cl_gradient(ProcContext* ctx) { return lik_cl_evaluate(ctx, kLikGradient); }

int32_t lik_cl_hessian(ProcContext* ctx) { return lik_cl_evaluate(ctx, kLikHessian); }
