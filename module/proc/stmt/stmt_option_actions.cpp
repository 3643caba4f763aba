// The QRVDATA (QRVFLAT) and CLASS statements' actions: their output data
// sets, their options as the parser meets them, and the end of QRVDATA,
// which converts the wide input at once.
#include <cstring>

#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/stmt/stmt_helpers.h"
#include "proc/stmt/stmt_option_actions.h"

namespace {

constexpr int16_t kOutputFlat = 1;
constexpr int16_t kOutputClass = 3;

// Subs of action '8'. 2 to 4 and 7 to 10 work on the QRVDATA record, 6 and 11 on the CLASS lists.
constexpr int16_t kOptionSelect = 2;
constexpr int16_t kOptionMember = 3;
constexpr int16_t kOptionKeep = 4;
constexpr int16_t kOptionClassVar = 6;
constexpr int16_t kOptionId = 7;
constexpr int16_t kOptionAlt = 8;
constexpr int16_t kOptionDec = 9;
constexpr int16_t kOptionGroup = 10;
constexpr int16_t kOptionClassRange = 11;

constexpr char kFlatKeyword[] = "QRVDATA";
// Passed to messages together with the keyword, so the two must change together.
constexpr int32_t kFlatKeywordLength = 7;

// 0 stands both for a variable missing from the input and for a failed look-up, which has already
// been reported.
int32_t find(const char* name, int32_t length) {
  int32_t number = 0;
  proc_find_input_var(name, length, &number);
  return number;
}

int32_t open_flat_output(FlatDataSpec* flat, const ParseToken* token) {
  // The opened flags are set only after a successful open. On a refusal the callee has already
  // issued the message and ended the step, so the action still returns 1.
  if (proc_open_output_ds(token, flat->out_library, flat->out_member, flat->allocator, &flat->out_member_length,
                          &flat->output) == 0) {
    flat->output_opened = 1;
    flat->output_named = 1;
  }
  return 1;
}

int32_t open_class_output(VarListState* lists, const ParseToken* token) {
  if (proc_open_output_ds(token, lists->class_library, lists->class_member, lists->allocator,
                          &lists->class_member_length, &lists->class_output) == 0)
    lists->class_output_opened = 1;
  return 1;
}

int32_t select_option(FlatDataSpec* flat, const ParseToken* token) {
  // A stored length above 0 marks SELECT as already given, so the first name stays in place.
  if (flat->select.length > 0) {
    host_msg_issue(msg::select_repeated, kFlatKeywordLength, kFlatKeyword);
    return 1;
  }
  int32_t length = token->length < kStmtNameWidth ? token->length : kStmtNameWidth;
  std::memcpy(flat->select.text, token->text, static_cast<size_t>(length));
  flat->select.text[length] = '\0';
  flat->select.length = length;
  // The look-up uses the full token, not the stored copy cut at 32 characters, so an overlong name
  // is not matched by its first part.
  flat->select_var = find(token->text, token->length);
  if (flat->select_var != 0) return 1;
  host_msg_issue(msg::select_not_in_data, int32_t{token->length}, token->text, kFlatKeywordLength, kFlatKeyword);
  return stmt_end_step(kStepStatementError);
}

int32_t keep_option(FlatDataSpec* flat, const ParseToken* token) {
  // The name is listed before it is looked up; a missing variable ends the step, with the name
  // already in the list.
  if (stmt_name_append(&flat->keep, flat->allocator, token->text, token->length, false) < 0) return 1;
  if (find(token->text, token->length) != 0) return 1;
  host_msg_issue(msg::keep_not_in_data, int32_t{token->length}, token->text, kFlatKeywordLength, kFlatKeyword,
                 flat->proc_name_length, flat->proc_name);
  return stmt_end_step(kStepStatementError);
}

// ID=, ALT=, DEC=: once each; the name is cut at its first blank and at 32
// characters.
int32_t column_option(FlatDataSpec* flat, const ParseToken* token, int16_t sub) {
  // The three options differ only in the field and the message, and any sub other than ID and ALT
  // means DEC here; the caller passes just these three.
  FlatName& name = sub == kOptionId ? flat->id : sub == kOptionAlt ? flat->alt : flat->dec;
  if (name.length > 0) {
    const HostMsgId id = sub == kOptionId ? msg::id_option_repeated : sub == kOptionAlt ? msg::alt_option_repeated : msg::dec_option_repeated;
    host_msg_issue(id, flat->proc_name_length, flat->proc_name);
    return stmt_end_step(kStepStatementError);
  }
  // For "risk pref" the loop stops at the blank and keeps "risk" with length 4. The name is not
  // looked up in the input here.
  int32_t length = 0;
  while (length < token->length && length < kStmtNameWidth && token->text[length] != ' ') ++length;
  std::memcpy(name.text, token->text, static_cast<size_t>(length));
  name.text[length] = '\0';
  name.length = length;
  return 1;
}

// Every VARLIST group lists as many members as the first.
bool groups_even(const FlatDataSpec* flat) {
  // group_members counts the latest group only, so the test must run as each group closes. Groups
  // of 3, 1 and 2 would pass at the end, as 3 * 2 = 6 members, but the check before the third
  // group finds 2 * 1 against 4. With no groups, a plain member list passes. The product is taken
  // in 64 bits so it cannot overflow.
  return flat->groups.count == 0 ||
         static_cast<int64_t>(flat->groups.count) * flat->group_members == flat->members.count;
}

int32_t group_option(FlatDataSpec* flat, const ParseToken* token) {
  // Checks the group that is ending, before its member count is reset for the new one. For the
  // first group there is nothing to compare yet, and the test passes.
  if (!groups_even(flat)) {
    host_msg_issue(msg::varlist_unequal);
    return stmt_end_step(kStepStatementError);
  }
  flat->group_members = 0;
  stmt_name_append(&flat->groups, flat->allocator, token->text, token->length, false);
  return 1;
}

int32_t class_unknown(const char* name, int32_t length) {
  host_msg_issue(msg::class_not_in_data, length, name);
  return stmt_end_step(kStepStatementError);
}

int32_t class_variable(VarListState* lists, const ParseToken* token) {
  // Remembered before the duplicate test, so a variable named a second time can still be the start
  // of a range that follows.
  stmt_remember_last(lists, token->text, token->length);
  if (find(token->text, token->length) == 0) return class_unknown(token->text, token->length);
  int32_t added = stmt_name_append(&lists->class_names, lists->allocator, token->text, token->length, true);
  // Only a name really appended is counted: a repeat gives 0 and a failed growth gives -1.
  if (added > 0) ++lists->class_count;
  return 1;
}

// A CLASS range appends every name of it, also one already listed.
int32_t class_range(VarListState* lists, const ParseToken* token) {
  int32_t count = 0;
  // The start was added as a single variable, so the block holds the names after it, up to and
  // including the range end.
  char* names = stmt_range_names(lists->allocator, lists->last_name, lists->last_name_length, token->text,
                                 token->length, &count);
  if (!names) return 1;
  int32_t result = 1;
  for (int32_t i = 0; i < count; ++i) {
    const char* entry = names + static_cast<int64_t>(i) * kRangeNameWidth;
    bool cut = false;
    int32_t length = stmt_range_entry_length(entry, &cut);
    // A cut name counts as unknown without a look-up, since its first 32 characters might belong
    // to another variable.
    if (cut || find(entry, length) == 0) {
      result = class_unknown(entry, length);
      // Both failures leave the loop by break rather than return, so the names block is freed
      // below in each case. Names added earlier remain listed and counted.
      break;
    }
    if (stmt_name_append(&lists->class_names, lists->allocator, entry, length, false) < 0) break;
    ++lists->class_count;
  }
  stmt_range_free(lists->allocator, names, count);
  stmt_remember_last(lists, token->text, token->length);
  return result;
}

}  // namespace

