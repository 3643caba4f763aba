// The probit's error structure and one set's rectangle (see sim_mnp.h). The
// alternative of interest c is the reference of the differences
// e_i - e_c < (x_c - x_i)'b, whose covariance is
// Omega(i, j) = Sigma_ij - Sigma_ic - Sigma_jc + Sigma_cc with
// Sigma_ab = rho_ab sigma_a sigma_b.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "num/num_random.h"
#include "num/num_sandwich.h"
#include "sim/sim_mnp.h"

namespace {

// Index of an unordered pair in the row-wise packed lower triangle: the larger index picks the
// row, so packed(1, 2) and packed(2, 1) both give 1 + 2 * 3 / 2 = 4. Callers may pass a pair in
// either order.
int64_t packed(int32_t i, int32_t j) { return i < j ? i + int64_t{j} * (j + 1) / 2 : j + int64_t{i} * (i + 1) / 2; }

// Omega(i', j') for the alternatives i and j (j <= i, neither c).
double omega(int32_t c, const double* sc, int32_t i, int32_t j) {
  const double s_c = sc[packed(c, c)];
  const double s_i = sc[packed(i, i)];
  const double r_ic = sc[packed(i, c)];
  // The diagonal needs its own form because sc[packed(i, i)] holds sigma_i, not a correlation of
  // 1. With s_c = 1, s_i = 2 and r_ic = 0.5 it gives (1 - 2) * 1 + 4 = 3.
  if (i == j) return (s_c - 2.0 * s_i * r_ic) * s_c + s_i * s_i;
  const double s_j = sc[packed(j, j)];
  const double r_jc = sc[packed(j, c)];
  return (s_c - r_ic * s_i - r_jc * s_j) * s_c + sc[packed(i, j)] * s_i * s_j;
}

}  // namespace

void sim_mnp_std_corr(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const int32_t J = ms->alt_count;
  double* sc = ms->std_corr;
  // Clearing first is what leaves rho at 0 for the pairs that no correlation parameter sets below.
  std::memset(sc, 0, sizeof(double) * (static_cast<size_t>(J) * (J + 1) / 2));
  // The alternatives without a standard deviation parameter (those of the
  // UNITVARIANCE= list) have sigma 1.
  for (int32_t i = 0; i < J; ++i) sc[packed(i, i)] = 1.0;
  const double* sd = ms->params + ms->n_coef;
  for (int32_t s = 0; s < ms->n_std; ++s) {
    const int32_t a = ms->std_alt[s];
    sc[packed(a, a)] = sd[s];
  }
  const double* rho = sd + ms->n_std;
  for (int32_t m = 0; m < ms->n_corr; ++m) sc[packed(ms->corr_row[m], ms->corr_col[m])] = rho[m];
}

void sim_mnp_diff_cov(int32_t J, int32_t c, const double* std_corr, double* out) {
  const int32_t d = J - 1;
  if (d < 1) return;
  std::memset(out, 0, sizeof(double) * (static_cast<size_t>(d) * (d + 1) / 2));
  for (int32_t i = 0; i < J; ++i) {
    if (i == c) continue;
    // Closes the gap left by c: with J = 4 and c = 1, alternatives 0, 2, 3 become 0, 1, 2. The
    // order is kept, so j <= i gives jj <= ii and each packed slot is written once.
    const int32_t ii = i < c ? i : i - 1;
    for (int32_t j = 0; j <= i; ++j) {
      if (j == c) continue;
      const int32_t jj = j < c ? j : j - 1;
      out[packed(ii, jj)] = omega(c, std_corr, i, j);
    }
  }
}

void sim_mnp_diff_cov_full(int32_t J, int32_t c, const double* std_corr, double* out) {
  const int32_t d = J - 1;
  if (d < 1) return;
  std::memset(out, 0, sizeof(double) * (static_cast<size_t>(d) * d));
  for (int32_t i = 0; i < J; ++i) {
    if (i == c) continue;
    const int32_t ii = i < c ? i : i - 1;
    for (int32_t j = 0; j <= i; ++j) {
      if (j == c) continue;
      const int32_t jj = j < c ? j : j - 1;
      const double v = omega(c, std_corr, i, j);
      // Both triangles get the one computed value, so the matrix is exactly symmetric; on the
      // diagonal the two writes hit the same slot.
      out[int64_t{ii} * d + jj] = v;
      out[int64_t{jj} * d + ii] = v;
    }
  }
}

int32_t sim_mnp_alt_position(const int32_t* codes, int32_t J, double code) {
  // Compared as doubles: a code too large for an int converts to nothing.
  const double t = std::trunc(code);
  // A missing code that is a NaN equals no entry and so ends at -1; 2.7 matches code 2.
  for (int32_t i = 0; i < J; ++i)
    if (static_cast<double>(codes[i]) == t) return i;
  return -1;
}

