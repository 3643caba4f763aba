// Stand-in of the per-model run driver until it exists: every MODEL
// statement fails with 1012.
#include "host/rt_placeholder.h"
#include "model/mdl_run.h"
#include "proc/proc_context.h"

void mdl_run_model(ProcContext* ctx, const StmtRecord*) { ctx->status = rt_not_available("mdl_run_model"); }
