// The conditional logit's parameters: one coefficient per effect.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est_layout.h"

// Lays out only the shared coefficients, so xpx_dim and param_count take the design and regressor
// sizes with nothing added for further parameters.
int32_t est_layout_cl(const LayoutSource* source, ParamTable* table) {
  LayoutCursor c{source, table};
  return est_layout_coefficients(c);
}

int32_t est_dimensions_cl(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  ms->xpx_dim = ms->design_dim;
  ms->param_count = ms->regressor_count;
  return 0;
}
