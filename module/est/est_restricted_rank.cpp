// The design rank under the RESTRICT equalities. A coefficient is dependent
// only along a direction that the data do not see and the restrictions
// leave free: the null space of X'X + c R'R (c matching the cross-products'
// size), swept in column order. A column dependent in the data alone that
// a restriction ties down (c2 = 2 cost with cost = 0) is then kept. A
// restriction cannot make a column dependent that the data keep, so this
// only clears status characters, and running it again changes nothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "host/host_memory.h"
#include "host/rt_array.h"
#include "num/num_sweep.h"
#include "proc/restrict/restrict_state.h"

void est_restricted_design_rank(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const RestrictState* rs = ctx->restrict;
  const int32_t q = rs != nullptr ? rs->eq_row_count : 0;
  const int32_t m = ms->n_coef;
  const int32_t n = ms->problem_n;
  const int32_t noint = ctx->mflags->noint;
  if (q <= 0 || m <= 0 || ms->pass_crossproducts == nullptr || ms->xpx_status == nullptr) return;
  bool any = false;
  for (int32_t i = 0; i < m && !any; ++i) any = ms->xpx_status[i + noint] == '0';
  if (!any) return;

  const int64_t packed = static_cast<int64_t>(m) * (m + 1) / 2;
  auto* block = static_cast<double*>(
      proc_alloc_or_end(ctx->by_pool, static_cast<int64_t>(sizeof(double)) * (packed + n + 2 * m) + m, 0));
  double* a = block;
  double* row = a + packed;
  double* work = row + n;
  char* status = reinterpret_cast<char*>(work + 2 * m);

  // The coefficients' cross-products as the design rank saw them: a column
  // constant within every choice set carries nothing.
  auto column_used = [&](int32_t i) {
    const int32_t regressor = i + noint - 1;
    return !(ms->set_constant != nullptr && regressor >= 0 && ms->set_constant[regressor] != 0.0);
  };
  double top = 0.0;
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      const double v = column_used(i) && column_used(j)
                           ? ms->pass_crossproducts[rt_packed_index(i + noint, j + noint)]
                           : 0.0;
      a[rt_packed_index(i, j)] = v;
      if (i == j) top = std::max(top, v);
    }
  if (!(top > 0.0)) top = 1.0;

  // Each restriction on the coefficients alone, scaled to unit size.
  for (int32_t k = 0; k < q; ++k) {
    std::memset(row, 0, sizeof(double) * static_cast<size_t>(n));
    double constant = 0.0;
    proc_constraint_row_add(row, &constant, &rs->eq_rows[k], rs);
    double size = 0.0;
    bool coefficients_only = true;
    for (int32_t j = 0; j < n; ++j) {
      if (j < m) size = std::max(size, std::fabs(row[j]));
      else if (row[j] != 0.0) coefficients_only = false;
    }
    if (!coefficients_only || !(size > 0.0)) continue;
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j <= i; ++j) a[rt_packed_index(i, j)] += top * (row[i] / size) * (row[j] / size);
  }

  std::memset(status, '0', static_cast<size_t>(m));
  num_sweep_ginv(a, m, m, status, ctx->mopts->singular, work);
  for (int32_t i = 0; i < m; ++i) {
    char& s = ms->xpx_status[i + noint];
    if (s == '0' && status[i] == '1') {
      s = '1';
      ++ctx->fit->xpx_rank;
    }
  }
  rt_free(ctx->by_pool, block);
}
