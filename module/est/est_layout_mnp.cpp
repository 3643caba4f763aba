// The multinomial probit's parameters: the coefficients, STD_<v> of every
// alternative whose variance is free, then RHO_<v><w> of every pair that
// leaves out the reference (the last unit-variance alternative). Without
// UNITVARIANCE= the last two alternatives have unit variance.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est_layout.h"
#include "est/est_model_types.h"
#include "model/mdl_setup.h"

int32_t est_layout_mnp(const LayoutSource* source, ParamTable* table) {
  LayoutCursor c{source, table};
  if (int32_t rc = est_layout_coefficients(c); rc != 0) return rc;
  const ModelSpec& s = *source->spec;
  const int32_t J = source->alt_count;
  const int32_t* v = source->alternatives;
  const bool listed = s.unit_variance_given && s.unit_variance_count > 0;
  for (int32_t a = 0; a < J; ++a) {
    const bool free = listed ? !est_layout_listed(s.unit_variance_alts, s.unit_variance_count, v[a]) : a < J - 2;
    if (!free) continue;
    if (int32_t rc = est_layout_coded(c, "STD_", ParamRole::kStd, v[a]); rc != 0) return rc;
    c.last->start = kEstScaleStart;
    c.last->bound = kParamPositive;
  }
  if (J < 3) return 0;
  const int32_t reference = listed ? s.unit_variance_alts[s.unit_variance_count - 1] : v[J - 1];
  for (int32_t i = 1; i < J; ++i)
    for (int32_t k = 0; k < i; ++k) {
      if (v[i] == reference || v[k] == reference) continue;
      if (int32_t rc = est_layout_coded(c, "RHO_", ParamRole::kRho, v[i], v[k]); rc != 0) return rc;
      c.last->bound = kParamCorrelation;
    }
  return 0;
}

int32_t est_dimensions_mnp(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const ModelSpec* spec = mdl_spec(ctx);
  const int32_t j = ms->alt_count;
  ms->n_std = j - spec->unit_variance_count;
  ms->n_corr = (j - 1) * (j - 2) / 2;
  const int32_t extra = ms->n_std + ms->n_corr;
  ms->xpx_dim = ms->design_dim + extra;
  ms->param_count = ms->regressor_count + extra;
  return 0;
}
