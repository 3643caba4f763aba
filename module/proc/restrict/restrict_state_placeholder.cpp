// Stand-in of the restriction state until the RESTRICT, TEST and BOUNDS
// actions exist: an empty record, so that a step runs through.
#include "abi/parse_records.h"
#include "host/host_memory.h"
#include "proc/proc_context.h"
#include "proc/restrict/restrict_state.h"

struct RestrictState {
  int32_t equation_count;
};

RestrictState* proc_restrict_state_create(HostAllocator* allocator, void*) {
  auto* state = static_cast<RestrictState*>(rt_alloc(allocator, sizeof(RestrictState), 0x3006));
  if (state) proc_task_record()->restrict_state = state;
  return state;
}

int32_t proc_restrict_action(ParserRecord*, ParseToken*, ActionRecord*, void*) { return 0; }
