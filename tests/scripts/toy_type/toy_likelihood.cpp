// The toy type's likelihood: in a set with rows j the utility is the
// constant of row j's alternative (0 for the last), P_j = exp(V_j) / sum
// exp(V_i), the chosen row c adds ln P_c and the gradient 1[k = c] - P_k
// for each constant k of the set's rows. The frame does the rest.
#include <cmath>
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "lik/lik_eval.h"
#include "lik/lik_frame.h"
#include "model/mdl_passes.h"
#include "num/num_blas_inner.h"
#include "num/num_kernels.h"
#include "toy_type.h"

namespace {

struct ToyPass {
  const double* b;
  const int32_t* alternatives;
  int32_t alt_count;
  int32_t alt_slot;  // the alternative value relative to x
  uint32_t mask;
};

// The constant of the row's alternative, -1 for the reference (or a value
// that is no alternative).
int32_t constant_of(const ToyPass* d, const double* x) {
  const double v = x[d->alt_slot];
  for (int32_t a = 0; a + 1 < d->alt_count; ++a)
    if (static_cast<double>(d->alternatives[a]) == v) return a;
  return -1;
}

double utility(const LikPass*, const double* x, void* data) {
  const auto* d = static_cast<const ToyPass*>(data);
  const int32_t k = constant_of(d, x);
  return k >= 0 ? d->b[k] : 0.0;
}

int32_t close_set(LikPass* pass, void* data) {
  const auto* d = static_cast<const ToyPass*>(data);
  if (pass->n < 1) return 1;
  double* e = pass->work->exp_utilities;
  const double m = num_vec_max(pass->utilities, pass->n);
  double s = 0.0;
  for (int32_t j = 0; j < pass->n; ++j) s += e[j] = std::exp(pass->utilities[j] - m);
  if (!(s > 0.0) || !std::isfinite(s)) return 1;
  if (pass->chosen >= 0 && (d->mask & kLikValue)) pass->loglik += std::log(e[pass->chosen] / s);
  if (pass->chosen >= 0 && (d->mask & kLikGradient)) {
    ModelState* ms = pass->ctx->mstate;
    const int32_t n = lik_problem_n(pass->ctx);
    double* g = pass->work->deviation;  // room for the problem's n
    std::memset(g, 0, sizeof(double) * static_cast<size_t>(n));
    for (int32_t j = 0; j < pass->n; ++j) {
      const int32_t k = constant_of(d, pass->x[j]);
      if (k >= 0) g[k] += (j == pass->chosen ? 1.0 : 0.0) - e[j] / s;
    }
    num_daxpy_inner(ms->gradient, g, n, 1.0);
    if (pass->accumulate_outer) num_packed_add_vvt_inner(g, n, 1.0, ms->outer_products);
  }
  if (pass->predict)
    for (int32_t j = 0; j < pass->n; ++j) lik_write_prediction(pass, e[j] / s, pass->utilities[j]);
  return 0;
}

}  // namespace

int32_t toy_evaluate(ProcContext* ctx, uint32_t mask) {
  ModelState* ms = ctx->mstate;
  ModelOptions* mo = ctx->mopts;
  const bool value = (mask & kLikValue) != 0;
  const bool gradient = (mask & kLikGradient) != 0;
  if (value) mo->objective = num_missing();
  if ((mask & kLikHessian) != 0) return 1;
  if (!value && !gradient) return 0;
  const int32_t noint = ctx->mflags->noint ? 1 : 0;
  ToyPass d{ms->params, ms->alternatives, ms->alt_count, mdl_pass_layout(ms).alternative - noint, mask};
  LikModel model{};
  model.close_set = close_set;
  model.utility = utility;
  model.data = &d;
  model.test_response = gradient || mo->predict == 0 ? 1 : 0;
  model.writes_predictions = value ? 1 : 0;
  model.work_n = lik_problem_n(ctx);
  model.mask = mask;
  LikPass pass{};
  return lik_frame_run(ctx, &model, &pass);
}

double toy_loglik(ProcContext* ctx) {
  toy_evaluate(ctx, kLikValue);
  return ctx->mopts->objective;
}
