// The coefficient parameters into and out of the scaled form in which the
// likelihoods evaluate a model under DATASCALE=INFNORM (utility x*b/s):
// each coefficient is multiplied by its design column's scale, and divided
// back after the fit. A product or quotient that could overflow is skipped.
#include <cmath>

#include "core/model_records.h"
#include "core/param_table.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "num/num_limits.h"

namespace {

void apply(double& b, double s, bool multiply) {
  if (multiply) {
    if (s < 1 || std::fabs(b) < kNumSqrtDblMax) b *= s;
  } else if (s > 1 || std::fabs(b) < kNumSqrtDblMax) {
    b /= s;
  }
}

void scale_all(ProcContext* ctx, bool multiply) {
  ModelState* ms = ctx->mstate;
  double* p = ms->params;
  const double* s = ms->data_scales;
  // The vector's full length: before the set-up the problem size is not
  // known yet.
  const int32_t n = ms->param_count;
  if (s == nullptr) return;
  // The layout says how each parameter scales; a lognormal location
  // takes ln S (see est_layout_mxl.cpp).
  const ParamTable& t = ms->param_table;
  for (int32_t i = 0; i < t.count; ++i) {
    const ParamEntry& e = t.entries[i];
    if (e.estimate < 0 || e.estimate >= n || e.divisor < 0 || e.divisor >= ms->linear_ec_count) continue;
    const double d = s[e.divisor];
    if (e.scaling == ParamScaling::kDivisor) {
      apply(p[e.estimate], d, multiply);
    } else if (e.scaling == ParamScaling::kLognormalShift && d > 0.0) {
      p[e.estimate] += multiply ? std::log(d) : -std::log(d);
    }
  }
}

}  // namespace

void est_scale_params(ProcContext* ctx) { scale_all(ctx, true); }

void est_unscale_params(ProcContext* ctx) { scale_all(ctx, false); }
