// The conditional-logit log-likelihood of one set: with c the chosen row,
// ln P = (V_c - m) - ln sum exp(V_j - m) with m the set's largest utility,
// so that no exponential overflows; and in the prediction pass one record
// per row of every set.
#include <cmath>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "lik/lik_cl.h"
#include "lik/lik_cl_sets.h"
#include "lik/lik_frame.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"

int32_t lik_cl_shift_exp(double* v, double m, int32_t n, double* sum) {
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    v[i] -= m;
    s += num_guarded_exp(v[i]);
  }
  *sum = s;
  return 0;
}

namespace {

double or_missing(double v) { return v != v ? num_missing() : v; }

}  // namespace

int32_t lik_cl_set_value(LikPass* pass, bool finite, double s) {
  // The chosen row's exponential is among the set's: one per row.
  if (!finite || s <= 0.0) return 1;
  double p = pass->work->exp_utilities[pass->chosen] / s;
  if (p != p || p < 0.0) return 1;
  p = p < kNumSqrtDblMin ? kNumSqrtDblMin : (p > 1.0 ? 1.0 : p);
  if (pass->fit_statistics) pass->ctx->mstate->null_loglik -= std::log(static_cast<double>(pass->n));
  if (p < kNumDblMin) return 1;
  pass->loglik += std::log(p);
  return 0;
}

// Every row of the set from the plain dot product: its probability within
// the set (not clamped) and its linear predictor (V_j - m) + m, in set order.
void lik_cl_write_predictions(LikPass* pass) {
  double* v = pass->work->exp_utilities;
  for (int32_t j = 0; j < pass->n; ++j) v[j] = num_dot(pass->x[j], pass->b, pass->L);
  const double m = num_vec_max(v, pass->n);
  double s = 0.0;
  lik_cl_shift_exp(v, m, pass->n, &s);
  for (int32_t j = 0; j < pass->n; ++j)
    lik_write_prediction(pass, or_missing(num_guarded_exp(v[j]) / s), or_missing(v[j] + m));
}
