// The mixed logit's per-set kernel (its body is sim_mxl_kernel_body.h),
// the parameters in its form, and the rows' averaged linear predictors.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/model_records.h"
#include "lik/lik_frame.h"
#include "model/mdl_passes.h"
#include "num/num_expow.h"
#include "num/num_kernels.h"
#include "num/num_lanes.h"
#include "num/num_limits.h"
#include "sim/sim_mxl_state.h"

int32_t sim_mxl_kernel_set_draws_avx(const MxlSet* set, const double* block);
int32_t sim_mxl_kernel_set_prob_avx(const MxlSet* set, int32_t c, double* prob, double* q);

namespace {
#include "sim/sim_mxl_kernel_body.h"
}  // namespace

int32_t sim_mxl_param_count(const MdlDrawLayout* l) {
  int32_t n = l->normal_ecs + l->uniform_ecs;
  for (int32_t k = 0; k < l->coef_count; ++k) n += is_random(l->coef_kind[k]) ? 2 : 1;
  return n;
}

bool sim_mxl_load_params(const MdlDrawLayout* l, const double* p, int32_t n, MxlState* w) {
  if (n != sim_mxl_param_count(l)) return false;
  int32_t i = 0;
  for (int32_t k = 0; k < l->coef_count; ++k) {
    w->location[k] = p[i++];
    w->spread[k] = is_random(l->coef_kind[k]) ? p[i++] : 0.0;
  }
  for (int32_t e = 0; e < l->normal_ecs + l->uniform_ecs; ++e) w->sigma[e] = p[i++];
  return true;
}

bool sim_mxl_chosen(double y, bool rank) { return mdl_row_chosen(y, rank); }

bool sim_mxl_coefdiff(double y, bool rank) {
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
    w->mean_beta[k] = kind == COEF_LOGNORMAL ? s / R : w->location[k] + w->spread[k] * (s / R);
  }
  for (int32_t j = 0; j < set->rows; ++j) {
    double s = 0.0;
    for (int32_t k = 0; k < l->coef_count; ++k) s += set->x[j][k] * w->mean_beta[k];
    out[j] = s;
  }
}
