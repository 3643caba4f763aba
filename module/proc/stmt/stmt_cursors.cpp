// The statement-list cursors the model set-up walks after parsing: the
// MODEL cursor over the 'M' nodes (the VarListState's current node) and the
// UTILITY cursor over the 'U' nodes, and the MIXED= nodes that belong to
// the MODEL statement at the MODEL cursor.
#include "proc/stmt/stmt_state.h"

namespace {

VarListState* lists_of(StmtParseState* state) { return state ? state->var_lists : nullptr; }

VarListNode* next_with_tag(VarListNode* node, char tag) {
  while (node && node->tag != tag) node = node->next;
  return node;
}

bool model_or_utility(const VarListNode* node) { return node->tag == kNodeModel || node->tag == kNodeUtility; }

// The first MIXED= node of the MODEL statement at the cursor: behind the
// 'M' node and the 'U' nodes directly after it; NULL when the next node is
// another MODEL's.
VarListNode* first_mixed_node(VarListNode* model) {
  VarListNode* node = model->next;
  while (node && node->tag == kNodeUtility) node = node->next;
  return node && !model_or_utility(node) ? node : nullptr;
}

}  // namespace

int32_t proc_stmt_cursor(void*, void*, StmtParseState* state, int32_t) {
  VarListState* lists = lists_of(state);
  if (!lists) return 0;
  lists->current_node = next_with_tag(lists->first_node, kNodeModel);
  // UTILITY statements before the first MODEL are dropped by the set-up;
  // their nodes must not be read as the first real UTILITY's.
  lists->utility_cursor = lists->current_node ? next_with_tag(lists->current_node, kNodeUtility) : nullptr;
  return 0;
}

int32_t proc_stmt_next_model(StmtParseState* state) {
  VarListState* lists = lists_of(state);
  if (!lists || !lists->current_node) return -1;
  lists->current_node = next_with_tag(lists->current_node->next, kNodeModel);
  return lists->current_node ? 0 : -1;
}

int32_t proc_stmt_next_utility(StmtParseState* state) {
  VarListState* lists = lists_of(state);
  if (!lists || !lists->utility_cursor) return -1;
  lists->utility_cursor = next_with_tag(lists->utility_cursor->next, kNodeUtility);
  return lists->utility_cursor ? 0 : -1;
}

int32_t proc_stmt_model_count(StmtParseState* state) {
  VarListState* lists = lists_of(state);
  return lists && lists->current_node ? lists->current_node->item_count : 0;
}

int32_t* proc_stmt_model_items(StmtParseState* state) {
  VarListState* lists = lists_of(state);
  return lists && lists->current_node ? lists->current_node->items : nullptr;
}

int32_t* proc_stmt_utility_items(StmtParseState* state) {
  VarListState* lists = lists_of(state);
  return lists && lists->utility_cursor ? lists->utility_cursor->items : nullptr;
}

int32_t proc_stmt_utility_count(StmtParseState* state) {
  VarListState* lists = lists_of(state);
  if (!lists || !lists->utility_cursor) return -1;
  if (lists->utility_cursor->tag != kNodeUtility) return -2;
  return lists->utility_cursor->item_count;
}

int32_t proc_stmt_utility_run(StmtParseState* state, int32_t* total) {
  if (total) *total = 0;
  VarListState* lists = lists_of(state);
  if (!lists || !lists->utility_cursor) return -1;
  if (lists->utility_cursor->tag != kNodeUtility) return -2;
  int32_t run = 0;
  for (VarListNode* node = lists->utility_cursor; node && node->tag == kNodeUtility; node = node->next) {
    ++run;
    if (total) *total += node->item_count;
  }
  return run;
}

int32_t proc_stmt_tagged_count(StmtParseState* state, char letter) {
  VarListState* lists = lists_of(state);
  if (!lists || !lists->current_node) return -1;
  int32_t sum = 0;
  for (VarListNode* node = first_mixed_node(lists->current_node); node && !model_or_utility(node); node = node->next)
    if (node->tag == letter) sum += node->item_count;
  return sum;
}

int32_t proc_stmt_tagged_items(int32_t* out, StmtParseState* state, char letter) {
  VarListState* lists = lists_of(state);
  if (!lists || !lists->current_node) return -1;
  int32_t at = 0;
  for (VarListNode* node = first_mixed_node(lists->current_node); node && !model_or_utility(node); node = node->next) {
    if (node->tag != letter) continue;
    for (int32_t i = 0; i < node->item_count; ++i) out[at++] = node->items[i];
  }
  return 0;
}
