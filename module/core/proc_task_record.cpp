// The task record shared with the host parser, as every layer reaches it:
// through the host's current task.
#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "host/host_task.h"

ProcTaskRecord* proc_task_record() {
  return static_cast<ProcTaskRecord*>(*host_task_proc_slot(host_current_task()));
}
