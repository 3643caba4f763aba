// The "OptimizationDetails" output group that holds the optimiser's
// iteration tables of one fit. At most one is open: opening closes the one
// before, and the driver closes it on every way out that prints no
// convergence status.
#include "core/proc_context.h"
#include "est/est.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "msg_names.h"

void est_close_optimization_group(ProcContext* ctx) {
  if (ctx->optim_group != nullptr) hostm_generic_close(ctx->optim_group);
  ctx->optim_group = nullptr;
}

void est_open_optimization_group(ProcContext* ctx) {
  est_close_optimization_group(ctx);
  if (ctx->manager == nullptr) return;
  HostAttr items[4] = {host_attr_handle(hosta_handle_out, nullptr),
                       host_attr_string(hosta_name, host_str_from_text("OptimizationDetails", -1)),
                       host_attr_string(hosta_label, host_str_from_msg(msg::label_optimization_details)),
                       host_attr_flag(hosta_group_flag, 1)};
  if (rt_send_message(ctx->manager, nullptr, hostm_group_open, 4, items) >= 0) ctx->optim_group = items[0].value.obj;
}
