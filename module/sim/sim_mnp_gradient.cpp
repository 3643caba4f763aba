// One set's gradient of ln P (see sim_mnp.h): the derivatives of the
// differenced covariance Omega with respect to every standard deviation and
// correlation, the Cholesky factor with its derivatives column by column,
// and the simulator's derivative divided by its probability.
#include <cmath>
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "lik/lik_eval.h"
#include "num/num_kernels.h"
#include "sim/sim_ghk.h"
#include "sim/sim_mnp.h"

namespace {

int64_t packed(int32_t i, int32_t j) { return i < j ? i + int64_t{j} * (j + 1) / 2 : j + int64_t{i} * (i + 1) / 2; }

// Lower triangles of dOmega / d sigma_a and dOmega / d rho_{a,b} at
// (i', j'), mirrored: the partial derivatives of
// Omega(i, j) = (s_c - r_ic s_i - r_jc s_j) s_c + r_ij s_i s_j
// (on the diagonal (s_c - 2 s_i r_ic) s_c + s_i s_i).
struct OmegaGrad {
  int32_t J;
  int32_t c;
  int32_t d;
  const double* sc;
  double s(int32_t a) const { return sc[packed(a, a)]; }
  double r(int32_t a, int32_t b) const { return sc[packed(a, b)]; }

  template <typename Element>
  void fill(double* out, Element element) const {
    std::memset(out, 0, sizeof(double) * static_cast<size_t>(d) * d);
    for (int32_t i = 0; i < J; ++i) {
      if (i == c) continue;
      const int32_t ii = i < c ? i : i - 1;
      for (int32_t j = 0; j <= i; ++j) {
        if (j == c) continue;
        const int32_t jj = j < c ? j : j - 1;
        const double v = element(i, j);
        out[int64_t{ii} * d + jj] = v;
        out[int64_t{jj} * d + ii] = v;
      }
    }
  }

  void of_sigma(int32_t a, double* out) const {
    fill(out, [&](int32_t i, int32_t j) {
      if (i == j) {
        if (a == c) return 2.0 * (s(c) - s(i) * r(i, c));
        if (a == i) return 2.0 * (s(i) - s(c) * r(i, c));
        return 0.0;
      }
      if (a == c) return 2.0 * s(c) - s(i) * r(i, c) - s(j) * r(j, c);
      if (a == i) return r(i, j) * s(j) - s(c) * r(i, c);
      if (a == j) return r(i, j) * s(i) - s(c) * r(j, c);
      return 0.0;
    });
  }

  void of_rho(int32_t a, int32_t b, double* out) const {
    auto pair = [&](int32_t x, int32_t y) { return (a == x && b == y) || (a == y && b == x); };
    fill(out, [&](int32_t i, int32_t j) {
      if (i == j) return pair(i, c) ? -2.0 * s(i) * s(c) : 0.0;
      if (pair(i, c)) return -s(i) * s(c);
      if (pair(j, c)) return -s(j) * s(c);
      if (pair(i, j)) return s(i) * s(j);
      return 0.0;
    });
  }
};

// L and its q derivatives from Omega (cov_square) and dOmega
// (cov_square_grad), column by column. L takes the arithmetic of
// num_cholesky_append_row (r_ik / sqrt(r_kk)), so the factor, and with it
// the probability, is the log-likelihood's bit for bit. 0, or 1 for a pivot
// at or below pivot_floor.
int32_t factor_with_derivatives(GhkState* g, int32_t q, double pivot_floor) {
  const int32_t d = g->dim;
  const int64_t dd = int64_t{d} * (d + 1) / 2;
  const double* om = g->cov_square;
  const double* dom = g->cov_square_grad;
  double* L = g->chol;
  double* dL = g->chol_grad;
  for (int32_t k = 0; k < d; ++k) {
    const double* lk = L + packed(k, 0);
    double sum = 0.0;
    for (int32_t l = 0; l < k; ++l) sum += lk[l] * lk[l];
    const double rkk = om[int64_t{k} * d + k] - sum;
    if (!(rkk > pivot_floor)) return 1;
    const double root = std::sqrt(rkk);
    const double t = 1.0 / root;
    L[packed(k, k)] = root;
    // dt_k into the (k, k) slots until the column is done.
    for (int32_t p = 0; p < q; ++p) {
      const double* dlk = dL + p * dd + packed(k, 0);
      double dr = dom[p * int64_t{d} * d + int64_t{k} * d + k];
      for (int32_t l = 0; l < k; ++l) dr -= dlk[l] * lk[l] + lk[l] * dlk[l];
      dL[p * dd + packed(k, k)] = -0.5 * dr / (rkk * root);
    }
    for (int32_t i = k + 1; i < d; ++i) {
      const double* li = L + packed(i, 0);
      double dot = 0.0;
      for (int32_t l = 0; l < k; ++l) dot += lk[l] * li[l];
      const double r = om[int64_t{i} * d + k] - dot;
      L[packed(i, k)] = r / root;
      for (int32_t p = 0; p < q; ++p) {
        double* dm = dL + p * dd;
        const double* dli = dm + packed(i, 0);
        const double* dlk = dm + packed(k, 0);
        double dr = dom[p * int64_t{d} * d + int64_t{i} * d + k];
        for (int32_t l = 0; l < k; ++l) dr -= dli[l] * lk[l] + li[l] * dlk[l];
        dm[packed(i, k)] = r * dm[packed(k, k)] + dr * t;
      }
    }
    for (int32_t p = 0; p < q; ++p) {
      double* slot = dL + p * dd + packed(k, k);
      *slot = -*slot / (t * t);
    }
  }
  return 0;
}

}  // namespace

int32_t sim_mnp_set_gradient(ProcContext* ctx, const double* const* rows, int32_t n_rows, int32_t code_column,
                             int32_t c, double pivot_floor, double* out) {
  const ModelState* ms = ctx->mstate;
  const int32_t J = ms->alt_count;
  if (J <= 1) return 1;
  GhkState* g = ms->ghk_state;
  const int32_t d = J - 1;
  const int32_t nc = ms->n_coef;
  const int32_t nstd = ms->n_std;
  const int32_t q = nstd + ms->n_corr;
  sim_mnp_diff_cov_full(J, c, ms->std_corr, g->cov_square);
  if (sim_mnp_set_limits(ctx, rows, n_rows, code_column, c, true) != 0) return 1;
  const OmegaGrad og{J, c, d, ms->std_corr};
  const int64_t d2 = int64_t{d} * d;
  for (int32_t s = 0; s < nstd; ++s) og.of_sigma(ms->std_alt[s], g->cov_square_grad + s * d2);
  for (int32_t m = 0; m < ms->n_corr; ++m)
    og.of_rho(ms->corr_row[m], ms->corr_col[m], g->cov_square_grad + (nstd + m) * d2);
  if (factor_with_derivatives(g, q, pivot_floor) != 0) return 1;
  g->want_gradient = 1;
  if (sim_ghk_prob(g) != 0) return 1;
  const double s = num_safe_div(1.0, g->probability);
  if (!std::isfinite(s)) return 1;
  num_scale(out, g->prob_grad, nc + q, s);
  return 0;
}

int32_t sim_mnp_gradient(ProcContext* ctx) { return sim_mnp_evaluate(ctx, kLikGradient); }
