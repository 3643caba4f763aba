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

int32_t proc_stmt_next_model(StmtParseState*) { return -1; }
int32_t proc_stmt_next_utility(StmtParseState*) { return -1; }
int32_t proc_stmt_model_count(StmtParseState*) { return 0; }
int32_t* proc_stmt_model_items(StmtParseState*) { return nullptr; }
int32_t* proc_stmt_utility_items(StmtParseState*) { return nullptr; }
int32_t proc_stmt_utility_count(StmtParseState*) { return -1; }
int32_t proc_stmt_utility_run(StmtParseState*, int32_t* total) {
  if (total) *total = 0;
  return -1;
}
int32_t proc_stmt_tagged_count(StmtParseState*, int32_t) { return -1; }
int32_t proc_stmt_tagged_items(int32_t*, StmtParseState*, int32_t) { return -1; }

void proc_close_stmt_data_sets(StmtParseState*) {}