int32_t sim_mnp_set_limits(ProcContext* ctx, const double* const* rows, int32_t n_rows, int32_t code_column,
                           int32_t c, bool derivatives) {
  const ModelState* ms = ctx->mstate;
  GhkState* g = ms->ghk_state;
  const int32_t J = ms->alt_count;
  const int32_t* codes = ms->alternatives;
  const int32_t nc = ms->n_coef;
  const double* b = ms->params;
  const double* xc = nullptr;
  for (int32_t r = 0; r < n_rows && !xc; ++r)
    if (std::trunc(rows[r][code_column]) == static_cast<double>(codes[c])) xc = rows[r];
  if (!xc) return 1;
  // The GhkState is reused from set to set, so every limit is reset first. An alternative without
  // a row keeps DBL_MAX, which the simulator takes as a probability of 1 below the limit.
  for (int32_t k = 0; k + 1 < J; ++k) {
    g->lower[k] = -DBL_MAX;
    g->upper[k] = DBL_MAX;
  }
  for (int32_t r = 0; r < n_rows; ++r) {
    const double* x = rows[r];
    const int32_t e = sim_mnp_alt_position(codes, J, x[code_column]);
    if (e < 0) return 1;
    if (e == c) continue;
    const int32_t k = e < c ? e : e - 1;
    double u = 0.0;
    if (derivatives) {
      double* row = g->upper_grad + int64_t{k} * nc;
      for (int32_t i = 0; i < nc; ++i) {
        // The difference is both the limit's derivative with respect to b[i] and the factor of its
        // term, so u sums the same terms in the same order as the branch without derivatives.
        row[i] = xc[i] - x[i];
        u += row[i] * b[i];
      }
    } else {
      for (int32_t i = 0; i < nc; ++i) u += (xc[i] - x[i]) * b[i];
    }
    // When two rows carry the same code, the later one sets the limit.
    g->upper[k] = u;
  }
  return 0;
}

int32_t sim_mnp_set_setup(ProcContext* ctx, const double* const* rows, int32_t n_rows, int32_t code_column, int32_t c) {
  const ModelState* ms = ctx->mstate;
  const int32_t J = ms->alt_count;
  // Without alternatives there is no probability to form.
  if (J <= 0) return 1;
  GhkState* g = ms->ghk_state;
  // The covariance goes straight into chol and is factored there in place, row by row from the
  // top, since each row needs the finished rows above it. The negated comparison below also
  // rejects a NaN pivot.
  sim_mnp_diff_cov(J, c, ms->std_corr, g->chol);
  if (sim_mnp_set_limits(ctx, rows, n_rows, code_column, c, false) != 0) return 1;
  const double singular = ctx->mopts->singular;
  for (int32_t k = 0; k + 1 < J; ++k)
    if (!(num_cholesky_append_row(k, g->chol, singular) > singular)) return 1;
  return 0;
}

// With fewer than two alternatives, or without the simulator's state, there is nothing to test and
// the answer is true. Otherwise std_corr is refreshed from the current parameters and chol is left
// with the last factor tried, so a set must be set up again before it is simulated.
bool sim_mnp_cov_factors(ProcContext* ctx) {
  const ModelState* ms = ctx->mstate;
  const int32_t J = ms->alt_count;
  GhkState* g = ms->ghk_state;
  if (J < 2 || g == nullptr || ms->std_corr == nullptr) return true;
  sim_mnp_std_corr(ctx);
  const double singular = ctx->mopts->singular;
  for (int32_t c = 0; c < J; ++c) {
    sim_mnp_diff_cov(J, c, ms->std_corr, g->chol);
    for (int32_t k = 0; k + 1 < J; ++k)
      if (!(num_cholesky_append_row(k, g->chol, singular) > singular)) return false;
  }
  return true;
}

double sim_mnp_block_state(int32_t draw_kind, int32_t seed, double halton_start, int32_t R, int32_t width,
                           int64_t k) {
  const uint64_t draws = static_cast<uint64_t>(R) * static_cast<uint64_t>(width) * static_cast<uint64_t>(k);
  // A Halton index moves by one per replication whatever the width: start 10, R = 100 and k = 3
  // give 310.
  if (draw_kind != DRAWS_PSEUDO) return halton_start + static_cast<double>(static_cast<uint64_t>(R) * k);
  // seed a^draws mod (2^31 - 1): what that many calls of num_uniform leave.
  constexpr uint64_t m = kNumUniformModulus;
  uint64_t result = static_cast<uint32_t>(seed) % m;
  uint64_t base = kNumUniformMultiplier;
  // Binary exponentiation, about log2(draws) rounds instead of one per draw: draws = 5 multiplies
  // in base^1 and base^4. Both factors are reduced below 2^31 beforehand, so their product fits 64
  // bits. With k = 0 the loop does not run and the reduced seed is returned.
  for (uint64_t e = draws; e > 0; e >>= 1) {
    if (e & 1) result = result * base % m;
    base = base * base % m;
  }
  return static_cast<double>(result);
}
