// The design rank and the starting statistics at the end of the second
// pass: the rank of the regressors' cross-products, and an ordinary
// least-squares fit of the last response on the regressors (no intercept)
// from the first pass's cross-products.
//
// The statistics keep their defined meaning although it mixes two units:
// the regression runs over rows, while error_df, mse, loglik, AIC and SBC
// count choice sets, and adj_r_square equals r_square since both use the
// uncorrected total. Only cp_means seeds the fit; the estimation replaces
// loglik, AIC and SBC with the model's own.
#include <cmath>
#include <cstring>

#include "abi/missing.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/rt_array.h"
#include "model/mdl_passes.h"
#include "num/num_limits.h"
#include "num/num_sweep.h"

namespace {

constexpr double kRelativeZero = 1.110223024625157e-13;
constexpr double kExactFit = 1.110223024625157e-16;
constexpr double kLogFloor = -708.3964185;
constexpr double kSmallest = 2.2250738585072014e-308;
constexpr double kOnePlusLog2Pi = 2.8378770664093453;

double guarded_log(double x) { return x <= kSmallest ? kLogFloor : std::log(x); }

double& at(double* packed, int32_t i, int32_t j) { return packed[rt_packed_index(i, j)]; }

// The normal log-likelihood of sse over the choice sets.
double normal_loglik(double sse, double n) {
  const double s = sse / n;
  if (!(s >= kNumSqrtDblMin)) return missing_value();
  return -0.5 * n * (guarded_log(s) + kOnePlusLog2Pi);
}

}  // namespace

void mdl_design_rank(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const int32_t p = ms->regressor_count;
  const int32_t r = p + 1;
  double* a = ms->xpx;
  double* d = ms->pass_offdiag;
  std::memset(d, 0, static_cast<size_t>(r) * (r + 1) / 2 * sizeof(double));
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j <= i; ++j) at(d, i, j) = at(a, i + 1, j + 1);
  ctx->fit->xpx_rank =
      num_sweep_ginv(d, r - 1, r, reinterpret_cast<char*>(ms->pass_flags), ctx->mopts->singular, ctx->work_vector);
}

void mdl_start_statistics(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  FitStats* fit = ctx->fit;
  const int32_t w = ms->design_dim;
  double* a = ms->xpx;
  double* s = ms->uncorrected_ss;
  double* c = ms->corrected_ss;
  for (int32_t i = 0; i < w; ++i) {
    s[i] = at(a, i, i);
    const double corrected = at(a, i, i) - at(a, 0, i) * at(a, 0, i) / at(a, 0, 0);
    c[i] = at(a, i, i) * kRelativeZero > corrected ? 0.0 : corrected;
  }
  for (int32_t i = w; i < ms->xpx_dim; ++i) s[i] = 1.0;

  const int32_t y = w - 1;
  fit->response_uss = at(a, y, y);
  fit->total_ss = at(a, y, y);
  at(a, 0, 0) = 0.0;  // the sweep leaves the constant out
  fit->adj_total_ss = fit->total_ss;

  fit->free_params = num_sweep_ginv(a, w - 1, w, ms->xpx_status, ctx->mopts->singular, ctx->work_vector);
  at(a, 0, y) = 0.0;
  for (int32_t j = 0; j < w - 1; ++j) ms->xpx_start[j] = at(a, y, j);

  double sse = at(a, y, y);
  if (sse < 0.0) sse = 0.0;
  if (sse < kExactFit * fit->response_uss && sse < 1e-12) sse = 0.0;
  fit->sse = sse;
  fit->error_df = fit->choice_sets - fit->free_params;
  mdl_normal_fit_stats(ctx, sse);
  ms->loglik = normal_loglik(sse, fit->choice_sets);

  const double mse = std::isnan(fit->mse) ? 0.0 : fit->mse;
  for (int32_t j = 0; j < w - 1; ++j) {
    const double v = at(a, j, j) * mse;
    ms->start_std_errors[j] = ms->xpx_status[j] == '1' && v > 0.0 ? std::sqrt(v) : 0.0;
  }
  std::memcpy(ms->xpx_swept, a, static_cast<size_t>(w) * (w + 1) / 2 * sizeof(double));
}

void mdl_normal_fit_stats(ProcContext* ctx, double sse) {
  FitStats* fit = ctx->fit;
  const double missing = missing_value();
  fit->model_ss = fit->total_ss - sse;
  fit->mse = fit->error_df > 0.0 ? sse / fit->error_df : missing;
  if (ctx->mstate->regressor_count == 0)
    fit->r_square = 0.0;
  else if (!(fit->total_ss > 0.0) || fit->total_ss < sse)
    fit->r_square = missing;
  else
    fit->r_square = 1.0 - sse / fit->total_ss;
  fit->adj_r_square = fit->adj_total_ss > 0.0 ? 1.0 - sse / fit->adj_total_ss : missing;
  if (sse > 0.0) {
    const double n = fit->choice_sets;
    const double m2ll = n * (guarded_log(sse / n) + kOnePlusLog2Pi);
    const double k = fit->free_params;
    fit->sbc = k * guarded_log(n) + m2ll;
    fit->aic = 2.0 * k + m2ll;
    ctx->mstate->loglik = normal_loglik(sse, n);
  } else {
    fit->sbc = missing;
    fit->aic = missing;
    ctx->mstate->loglik = missing;
  }
}
