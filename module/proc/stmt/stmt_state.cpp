// The parse-time state's constructor and the parse-action callback that
// the host parser calls for the procedure's actions 41 to 61.
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "proc/restrict/restrict_state.h"
#include "proc/stmt/stmt_state.h"

StmtParseState* proc_stmt_state_create(HostAllocator* allocator, int32_t slot) {
  if (!allocator) return nullptr;
  // Without it no statement could be read: the step ends (2006, 1016).
  auto* state = static_cast<StmtParseState*>(proc_alloc_or_end(allocator, sizeof(StmtParseState), kHostAllocCleared));
  if (!state) return nullptr;
  state->allocator = allocator;
  state->data_set_slot = slot;
  proc_task_record()->parse_state = state;
  return state;
}

VarListState* proc_stmt_var_lists(StmtParseState* state) { return state ? state->var_lists : nullptr; }

int32_t proc_parse_action(ParserRecord* parser, ParseToken* token, ActionRecord* action, void* extra) {
  int32_t handled = proc_stmt_action(parser, token, action, extra);
  if (handled != 0) return handled;
  return proc_restrict_action(parser, token, action, extra);
}
