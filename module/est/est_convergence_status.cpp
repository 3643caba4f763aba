// The one-row ConvergenceStatus table of a fit. It ends the fit's
// "OptimizationDetails" group first, so the status follows the iteration
// tables rather than standing inside their group.
#include "abi/host_objects.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "msg_names.h"

namespace {

// A failed table message ends the step with its status.
bool failed(int32_t rc) {
  // Only a negative result counts as failure; zero and positive results let the table go on.
  if (rc >= 0) return false;
  // The status is printed before the step is ended with the same code; the true returned
  // afterwards makes the caller leave the table at that point.
  host_status_print(nullptr, rc);
  host_step_end(rc, 0);
  return true;
}

}  // namespace

// Builds the table by messages in a fixed order: create, two columns, columns done, publish, one
// row, close, release. The manager takes the create, publish and release messages, the table
// itself the others.
void est_print_convergence_status(ProcContext* ctx, HostString* reason, int32_t status) {
  est_close_optimization_group(ctx);
  HostAttr table[] = {host_attr_cstr(hosta_system, "ytb"),
                      host_attr_cstr(hosta_kind, "data"),
                      host_attr_handle(hosta_handle_out, nullptr),
                      host_attr_int(hosta_create_flag, -1),
                      host_attr_string(hosta_label, host_str_from_msg(msg::label_convergence_status)),
                      host_attr_string(hosta_name, host_str_from_text("ConvergenceStatus", -1))};
  if (failed(rt_send_message(ctx->manager, nullptr, hostm_create, 6, table))) return;
  // The create message hands the new table back through the third attribute, so the index must
  // follow any change in the order of the list above.
  ctx->table = table[2].value.obj;

  // The columns are given the addresses of these two locals, and the row message carries no values
  // of its own. Both must therefore be set before the columns are added and stay alive until the
  // row is emitted.
  HostString* reason_cell = reason;
  int32_t status_cell = status;
  HostAttr reason_col[] = {host_attr_int(hosta_col_type, hostcol_string),
                           host_attr_string(hosta_name, host_str_from_text("Reason", -1)),
                           host_attr_string(hosta_label, host_str_from_text("Reason", -1)),
                           host_attr_cell(hosta_cell, &reason_cell)};
  if (failed(rt_send_message(ctx->table, nullptr, hostm_column_add, 4, reason_col))) return;
  HostAttr status_col[] = {host_attr_int(hosta_col_type, hostcol_int),
                           host_attr_string(hosta_name, host_str_from_text("Status", -1)),
                           host_attr_string(hosta_label, host_str_from_text("Status", -1)),
                           host_attr_int(hosta_width, 6), host_attr_int(hosta_format, 0),
                           host_attr_cell(hosta_cell, &status_cell)};
  if (failed(rt_send_message(ctx->table, nullptr, hostm_column_add, 6, status_col))) return;
  if (failed(rt_send_message(ctx->table, nullptr, hostm_columns_done, 0, nullptr))) return;

  // The first attribute is filled by the call with the published handle, while the second passes
  // the table in; the release at the end needs the former, not the table.
  HostAttr publish[] = {host_attr_handle(0, nullptr), host_attr_handle(0, ctx->table),
                        host_attr_string(hosta_template, host_str_from_text("kuv.qrv.ConvergenceStatus", -1))};
  if (failed(rt_send_message(ctx->manager, nullptr, hostm_publish, 3, publish))) return;
  ctx->table_handle = publish[0].value.obj;
  rt_send_message(ctx->table, nullptr, hostm_row_emit, 0, nullptr);
  if (failed(rt_send_message(ctx->table, nullptr, hostm_close, 0, nullptr))) return;
  HostAttr release[] = {host_attr_handle(0, ctx->table_handle)};
  // Nothing is left to skip here, so the check is made only for its effect of ending the step on
  // failure.
  failed(rt_send_message(ctx->manager, nullptr, hostm_release, 1, release));
}
