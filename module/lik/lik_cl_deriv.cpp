// Conditional-logit derivatives of one set. With c the chosen row the
// gradient gains g_s = x_c - sum_j P_j x_j (formed behind the packed
// outer-product accumulator, whose g_s g_s' it also gains when asked); the
// Hessian (lik_cl_hessian.cpp) gains -sum_j P_j d_j d_j' with
// d_j = x_j - xbar_s over every set, chosen row or not. Scaled data enter as
// x / s wherever x does.
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "lik/lik_cl.h"
#include "lik/lik_cl_sets.h"
#include "lik/lik_eval.h"
#include "lik/lik_frame.h"
#include "num/num_blas_inner.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"

void lik_cl_mean_add_set(const LikPass* pass, const double* w) {
  double* mean = pass->work->mean;
  if (pass->scales) {
    for (int32_t j = 0; j < pass->n; ++j) num_axpy_div(2, mean, mean, pass->x[j], pass->scales, pass->L, w[j]);
  } else {
    num_add_weighted_rows(mean, pass->x, w, pass->n, pass->L);
  }
}

void lik_cl_deviation(const LikPass* pass, double* d, const double* x) {
  const double* mean = pass->work->mean;
  if (pass->scales) num_axpy_div(1, d, x, mean, pass->scales, pass->L, -1.0);
  else num_daxpy_into_inner(d, x, mean, pass->L, -1.0);
}

void lik_cl_add_set_gradient(const LikPass* pass) {
  ModelState* ms = pass->ctx->mstate;
  const int32_t n = pass->L;
  double* g = ms->outer_products + static_cast<int64_t>(n) * (n + 1) / 2;
  lik_cl_deviation(pass, g, pass->x[pass->chosen]);
  num_daxpy_inner(ms->gradient, g, n, 1.0);
  if (!pass->accumulate_outer) return;
  // Finite, the one-row block gives the rank-one update's bits: its zero
  // rows add +0 to sums that started at +0.
  constexpr double kOne = 1.0;
  if (num_all_finite(g, n)) num_packed_add_rank_k(g, 1, n, &kOne, ms->outer_products);
  else num_packed_add_vvt_inner(g, n, 1.0, ms->outer_products);
}

int32_t lik_cl_derivative_start(ProcContext* ctx, uint32_t mask) {
  ModelState* ms = ctx->mstate;
  const int32_t n = lik_problem_n(ctx);
  // The problem's parameters are the coefficients of the design part.
  if (n != ms->regressor_count + 1 - (ctx->mflags->noint ? 1 : 0)) return 1;
  const size_t packed = static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2 * sizeof(double);
  if (mask & kLikHessian) std::memset(ms->covariance, 0, packed);
  LikWork* work = lik_work(ctx, n);
  std::memset(work->mean, 0, static_cast<size_t>(n) * sizeof(double));
  return 0;
}

bool lik_cl_set_exponentials(const LikPass* pass, double* sum) {
  const double m = num_vec_max(pass->utilities, pass->n);
  double* e = pass->work->exp_utilities;
  for (int32_t j = 0; j < pass->n; ++j) e[j] = pass->utilities[j] - m;
  num_guarded_exp_lanes(e, e, pass->n);
  double s = 0.0;
  for (int32_t j = 0; j < pass->n; ++j) s += e[j];
  *sum = s;
  return s == s;
}

double lik_cl_clamp_prob(double p) { return p < kNumSqrtDblMin ? kNumSqrtDblMin : (p > 1.0 ? 1.0 : p); }

int32_t lik_cl_set_gradient(LikPass* pass, bool finite, double s) {
  if (!finite) return 1;
  const double* e = pass->work->exp_utilities;
  double* w = pass->work->row_weights;
  for (int32_t j = 0; j < pass->n; ++j) {
    const double p = e[j] / s;
    if (p != p) return 1;
    w[j] = lik_cl_clamp_prob(p);
  }
  lik_cl_mean_add_set(pass, w);
  lik_cl_add_set_gradient(pass);
  std::memset(pass->work->mean, 0, static_cast<size_t>(pass->L) * sizeof(double));
  return 0;
}
