// A table-output manager on a fresh object system of the running step, for
// tests that call result-table routines directly.
#pragma once
#include "abi/host_objects.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"

inline HostObject* test_table_manager() {
  HostObject* root = nullptr;
  host_objsys_create(&root, host_env->task_holder->handle);
  HostAttr it[] = {host_attr_cstr(hosta_system, "ytb"), host_attr_cstr(hosta_kind, "manager"),
                   host_attr_handle(hosta_handle_out, nullptr), host_attr_int(hosta_catalogue, 688)};
  rt_send_message(root, nullptr, hostm_create, 4, it);
  return it[2].value.obj;
}
