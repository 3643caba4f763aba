// The procedure entry: one call per step. Starts the step, creates the
// table-output manager, has the statements parsed and the models set up,
// walks the statement list once per BY group (every MODEL and OUTPUT in
// statement order) with the status rules, then ends the run and hands the
// step's worst code to the host.
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/proc_main.h"

#include <cstring>

#include "abi/parse_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est.h"
#include "host/host_messages.h"
#include "host/host_task.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "model/mdl_run.h"
#include "model/nest_tree.h"
#include "num/num_seed.h"
#include "proc/proc_dump.h"
#include "proc/stmt/stmt_state.h"

namespace {

// The block size of a BY group's pool.
constexpr int32_t kByPoolBlock = 1024;

bool is_model(const StmtRecord* r) { return r->keyword[0] == 'M'; }
bool is_output(const StmtRecord* r) { return r->keyword[0] == 'O'; }

// The manager of every title, table and group of the step: system "ytb",
// kind "manager", catalogue 688. A negative result ends the step with it.
void create_manager(ProcContext* ctx) {
  HostAttr items[4] = {host_attr_text(hosta_system, "ytb", 3), host_attr_text(hosta_kind, "manager", 7),
                       host_attr_handle(hosta_handle_out, nullptr), host_attr_int(hosta_catalogue, 688)};
  ctx->status = rt_send_message(ctx->objsys, nullptr, hostm_create, 4, items);
  if (ctx->status < 0) host_step_end(ctx->status, 0);
  ctx->manager = items[2].value.obj;
}

// The first MODEL of a group puts the model cursor at the head of its
// chain; each later one moves it one element on. The tree and UTILITY
// cursors are the model's own.
void move_cursors(RunState* run) {
  if (run->model_index < 0) {
    run->model_index = 0;
    run->model_cur = run->models;
  } else {
    ++run->model_index;
    if (run->model_cur) run->model_cur = run->model_cur->next;
  }
  run->nest_cur = run->model_cur ? run->model_cur->nest : nullptr;
  run->utility_cur = run->model_cur ? run->model_cur->utility : nullptr;
}

// 1 when an OUTPUT stands after MODEL before the next MODEL.
uint8_t output_follows(const StmtRecord* model) {
  for (const StmtRecord* r = model->next; r; r = r->next) {
    if (is_model(r)) return 0;
    if (is_output(r)) return 1;
  }
  return 0;
}

// The per-model pool goes at the end of a walk, and with it the records
// made in it, so a later statement never reads them.
void destroy_model_pool(ProcContext* ctx) {
  if (!ctx->model_pool) return;
  host_pool_destroy(ctx->model_pool);
  ctx->model_pool = nullptr;
  ctx->mstate = nullptr;
  ctx->mflags = nullptr;
  ctx->fit = nullptr;
}

// One walk of the statement list for the current BY group; the worst code
// of the step comes back, never lower than it went in.
int32_t walk_group(ProcContext* ctx, const StmtRecord* first, int32_t worst) {
  RunState* run = ctx->run;
  run->model_index = -1;
  run->output_index = -1;
  int32_t model_failures = 0;
  int32_t output_failures = 0;
  for (const StmtRecord* r = first; r; r = r->next) {
    if (is_model(r)) {
      move_cursors(run);
      run->output_follows = output_follows(r);
      if (run->model_cur) run->model_cur->spec_index = 0;
      mdl_run_model(ctx, r);
      if (ctx->status != 0) {
        // The model's messages do not say which BY group they are about:
        // one note after them names it.
        if (run->by_var_count > 0) host_msg_issue(msg::by_group_not_fitted, ctx->by_group, run->model_index + 1);
        worst = rt_max_int(ctx->status, worst);
        if (worst > 4) break;
        ++model_failures;
      }
    } else if (is_output(r)) {
      est_output_write(ctx, r);
      if (ctx->status != 0) {
        worst = rt_max_int(ctx->status, worst);
        ++output_failures;
      }
    }
    if (ctx->mstate) ctx->seed = ctx->mstate->random_state;
  }
  proc_prediction_file_close(ctx);
  destroy_model_pool(ctx);
  if ((model_failures > 0 && model_failures > run->model_index) ||
      (output_failures > 0 && output_failures > run->output_index))
    worst = rt_max_int(worst, kStepStatementError);
  return worst;
}

}  // namespace

void proc_bridge_terminate(const RunState* run) {
  if (run && run->bridge && run->bridge->ops && run->bridge->ops->bridge_terminate)
    run->bridge->ops->bridge_terminate(run->bridge);
}

int proc_main() {
  proc_start();
  ProcTaskRecord* task = proc_task_record();
  ProcContext context;
  std::memset(&context, 0, sizeof context);
  ProcContext* ctx = &context;

  int32_t rc = host_objsys_create(&ctx->objsys, host_current_task_handle());
  if (rc < 0) {
    host_status_print(nullptr, rc);
    return host_step_end(rc, 0);
  }
  create_manager(ctx);

  proc_parse_and_setup(ctx);
  proc_dump_run(ctx);
  RunState* run = ctx->run;
  if (ctx->status != 0) {
    proc_bridge_terminate(run);
    return host_step_end(rt_max_int(ctx->status, 4), 0);
  }

  int32_t worst = 0;
  while (host_ds_next_group(run->data) != 0) {
    ctx->by_pool = host_pool_create(nullptr, kByPoolBlock, 0);
    if (!ctx->by_pool) {
      proc_no_memory(kByPoolBlock);
      return host_step_end(kStepNoMemory, 0);
    }
    ++ctx->by_group;
    worst = walk_group(ctx, task->root->next, worst);
    host_pool_destroy(ctx->by_pool);
    ctx->by_pool = nullptr;
  }

  if (worst != 0) worst = rt_max_int(worst, 4);
  worst = rt_max_int(worst, ctx->caveat);
  proc_prediction_file_close(ctx);
  if (run->scratch_file) {
    rc = host_file_close(run->scratch_file, 1);
    run->scratch_file = nullptr;
    if (rc < 0) {
      host_status_print(nullptr, rc);
      return host_step_end(kStepServiceFailed, 0);
    }
  }
  num_seed_setup(&ctx->seed, 2);
  proc_bridge_terminate(run);
  proc_close_stmt_data_sets(ctx->stmt_state);
  proc_terminate(ctx);
  return host_step_end(worst, 0);
}
