// Stand-in of the model set-up until it exists: the step ends through the
// set-up failure path with 1012.
#include "host/rt_placeholder.h"
#include "proc/proc_context.h"
#include "proc/setup/setup_models.h"

int32_t proc_setup_models(ProcContext* ctx) {
  ctx->status = rt_not_available("proc_setup_models");
  return ctx->status;
}
