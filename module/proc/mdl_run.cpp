// The per-model run driver: one MODEL statement for the current BY group.
// Renews the per-model pool and records, interprets the statement, opens
// the prediction file when an OUTPUT follows, runs the second data pass,
// opens the model's output group, computes the Gauss–Laguerre rule of a
// heteroscedastic extreme value model, estimates, and on success prints the
// fit summary and the results and writes the OUTEST= rows.
#include <cstring>

#include "abi/host_data.h"
#include "abi/host_types.h"
#include "core/model_kind.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_model_types.h"
#include "host/host_memory.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "host/rt_dsio.h"
#include "host/step_codes.h"
#include "model/mdl_dump.h"
#include "model/mdl_run.h"
#include "model/mdl_setup.h"
#include "msg_names.h"
#include "proc/proc_main.h"

namespace {

// The block size of a model's pool.
constexpr int32_t kModelPoolBlock = 1024;

// A fresh pool with zeroed records; false (status 1016) without memory.
bool renew_records(ProcContext* ctx) {
  if (ctx->model_pool) host_pool_destroy(ctx->model_pool);
  ctx->model_pool = nullptr;
  ctx->mstate = nullptr;
  ctx->mflags = nullptr;
  ctx->fit = nullptr;
  ctx->status = 0;
  ctx->model_pool = host_pool_create(nullptr, kModelPoolBlock, 0);
  if (!ctx->model_pool) {
    proc_no_memory(kModelPoolBlock);
    ctx->status = kStepNoMemory;
    return false;
  }
  ctx->mstate = static_cast<ModelState*>(rt_alloc(ctx->model_pool, sizeof(ModelState), kHostAllocZeroed));
  ctx->mflags = static_cast<ModelFlags*>(rt_alloc(ctx->model_pool, sizeof(ModelFlags), kHostAllocZeroed));
  ctx->fit = static_cast<FitStats*>(rt_alloc(ctx->model_pool, sizeof(FitStats), kHostAllocZeroed));
  if (ctx->mstate && ctx->mflags && ctx->fit) return true;
  proc_no_memory(!ctx->mstate ? sizeof(ModelState) : !ctx->mflags ? sizeof(ModelFlags) : sizeof(FitStats));
  ctx->mstate = nullptr;
  ctx->mflags = nullptr;
  ctx->fit = nullptr;
  ctx->status = kStepNoMemory;
  return false;
}

// A prediction file left by an earlier model that failed before its OUTPUT
// is closed first, so no two are ever open.
int32_t open_prediction_file(ProcContext* ctx) {
  proc_prediction_file_close(ctx);
  DsOpenDesc desc;
  rt_utility_open_desc(&desc);
  RunState* run = ctx->run;
  run->predictions_written = 0;
  return host_utility_open(&run->prediction_file, &desc);
}

HostObject* open_group(ProcContext* ctx, const ModelKind& t) {
  char name[41];
  std::memset(name, ' ', 40);
  std::memcpy(name, t.group, std::strlen(t.group));
  name[40] = '\0';
  HostAttr items[4] = {host_attr_handle(hosta_handle_out, nullptr),
                       host_attr_string(hosta_name, host_str_from_text(name, -1)),
                       host_attr_flag(hosta_group_flag, 1),
                       host_attr_string(hosta_label, host_str_from_msg(t.title))};
  if (rt_send_message(ctx->manager, nullptr, hostm_group_open, 4, items) < 0) return nullptr;
  HostAttr title[3] = {host_attr_int(hosta_title_line, 3), host_attr_int(hosta_create_flag, -1),
                       host_attr_string(hosta_text, host_str_from_msg(t.title))};
  rt_send_message(ctx->manager, nullptr, hostm_title_set, 3, title);
  return items[0].value.obj;
}

void close_group(HostObject*& group) {
  if (group) hostm_generic_close(group);
  group = nullptr;
}

// 0, or 1 when a node of the rule does not converge; the error names the
// GAUSSMAXIT= value that was too small, since the failure line alone does not.
int32_t laguerre_rule(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const int32_t rc = mdl_laguerre_nodes(ms->node_count, ctx->mopts->singular, ms->laguerre_max_iter,
                                        ms->laguerre_nodes, ms->laguerre_weights);
  if (rc != 0) host_msg_issue(msg::laguerre_rule_failed, ms->node_count, ms->laguerre_max_iter);
  return rc;
}

void estimate(ProcContext* ctx, const StmtRecord* model) {
  ModelState* ms = ctx->mstate;
  const ModelFlags* f = ctx->mflags;
  const ModelKind& kind = *ctx->kind;
  const bool print = f->print != 0 && ctx->manager != nullptr;
  HostObject* group = print ? open_group(ctx, kind) : nullptr;

  ms->eval_model_type = ctx->mopts->model_type;
  if (f->hev && ms->integration_method == INTEGRATE_LAGUERRE && laguerre_rule(ctx) != 0)
    ctx->status = 1;
  else
    ctx->status = est_ml_estimate(ctx);

  if (ctx->status != 0) {
    if (print) {
      HostAttr note[2] = {host_attr_int(hosta_note_kind, 1),
                          host_attr_string(hosta_text, host_str_from_msg(kind.failure))};
      rt_send_message(ctx->manager, nullptr, hostm_note, 2, note);
    }
    host_msg_issue(kind.failure);
    est_release_problem(ctx, 0);
    close_group(group);
    return;
  }
  if (print) est_print_fit_summary(ctx, 1);
  if (est_results_and_tests(ctx) != 0) {
    // The group still closes; the missing rows are reported, never hidden.
    close_group(group);
    host_msg_issue(msg::results_incomplete);
    ctx->status = 1;
    return;
  }
  close_group(group);
  if (ctx->run->outest) est_outest_write(ctx, model);
}

void clear_crossproducts(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  if (!ms || !ms->xpx) return;
  const int64_t e = ms->xpx_dim;
  std::memset(ms->xpx, 0, static_cast<size_t>(e * (e + 1) / 2) * sizeof(double));
}

// A later model must not close the same file again.
void close_draws_file(ProcContext* ctx) {
  RunState* run = ctx->run;
  if (!run->draws_file) return;
  const int32_t rc = host_file_close(run->draws_file, 1);
  run->draws_file = nullptr;
  if (rc < 0) {
    host_status_print(nullptr, rc);
    host_step_end(kStepServiceFailed, 0);
  }
}

}  // namespace

void mdl_run_model(ProcContext* ctx, const StmtRecord* model) {
  ctx->optim_group = nullptr;
  if (!renew_records(ctx)) return;
  ctx->kind = est_model_kind(mdl_slot_int(model, kSlotType));
  mdl_model_statement(ctx, model);
  if (ctx->status != 0) {
    mdl_dump_model(ctx);
    return close_draws_file(ctx);
  }

  ModelState* ms = ctx->mstate;
  if (ctx->mflags->output_follows) {
    const int32_t rc = open_prediction_file(ctx);
    if (rc < 0) {
      host_status_print(nullptr, rc);
      ctx->status = kStepServiceFailed;
      return;
    }
  }
  if (ms->xpx_status) std::memset(ms->xpx_status, '0', static_cast<size_t>(ms->xpx_dim) + 1);
  mdl_second_pass(ctx);
  if (ctx->status == 0) estimate(ctx, model);
  mdl_dump_model(ctx);
  clear_crossproducts(ctx);
  close_draws_file(ctx);
}
