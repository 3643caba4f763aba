// Undoes a fit's set-up: the bound arrays go back to the per-model pool and
// the bridge forgets the problem. A file of its own so that tests of the run
// driver can link a fake in its place.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_bridge.h"
#include "host/host_memory.h"

void est_release_problem(ProcContext* ctx, int32_t) {
  ModelState* ms = ctx->mstate;
  if (ms != nullptr && ms->bound_rows != nullptr) rt_free(ctx->model_pool, ms->bound_rows);
  if (ms != nullptr) ms->bound_rows = nullptr;
  est_bridge_reset(ctx->run->bridge);
}
