// Stand-in of the simulation draws until they exist: nothing is drawn, and
// the likelihoods are told to make the draws themselves.
#include "model/mdl_run.h"
#include "model/model_records.h"
#include "proc/proc_context.h"

int32_t mdl_draws_prepare(ProcContext* ctx) {
  ctx->mopts->draw_storage = DRAWS_ON_THE_FLY;
  return 0;
}
