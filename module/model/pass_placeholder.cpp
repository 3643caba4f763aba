// Stand-ins of the two data passes until they exist: the first pass takes
// the alternatives declared with CHOICE= as the model's alternative set;
// the second pass reads nothing.
#include "model/mdl_run.h"
#include "model/model_records.h"
#include "proc/proc_context.h"

int32_t mdl_first_pass(ProcContext*) { return 0; }

void mdl_second_pass(ProcContext* ctx) { ctx->status = 0; }
