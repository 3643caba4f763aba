// The start of every step: the task record shared with the host parser,
// hung on the host's current task, the host's start calls, and the parser
// trace switches from the host's DEBUG setting.
#include <cstring>

#include "abi/host_types.h"
#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_task.h"
#include "host/host_vectors.h"
#include "host/rt_text.h"
#include "proc/proc_main.h"

namespace {

// A DEBUG text up to this length is examined in a local copy.
constexpr int32_t kLocalDebugCopy = 200;

// Sets the trace switches from a DEBUG text: "SYN" and "SEM" anywhere in
// it, case-blind. Blanks or nothing leave both at 0.
void read_trace_switches(ProcTaskRecord* task) {
  int32_t length = 0;
  const char* text = host_option_text("DEBUG", &length);
  if (!text || length <= 0 || rt_mem_all_char(' ', text, length)) return;
  char local[kLocalDebugCopy];
  char* copy = local;
  HostAllocator* allocator = host_env->task_allocator;
  if (length > kLocalDebugCopy) copy = static_cast<char*>(proc_alloc_or_end(allocator, length, 0));
  std::memcpy(copy, text, static_cast<size_t>(length));
  rt_upcase_in_place(copy, length);
  if (rt_mem_find_text(copy, length, "SYN", 3) >= 0) task->trace_syntax = 1;
  if (rt_mem_find_text(copy, length, "SEM", 3) >= 0) task->trace_semantics = 1;
  if (copy != local) allocator->ops->free(allocator, copy, length, 0);
}

}  // namespace

void proc_start() {
  auto* task = static_cast<ProcTaskRecord*>(proc_alloc_or_end(host_env->task_allocator, sizeof(ProcTaskRecord), kHostAllocZeroed));
  *host_task_proc_slot(host_current_task()) = task;
  void* handle = host_current_task_handle();
  host_proc_attach(handle);
  host_list_settings(handle, reinterpret_cast<HostListSettings**>(&task->list_settings));
  task->host_value_c = host_task_info_c(0);
  task->host_value_a = host_task_info_a(0);
  task->host_value_b = host_task_info_b(0);
  host_proc_start_hook(0, -2);
  read_trace_switches(task);
}
