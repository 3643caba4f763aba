// Stand-ins of the statement state until the statement actions exist: an
// empty state, actions that decline, cursors with nothing to move and no
// data sets to close, so that a step runs through.
#include "host/host_memory.h"
#include "proc/proc_context.h"
#include "proc/stmt/stmt_state.h"

StmtParseState* proc_stmt_state_create(HostAllocator* allocator, int32_t) {
  auto* state = static_cast<StmtParseState*>(rt_alloc(allocator, sizeof(StmtParseState), 0x3006));
  if (state) proc_task_record()->parse_state = state;
  return state;
}

VarListState* proc_stmt_var_lists(StmtParseState* state) { return state ? state->var_lists : nullptr; }

int32_t proc_parse_action(ParserRecord*, ParseToken*, ActionRecord*, void*) { return 0; }

int32_t proc_stmt_cursor(void*, void*, StmtParseState*, int32_t) { return 0; }

void proc_close_stmt_data_sets(StmtParseState*) {}
