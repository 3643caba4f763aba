// The toy type's parameters: CONST<v> for every alternative but the last.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est_layout.h"
#include "toy_type.h"

// Constants enter the table in the order of source->alternatives; constant_of in
// toy_likelihood.cpp uses the same index into the parameters. The first nonzero code stops the
// loop.
int32_t toy_layout(const LayoutSource* source, ParamTable* table) {
  LayoutCursor c{source, table};
  for (int32_t a = 0; a + 1 < source->alt_count; ++a)
    if (int32_t rc = est_layout_coded(c, "CONST", ParamRole::kConstant, source->alternatives[a]); rc != 0) return rc;
  return 0;
}

// Must match toy_layout's count: 3 alternatives give 2 parameters.
int32_t toy_dimensions(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  ms->param_count = ms->alt_count - 1;
  ms->xpx_dim = ms->design_dim + ms->param_count;
  return 0;
}
