// The mixed logit's per-set kernel (its body is sim_mxl_kernel_body.h),
// the parameters in its form, and the rows' averaged linear predictors.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/model_records.h"
#include "core/param_table.h"
#include "lik/lik_frame.h"
#include "model/mdl_passes.h"
#include "num/num_expow.h"
#include "num/num_kernels.h"
#include "num/num_lanes.h"
#include "num/num_limits.h"
#include "sim/sim_mxl_state.h"

// The kernel body sits in an unnamed namespace in each build, so the AVX build is reached through
// these two wrappers. They may run only after the lane table has selected AVX.
int32_t sim_mxl_kernel_set_draws_avx(const MxlSet* set, const double* block);
int32_t sim_mxl_kernel_set_prob_avx(const MxlSet* set, int32_t c, double* prob, double* q);

namespace {
#include "sim/sim_mxl_kernel_body.h"
}  // namespace

// Walks the table once, matching its estimated entries to the layout's columns in order; a spread
// belongs to the latest location before it. With a fixed then a normal column and estimates 0, 1,
// 2, location_at becomes {0, 1} and spread_at {-1, 2}. Any disagreement returns false with the
// positions partly filled and w->params unchanged.
bool sim_mxl_positions(const ParamTable* table, const MdlDrawLayout* l, MxlState* w) {
  const int32_t n = param_table_estimates(table);
  const int32_t K = l->coef_count;
  const int32_t E = l->normal_ecs + l->uniform_ecs;
  int32_t k = -1, e = 0;
  for (int32_t i = 0; i < table->count; ++i) {
    const ParamEntry& p = table->entries[i];
    if (p.estimate < 0) continue;
    if (p.estimate >= n) return false;
    switch (p.role) {
      case ParamRole::kCoefficient:
      case ParamRole::kLocation:
        if (++k >= K || is_random(l->coef_kind[k]) != (p.role == ParamRole::kLocation)) return false;
        w->location_at[k] = p.estimate;
        // The -1 marks a column without a spread, and lets a second spread for the same column be
        // refused.
        w->spread_at[k] = -1;
        break;
      case ParamRole::kSpread:
        if (k < 0 || !is_random(l->coef_kind[k]) || w->spread_at[k] >= 0) return false;
        w->spread_at[k] = p.estimate;
        break;
      case ParamRole::kErrorComponent:
        if (e >= E) return false;
        w->sigma_at[e++] = p.estimate;
        break;
      default:
        return false;
    }
  }
  if (k + 1 != K || e != E) return false;
  for (k = 0; k < K; ++k) {
    // Without this test the gradient would write a random column's spread sum at q[-1].
    if (is_random(l->coef_kind[k]) && w->spread_at[k] < 0) return false;
  }
  w->params = n;
  return true;
}

// Needs the positions from sim_mxl_positions, which index p directly; the count check keeps them
// within p.
bool sim_mxl_load_params(const MdlDrawLayout* l, const double* p, int32_t n, MxlState* w) {
  if (n != w->params) return false;
  for (int32_t k = 0; k < l->coef_count; ++k) {
    w->location[k] = p[w->location_at[k]];
    w->spread[k] = w->spread_at[k] >= 0 ? p[w->spread_at[k]] : 0.0;
  }
  for (int32_t e = 0; e < l->normal_ecs + l->uniform_ecs; ++e) w->sigma[e] = p[w->sigma_at[e]];
  return true;
}

bool sim_mxl_chosen(double y, bool rank) { return mdl_row_chosen(y, rank); }

bool sim_mxl_coefdiff(double y, bool rank) {
  // Truncation drops any fraction: 0.4 counts as 0, and under rank 1.9 counts as 1 and gets no
  // differences.
  const double t = std::trunc(y);
  return rank ? t > 1.0 : t == 0.0;
}

// The kernel's lane path from the lane table (the rule every path keeps:
// num/num_lanes.h).
int32_t sim_mxl_set_draws(const MxlSet* set, const double* block) {
  if (num_lanes.mxl == kLanesAvx) return sim_mxl_kernel_set_draws_avx(set, block);
  return kernel_set_draws(set, block);
}

int32_t sim_mxl_set_prob(const MxlSet* set, int32_t c, double* prob, double* q) {
  if (num_lanes.mxl == kLanesAvx) return sim_mxl_kernel_set_prob_avx(set, c, prob, q);
  return kernel_set_prob(set, c, prob, q);
}

// The predictor is linear in the coefficients, so averaging them over the draws once serves every
// row. Reads what sim_mxl_set_draws left in w, so that call must have succeeded for this set.
void sim_mxl_set_linpred(const MxlSet* set, double* out) {
  const MdlDrawLayout* l = set->layout;
  MxlState* w = set->w;
  const int32_t R = l->draw_count;
  for (int32_t k = 0; k < l->coef_count; ++k) {
    const int32_t kind = l->coef_kind[k];
    if (!is_random(kind)) {
      w->mean_beta[k] = w->location[k];
      continue;
    }
    double s = 0.0;
    if (kind == COEF_LOGNORMAL) {
      const double* beta = w->lognormal + int64_t{k} * R;
      for (int32_t r = 0; r < R; ++r) s += beta[r];
    } else {
      const double* d = w->draws + k;
      for (int32_t r = 0; r < R; ++r) s += d[int64_t{r} * l->width];
    }
    // The mean of m + s d is m + s times the mean draw: m = 1, s = 2 and draws -0.5 and 1.5 give
    // 2. An exponential has no such shortcut, so lognormal coefficients are averaged themselves.
    w->mean_beta[k] = kind == COEF_LOGNORMAL ? s / R : w->location[k] + w->spread[k] * (s / R);
  }
  for (int32_t j = 0; j < set->rows; ++j) {
    double s = 0.0;
    for (int32_t k = 0; k < l->coef_count; ++k) s += set->x[j][k] * w->mean_beta[k];
    out[j] = s;
  }
}
