// Test aid --dump=run: the trace switches and the parser mode, then what the
// set-up read from the procedure statement and the input data set.
#include "proc/proc_dump.h"

#include "abi/parse_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "proc/proc_run_parser.h"

void proc_dump_run(const ProcContext* ctx) {
  if (host_dump_wanted("run") == 0) return;
  const ProcTaskRecord* task = proc_task_record();
  host_print_line("run: trace_syntax=%d trace_semantics=%d parser_mode=%d", int32_t{task->trace_syntax},
                  int32_t{task->trace_semantics}, proc_parser_mode(task));
  const RunState* run = ctx->run;
  if (!run) return;
  host_print_line("run: name_width=%d usable_var_count=%d var_count=%d by_var_count=%d covout=%d outest=%d",
                  run->name_width, run->usable_var_count, run->var_count, run->by_var_count,
                  ctx->mopts ? int32_t{ctx->mopts->covout} : 0, run->outest ? 1 : 0);
}
