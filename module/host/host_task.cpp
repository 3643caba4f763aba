// Current-task lookups over the fields of HostEnv and HostTask.
#include "host/host_task.h"

#include "host/module_globals.h"

// Finds the current task through host_env and follows its links, which must all be set before a
// call.
HostTask* host_current_task() { return host_env->task_holder; }

HostTask* host_current_task_full() {
  HostTask* holder = host_env->task_holder;
  uintptr_t v = host_env->task_slot != nullptr ? *host_env->task_slot : holder->first_word;
  // The value 1 is a marker, not the address of a task.
  return v == 1 ? holder : reinterpret_cast<HostTask*>(v);
}

void** host_task_proc_slot(HostTask* task) { return &task->link->proc_link->proc_slot; }

void* host_current_task_handle() { return host_current_task()->handle; }