int32_t stmt_output_action(StmtParseState* state, const ParseToken* token, int16_t sub) {
  // An output name is taken only when its statement's record already exists; otherwise the result
  // is 0 and nothing is opened.
  if (sub == kOutputFlat && state->flat) return open_flat_output(state->flat, token);
  if (sub == kOutputClass && state->var_lists) return open_class_output(state->var_lists, token);
  return 0;
}

int32_t stmt_option_action(StmtParseState* state, const ParseToken* token, int16_t sub) {
  FlatDataSpec* flat = state->flat;
  VarListState* lists = state->var_lists;
  switch (sub) {
    case kOptionSelect: return flat ? select_option(flat, token) : 0;
    case kOptionMember:
      if (!flat) return 0;
      if (stmt_name_append(&flat->members, flat->allocator, token->text, token->length, false) < 0) return 1;
      // Members count towards a group only once one has begun. Those listed without a group leave
      // group_members at 0.
      if (flat->groups.count > 0) ++flat->group_members;
      return 1;
    case kOptionKeep: return flat ? keep_option(flat, token) : 0;
    case kOptionClassVar: return lists ? class_variable(lists, token) : 0;
    case kOptionId:
    case kOptionAlt:
    case kOptionDec: return flat ? column_option(flat, token, sub) : 0;
    case kOptionGroup: return flat ? group_option(flat, token) : 0;
    case kOptionClassRange: return lists ? class_range(lists, token) : 0;
    default: return 0;
  }
}

int32_t stmt_flat_end_action(StmtParseState* state) {
  FlatDataSpec* flat = state->flat;
  if (!flat) return 0;
  // The last group has no later group to trigger its check, so it is checked here, before the
  // conversion relies on equal groups.
  if (!groups_even(flat)) {
    host_msg_issue(msg::varlist_unequal);
    return stmt_end_step(kStepStatementError);
  }
  // The conversion runs while the statement is still being parsed, so every QRVDATA option has to
  // be collected before this action.
  if (proc_wide_to_long(flat) != 0) return stmt_end_step(kStepStatementError);
  return 1;
}

int32_t stmt_flat_begin_action(StmtParseState* state, int16_t sub) {
  FlatDataSpec* flat = state->flat;
  // The record must already have been made by action '2'; this action only completes it with the
  // list form and the input to read.
  if (sub != 0 || !flat) return 0;
  flat->list_form = 1;
  flat->source = static_cast<HostDataSet*>(proc_task_record()->input_handles[0]);
  return 1;
}
