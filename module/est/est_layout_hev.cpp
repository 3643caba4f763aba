// The heteroscedastic extreme-value model's parameters: the coefficients,
// then SCALE<v> for every alternative not in UNITSCALE=, or, without the
// list, for all but the first.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est_layout.h"
#include "est/est_model_types.h"
#include "model/mdl_setup.h"

int32_t est_layout_hev(const LayoutSource* source, ParamTable* table) {
  LayoutCursor c{source, table};
  if (int32_t rc = est_layout_coefficients(c); rc != 0) return rc;
  const ModelSpec& s = *source->spec;
  const int32_t u = s.unit_scale_count;
  for (int32_t a = u >= 1 ? 0 : 1; a < source->alt_count; ++a) {
    const int32_t v = source->alternatives[a];
    if (u >= 1 && est_layout_listed(s.unit_scale_alts, u, v)) continue;
    if (int32_t rc = est_layout_coded(c, "SCALE", ParamRole::kScale, v); rc != 0) return rc;
    c.last->start = kEstScaleStart;
    c.last->bound = kParamPositive;
  }
  return 0;
}

int32_t est_dimensions_hev(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const ModelSpec* spec = mdl_spec(ctx);
  const int32_t j = ms->alt_count;
  ms->xpx_dim = ms->design_dim + j;
  ms->param_count = ms->regressor_count + j;
  ms->scale_count = spec->unit_scale_count >= 1 ? j - spec->unit_scale_count : j - 1;
  return 0;
}
