// Stand-ins of the two data passes until they exist: the first pass takes
// the alternatives declared with CHOICE= or NCHOICE= as the model's
// alternative set (and a probit model without UNITVARIANCE= the last two of
// them as its unit-variance alternatives); the second pass reads nothing.
#include <cstring>

#include "model/mdl_run.h"
#include "model/mdl_setup.h"
#include "model/model_records.h"
#include "proc/proc_context.h"
#include "proc/setup/setup_records.h"

int32_t mdl_first_pass(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const ModelSpec* spec = mdl_spec(ctx);
  if (!spec || spec->alt_count <= 0 || !spec->alt_values) return 0;
  ms->alternatives = static_cast<int32_t*>(mdl_alloc(ctx, int64_t{spec->alt_count} * 4, 0x3006));
  if (!ms->alternatives) return ctx->status;
  std::memcpy(ms->alternatives, spec->alt_values, static_cast<size_t>(spec->alt_count) * 4);
  ms->alt_count = spec->alt_count;
  ms->alt_capacity = spec->alt_count;
  if (ctx->mopts->model_type == MODEL_MNP && !spec->unit_variance_given && spec->unit_variance_alts &&
      spec->unit_variance_count == 2 && ms->alt_count >= 2) {
    spec->unit_variance_alts[0] = ms->alternatives[ms->alt_count - 2];
    spec->unit_variance_alts[1] = ms->alternatives[ms->alt_count - 1];
  }
  return 0;
}

void mdl_second_pass(ProcContext* ctx) { ctx->status = mdl_draws_prepare(ctx); }
