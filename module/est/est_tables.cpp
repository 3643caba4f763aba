/*
 * Builds and prints result tables by packing arguments into host attributes and sending them as
 * messages. A table is created, given its columns and told they are done, then published through
 * the manager; rows are emitted after that, and the table is closed before the published object is
 * released. Each status passes through one helper that prints negative values and returns them
 * unchanged, so callers can stop on the sign alone.
 */
#include "est/est_tables.h"

#include "core/proc_context.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "msg_names.h"

namespace {

int32_t reported(int32_t status) {
  if (status < 0) host_status_print(nullptr, status);
  return status;
}

}  // namespace

int32_t est_table_create(ProcContext* ctx, const char* kind, const char* name, const HostMsgId* label, HostObject** out) {
  HostAttr items[6];
  int32_t n = 0;
  items[n++] = host_attr_cstr(hosta_system, "ytb");
  items[n++] = host_attr_cstr(hosta_kind, kind);
  // The host writes the new object into this item, which is read back below as items[2]. Optional
  // items must therefore stay behind it, or the index would shift.
  items[n++] = host_attr_handle(hosta_handle_out, nullptr);
  items[n++] = host_attr_int(hosta_create_flag, -1);
  if (label != nullptr) items[n++] = host_attr_string(hosta_label, host_str_from_msg(*label));
  items[n++] = host_attr_string(hosta_name, host_str_from_text(name, -1));
  const int32_t status = rt_send_message(ctx->manager, nullptr, hostm_create, n, items);
  *out = status < 0 ? nullptr : items[2].value.obj;
  return reported(status);
}

int32_t est_table_column(HostObject* table, const char* name, HostString* label, int32_t type, void* cell,
                         int32_t char_len, int32_t width, int32_t format, const char* header) {
  // At most eight items are filled; a new optional attribute has to keep n within the array.
  HostAttr items[9];
  int32_t n = 0;
  items[n++] = host_attr_int(hosta_col_type, type);
  items[n++] = host_attr_string(hosta_name, host_str_from_text(name, -1));
  if (label != nullptr) items[n++] = host_attr_string(hosta_label, label);
  if (char_len != 0) items[n++] = host_attr_int(hosta_char_len, char_len);
  if (width >= 0) items[n++] = host_attr_int(hosta_width, width);
  if (format >= 0) items[n++] = host_attr_int(hosta_format, format);
  if (header != nullptr) items[n++] = host_attr_string(hosta_template, host_str_from_text(header, -1));
  // The address goes to the host, not the value, so the cell must outlive the emission of the
  // rows.
  items[n++] = host_attr_cell(hosta_cell, cell);
  return reported(rt_send_message(table, nullptr, hostm_column_add, n, items));
}

int32_t est_table_send(HostObject* object, int32_t message) {
  return reported(rt_send_message(object, nullptr, message, 0, nullptr));
}

int32_t est_table_publish(ProcContext* ctx, HostObject* table, const char* template_name, HostObject** published) {
  // Item 0 receives the published object and item 1 names the table to publish; the order matters
  // because the result is read back by position.
  HostAttr items[3] = {host_attr_handle(0, nullptr), host_attr_handle(0, table),
                       host_attr_string(hosta_template, host_str_from_text(template_name, -1))};
  const int32_t status = rt_send_message(ctx->manager, nullptr, hostm_publish, 3, items);
  *published = status < 0 ? nullptr : items[0].value.obj;
  return reported(status);
}

int32_t est_table_release(ProcContext* ctx, HostObject* published) {
  HostAttr items[1] = {host_attr_handle(0, published)};
  return reported(rt_send_message(ctx->manager, nullptr, hostm_release, 1, items));
}
