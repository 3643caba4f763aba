// The statement actions the host parser hands to the procedure: dispatch by
// action code, and the actions that build the variable lists of MODEL
// effects, UTILITY functions and MIXED= entries ('0' items, '1' tags, '2'
// records). The QRVDATA and CLASS options are in stmt_option_actions.cpp.
#include <cstring>

#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/stmt/stmt_helpers.h"
#include "proc/stmt/stmt_option_actions.h"

namespace {

// Action codes and subs.
constexpr int16_t kActionItems = 48;      // '0'
constexpr int16_t kActionTag = 49;        // '1'
constexpr int16_t kActionRecord = 50;     // '2'
constexpr int16_t kActionOutput = 53;     // '5'
constexpr int16_t kActionOption = 56;     // '8'
constexpr int16_t kActionFlatEnd = 58;    // ':'
constexpr int16_t kActionFlatBegin = 59;  // ';'

// Subs of action '0'. A range end and a crossing both build on the variable before them, which is
// kept in last_name.
constexpr int16_t kItemVariable = 0;
constexpr int16_t kItemRangeEnd = 1;
constexpr int16_t kItemCrossing = 2;

constexpr int16_t kRecordFlat = 1;
constexpr int16_t kRecordClass = 3;
constexpr int16_t kRecordNode = 4;

// Tags by the sub of action '1'.
constexpr char kTags[] = {'M', 'U', 'A', 'B', 'C', 'D', 'E'};

// The number of an effect variable, 0 after the step ended: it must exist
// and, unless a CLASS statement began earlier, be numeric.
int32_t effect_variable(VarListState* lists, const char* name, int32_t length, bool cut) {
  int32_t number = 0;
  // A cut range name is not looked up, because its first 32 characters could match a different
  // variable. The number stays 0 and the full name counts as missing.
  if (!cut) proc_find_input_var(name, length, &number);
  if (number == 0) {
    host_msg_issue(msg::var_not_in_data, length, name, lists->proc_name_length, lists->proc_name);
    host_step_end(kStepStatementError, 0);
    return 0;
  }
  // The check depends on statement order: class_seen is set when CLASS begins, so variables met
  // before that must be numeric even if a CLASS statement follows.
  if (!lists->class_seen && proc_check_numeric_var(lists, number) != 0) return 0;
  return number;
}

int32_t add_item(VarListState* lists, VarListNode* node, int32_t number) {
  return stmt_int_append(&node->items, &node->item_capacity, &node->item_count, number, lists->allocator) ? 1 : 0;
}

// The result is 1 on failure too: it tells the dispatcher that the action was taken, not that it
// succeeded. The crossing flag and the last name change only once the item is stored.
int32_t item_variable(VarListState* lists, VarListNode* node, const ParseToken* token) {
  int32_t number = effect_variable(lists, token->text, token->length, false);
  if (number == 0 || !add_item(lists, node, number)) return 1;
  lists->crossing_allowed = 1;
  stmt_remember_last(lists, token->text, token->length);
  return 1;
}

// The range start is already in the list, put there as a single variable, so only the names after
// it are added. For x1-x5 the block holds x2, x3, x4 and x5, and count is 4. A descending x5-x1
// gives x4 down to x1.
int32_t item_range(VarListState* lists, VarListNode* node, const ParseToken* token) {
  int32_t count = 0;
  char* names = stmt_range_names(lists->allocator, lists->last_name, lists->last_name_length, token->text,
                                 token->length, &count);
  if (!names) return 1;
  for (int32_t i = 0; i < count; ++i) {
    const char* entry = names + static_cast<int64_t>(i) * kRangeNameWidth;
    bool cut = false;
    int32_t length = stmt_range_entry_length(entry, &cut);
    int32_t number = effect_variable(lists, entry, length, cut);
    if (number == 0 || !add_item(lists, node, number)) {
      // The names block belongs to this function and has to be freed on this early way out as well
      // as after the loop. Items added before the failure stay in the node.
      stmt_range_free(lists->allocator, names, count);
      return 1;
    }
  }
  stmt_range_free(lists->allocator, names, count);
  lists->crossing_allowed = 1;
  // The range end becomes the last name, matching the last item stored. A crossing or another
  // range that follows starts from it.
  stmt_remember_last(lists, token->text, token->length);
  return 1;
}

// A*B: the node's last item and the variable after "*" become an effect
// standing at the last item's place.
int32_t item_crossing(VarListState* lists, VarListNode* node, const ParseToken* token) {
  // The flag is cleared by a new node and by each finished crossing, and set by a variable or
  // range. So A*B*C is refused at C, and a "*" cannot reach back into an earlier node.
  if (!lists->crossing_allowed || node->item_count == 0) {
    host_msg_issue(msg::crossing_too_many);
    return stmt_end_step(kStepStatementError);
  }
  int32_t number = 0;
  proc_find_input_var(token->text, token->length, &number);
  if (number == 0) {
    host_msg_issue(msg::var_not_in_data, int32_t{token->length}, token->text, lists->proc_name_length, lists->proc_name);
    return stmt_end_step(kStepStatementError);
  }
  if (node->items[node->item_count - 1] == number) {
    host_msg_issue(msg::crossed_with_itself, int32_t{token->length}, token->text);
    return stmt_end_step(kStepStatementError);
  }
  // The crossed variable is a factor like the first one: without a CLASS
  // statement it must be numeric too.
  if (!lists->class_seen && proc_check_numeric_var(lists, number) != 0) return 1;
  HostAllocator* allocator = lists->allocator;
  // Growing may move the array, so the effect's address is taken only after node->effects holds
  // the new block.
  void* grown = proc_grow_entries(node->effects, &node->effect_capacity, node->effect_count, allocator);
  if (!grown) return 1;
  node->effects = static_cast<VarListEffect*>(grown);
  VarListEffect* effect = &node->effects[node->effect_count];
  // The first factor leaves the plain items here. With items {3, 4} and a crossed variable 5, the
  // items become {3}, the effect's numbers are {4, 5} and its position is 1, the index where the
  // next plain item will go.
  int32_t first = node->items[--node->item_count];
  // Names and numbers are filled in step, first factor then crossed one, so the same index
  // describes one variable in both lists. last_name must still be the name of the item just taken
  // off.
  if (stmt_name_append(&effect->names, allocator, lists->last_name, lists->last_name_length, false) < 0 ||
      !stmt_int_append(&effect->numbers, &effect->number_capacity, &effect->number_count, first, allocator) ||
      stmt_name_append(&effect->names, allocator, token->text, token->length, false) < 0 ||
      !stmt_int_append(&effect->numbers, &effect->number_capacity, &effect->number_count, number, allocator))
    return 1;
  effect->position = node->item_count;
  // The effect is counted only after both factors are stored, so a failed append never exposes a
  // half-filled entry through effect_count.
  ++node->effect_count;
  lists->crossing_allowed = 0;
  return 1;
}

int32_t items_action(StmtParseState* state, const ParseToken* token, int16_t sub) {
  VarListState* lists = state->var_lists;
  // Items need a node made by action '2'. Without one the action is left untaken with 0.
  VarListNode* node = lists ? lists->current_node : nullptr;
  if (!node) return 0;
  switch (sub) {
    case kItemVariable: return item_variable(lists, node, token);
    case kItemRangeEnd: return item_range(lists, node, token);
    case kItemCrossing: return item_crossing(lists, node, token);
    default: return 0;
  }
}

int32_t tag_action(StmtParseState* state, int16_t sub) {
  // Sub 1 picks 'M', sub 2 'U' and sub 7 'E'; 0 and 8 fall outside the table and return 0. The
  // statement cursors find nodes by these letters, so the order of kTags must match the subs.
  if (sub < 1 || sub > static_cast<int16_t>(sizeof kTags)) return 0;
  VarListState* lists = state->var_lists;
  if (lists && lists->current_node) lists->current_node->tag = kTags[sub - 1];
  return 1;
}

int32_t begin_flat(StmtParseState* state) {
  if (state->flat) {
    host_msg_issue(msg::statement_repeated, 7, "QRVDATA");
    return stmt_end_step(kStepStatementError);
  }
  auto* flat = static_cast<FlatDataSpec*>(proc_alloc_or_end(state->allocator, sizeof(FlatDataSpec), kHostAllocCleared));
  if (!flat) return 1;
  // The record is filled in completely before state->flat points to it, because the other actions
  // take a non-null flat as ready for use.
  flat->allocator = state->allocator;
  flat->select.capacity = kStmtNameWidth + 1;
  flat->id.capacity = flat->alt.capacity = flat->dec.capacity = kStmtNameWidth;
  std::memset(flat->out_library, ' ', sizeof flat->out_library);
  std::memset(flat->out_member, ' ', sizeof flat->out_member);
  stmt_proc_name(flat->proc_name, &flat->proc_name_length);
  flat->data_set_slot = state->data_set_slot;
  state->flat = flat;
  return 1;
}

int32_t begin_class(StmtParseState* state) {
  VarListState* lists = stmt_var_lists(state);
  if (!lists) return 1;
  if (!proc_task_record()->input_handles[0]) return stmt_end_step(kStepStatementError);
  // From here on effect variables may be character: this flag switches off the numeric check for
  // items and crossings alike.
  lists->class_seen = 1;
  return 1;
}

int32_t new_node(StmtParseState* state) {
  VarListState* lists = stmt_var_lists(state);
  if (!lists) return 1;
  auto* node = static_cast<VarListNode*>(proc_alloc_or_end(lists->allocator, sizeof(VarListNode), kHostAllocCleared));
  if (!node) return 1;
  // The new node goes directly behind the current one and becomes current, which keeps the list in
  // statement order while parsing. The cursors rely on that order to tell which UTILITY and MIXED=
  // nodes follow a MODEL.
  if (lists->current_node) {
    node->next = lists->current_node->next;
    lists->current_node->next = node;
  } else {
    node->next = lists->first_node;
    lists->first_node = node;
  }
  lists->current_node = node;
  // The node starts cleared, with no tag; action '1' sets the tag on whichever node is current.
  lists->crossing_allowed = 0;
  return 1;
}

int32_t record_action(StmtParseState* state, int16_t sub) {
  switch (sub) {
    case kRecordFlat: return begin_flat(state);
    case kRecordClass: return begin_class(state);
    case kRecordNode: return new_node(state);
    default: return 0;
  }
}

}  // namespace

int32_t proc_stmt_action(ParserRecord* parser, ParseToken* token, ActionRecord* action, void*) {
  // Nothing is collected once the parse has an error.
  const ProcTaskRecord* task = proc_task_record();
  // Returning before parse_state is read means that a statement under repair by the parser adds
  // nothing to the lists either.
  if (task->parse_errors != 0 || (parser && parser->repairing)) return 0;
  auto* state = static_cast<StmtParseState*>(task->parse_state);
  if (!state || !action) return 0;
  int16_t sub = action->arg1;
  switch (action->code) {
    // Actions '0', '5' and '8' read the token's text and are skipped without a token; the others
    // work from the sub or the state alone.
    case kActionItems: return token ? items_action(state, token, sub) : 0;
    case kActionTag: return tag_action(state, sub);
    case kActionRecord: return record_action(state, sub);
    case kActionOutput: return token ? stmt_output_action(state, token, sub) : 0;
    case kActionOption: return token ? stmt_option_action(state, token, sub) : 0;
    case kActionFlatEnd: return stmt_flat_end_action(state);
    case kActionFlatBegin: return stmt_flat_begin_action(state, sub);
    default: return 0;
  }
}
