// The coefficient parameters into and out of the scaled form in which the
// likelihoods evaluate a model under DATASCALE=INFNORM (utility x*b/s):
// each coefficient is multiplied by its design column's scale, and divided
// back after the fit. A product or quotient that could overflow is skipped.
#include <cmath>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "model/nest_tree.h"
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
  const int32_t n_coef = ms->n_coef;
  if (s == nullptr) return;
  if (ms->eval_model_type == MODEL_MXL) {
    int32_t at = 0;
    for (int32_t j = 0; j < n_coef && at < n; ++j) {
      const int32_t kind = ms->draw_codes != nullptr ? ms->draw_codes[j] : COEF_FIXED;
      if (kind == COEF_LOGNORMAL) {
        // exp(m' + s d) x / S is exp(m + s d) x for m' = m + ln S: the
        // location takes ln S and the spread stays, so the model is the same.
        if (s[j] > 0.0) p[at] += multiply ? std::log(s[j]) : -std::log(s[j]);
        at += 2;
        continue;
      }
      const int32_t count = kind >= COEF_NORMAL && kind <= COEF_UNIFORM ? 2 : 1;
      for (int32_t c = 0; c < count && at < n; ++c) apply(p[at++], s[j], multiply);
    }
    // Error-component scales follow the coefficients, one per column whose
    // divisor follows the coefficient columns' ones.
    for (int32_t e = 0; at < n && n_coef + e < ms->linear_ec_count; ++e) apply(p[at++], s[n_coef + e], multiply);
    return;
  }
  if (ms->eval_model_type == MODEL_NL) {
    const NestTree* tree = ctx->run->nest_cur;
    for (int32_t l = 1; tree != nullptr && l <= tree->level_count; ++l) {
      const NestLevel* lv = mdl_nest_level(tree, l);
      for (int32_t k = 0; lv != nullptr && k < lv->node_count; ++k) {
        const NestNode& node = lv->nodes[k];
        if (node.member_count <= 0 || node.utility_columns == nullptr) continue;
        if (lv->shared_utility && !node.holds_shared_utility) continue;
        const int32_t first = mdl_nest_param_offset(tree, l, k);
        for (int32_t u = 0; u < node.utility_count && first + u < n; ++u) {
          const int32_t c = node.utility_columns[u];
          if (c >= 1) apply(p[first + u], s[c - 1], multiply);
        }
      }
    }
    return;
  }
  for (int32_t i = 0; i < n_coef && i < n; ++i) apply(p[i], s[i], multiply);
}

}  // namespace

void est_scale_params(ProcContext* ctx) { scale_all(ctx, true); }

void est_unscale_params(ProcContext* ctx) { scale_all(ctx, false); }
