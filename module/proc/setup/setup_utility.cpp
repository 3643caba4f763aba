// A UTILITY statement into the list of utility functions of the MODEL
// statement it follows: one UtilitySpec per function U(level, group [@
// group ...]) = effects, with its groups and the positions of its effects
// among the model's effects.
#include <cstring>

#include "abi/host_types.h"
#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_log_text.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/setup/setup_models.h"
#include "proc/setup/setup_values.h"
#include "proc/stmt/stmt_state.h"
#include "gram_symbols.h"

namespace {

using gram_utility::kSlotLevels;
using gram_utility::kSlotGroups;
using gram_utility::kSlotLevelEnds;
using gram_utility::kSlotGroupEnds;
using gram_utility::kSlotFunctionGroups;
using gram_utility::kSlotLink;
using gram_utility::kSlotLabel;

// Entry I of a cumulative count list, 0 before the first.
int32_t mark(const OptionSlot& s, int32_t i) { return i < 0 ? 0 : proc_slot_ints(s)[i]; }

// The zero fill matters: next is null, so the new node ends the list, and fields not set later,
// such as name or values, read as null or 0.
UtilitySpec* new_spec() {
  return static_cast<UtilitySpec*>(proc_alloc_or_end(host_env->proc_allocator, sizeof(UtilitySpec), kHostAllocZeroed));
}

// The group numbers FIRST .. FIRST+COUNT-1 of slot 2, as integers.
bool group_ints(const OptionSlot& groups, int32_t first, int32_t count, int32_t* out) {
  // Fractions are cut off, so 2.7 counts as group 2. The first value refused stops the loop with
  // its message already issued, so callers just return the code.
  const double* v = proc_slot_numbers(groups);
  for (int32_t i = 0; i < count; ++i)
    if (proc_int_part(v[first + i], "UTILITY", &out[i]) != 0) return false;
  return true;
}

// The groups of function I, whose first group is group
// number FIRST of the statement.
int32_t build_groups(const StmtRecord* u, int32_t i, UtilitySpec* s) {
  const OptionSlot* slots = u->slots;
  const OptionSlot& ends = slots[kSlotGroupEnds];
  // The marks are running totals. With function marks 1, 3 function 1 has first = 1 and g = 2;
  // with group ends 2, 3, 4 its groups are the single values at indexes 2 and 3.
  int32_t first = mark(slots[kSlotFunctionGroups], i - 1);
  int32_t g = mark(slots[kSlotFunctionGroups], i) - first;
  int32_t n_groups = proc_slot_count(ends);
  int32_t n_values = proc_slot_count(slots[kSlotGroups]);
  // The group count is tested before mark() reads the last end, so that read stays inside the
  // list.
  if (first < 0 || first + g > n_groups || mark(ends, first + g - 1) > n_values) {
    rt_log_error(msg::utility_groups_mismatch);
    return kStepDataError;
  }
  // A function without groups still gets one entry, so groups[0] can be filled in either case.
  s->group_count = g < 1 ? 1 : g;
  s->groups = static_cast<UtilityGroup*>(
      proc_alloc_or_end(host_env->proc_allocator, static_cast<int64_t>(s->group_count) * sizeof(UtilityGroup), kHostAllocZeroed));
  UtilityGroup& head = s->groups[0];
  head.level = s->level;
  int32_t start = mark(ends, first - 1);
  int32_t count = g < 1 ? 0 : mark(ends, first) - start;
  if (count <= 0) {
    // Here -1 means that no group numbers were given; values stays null.
    head.count = -1;
  } else {
    head.values = proc_ints_alloc(count);
    if (!group_ints(slots[kSlotGroups], start, count, head.values)) return kStepDataError;
    // Values 3, 1, 3 become 1, 3 with count 2. A repeat only gives a message and the statement
    // goes on.
    head.count = rt_sort_unique_ints(count, head.values);
    if (head.count < count) host_msg_issue(msg::utility_group_repeated);
  }
  for (int32_t j = 1; j < g; ++j) {
    UtilityGroup& e = s->groups[j];
    // Each group after an @ lies one level further up: for level 1 the second group is at level 2.
    // It must be exactly one number, kept in value and not in the values array.
    e.level = s->level + j;
    int32_t at = mark(ends, first + j - 1);
    if (mark(ends, first + j) - at != 1) {
      host_msg_issue(msg::utility_group_not_single);
      return kStepDataError;
    }
    if (!group_ints(slots[kSlotGroups], at, 1, &e.value)) return kStepDataError;
    e.count = 1;
  }
  return 0;
}

// The effects at the UTILITY cursor and their positions
// among the MODEL statement's effects.
int32_t build_effects(StmtParseState* state, UtilitySpec* s) {
  int32_t n = proc_stmt_utility_count(state);
  const int32_t* items = proc_stmt_utility_items(state);
  if (n <= 0 || !items) {
    host_msg_issue(msg::utility_no_effects);
    return kStepDataError;
  }
  // Duplicates are removed in a copy, since the parse state's own list is read-only here.
  s->vars = proc_ints_copy(items, n);
  s->var_count = rt_remove_duplicates(s->vars, n, kElemInt32A);
  if (s->var_count < n) host_msg_issue(msg::utility_effect_repeated);
  int32_t model_n = proc_stmt_model_count(state);
  const int32_t* effects = proc_stmt_model_items(state);
  s->positions = proc_ints_alloc(s->var_count);
  for (int32_t k = 0; k < s->var_count; ++k) {
    int32_t p = 0;
    while (p < model_n && effects[p] != s->vars[k]) ++p;
    if (p == model_n) {
      host_msg_issue(msg::utility_effect_not_in_model);
      return kStepDataError;
    }
    // Positions count from 1: with model effects 7, 4, 9 the utility effects 9, 7 get positions 3,
    // 1.
    s->positions[k] = p + 1;
  }
  return 0;
}

}  // namespace

int32_t proc_utility_statement(ProcContext* ctx, const StmtRecord* utility, const StmtRecord*) {
  RunState* run = ctx->run;
  StmtParseState* state = ctx->stmt_state;
  const OptionSlot* slots = utility->slots;
  UtilitySpec* s = new_spec();
  // The first spec is linked before the checks, so it is in the list even when the statement is
  // refused.
  UtilitySpec** tail = &run->utility_cur->head;
  while (*tail) tail = &(*tail)->next;
  *tail = s;

  const OptionSlot& label = slots[kSlotLabel];
  if (label.given && label.elements) {
    uint16_t length = 0;
    // The label block is a two-byte length followed by the characters. The name points into that
    // block without a copy, so the block must outlive the spec. Only the statement's first
    // function gets it.
    std::memcpy(&length, label.elements, sizeof length);
    s->name_length = rt_min_int(32, length);
    if (s->name_length > 0) s->name = static_cast<const char*>(label.elements) + sizeof length;
  }

  // Two UTILITY statements after one MODEL make one run of nodes, so the
  // statement's functions need only fit in what is left of it.
  int32_t f = proc_slot_count(slots[kSlotFunctionGroups]);
  int32_t run_length = proc_stmt_utility_run(state, nullptr);
  if (f > run_length) {
    rt_log_error(msg::utility_too_few_effect_lists, f, rt_max_int(run_length, 0));
    return kStepDataError;
  }
  const OptionSlot& level_ends = slots[kSlotLevelEnds];
  int32_t n_ends = proc_slot_count(level_ends);
  for (int32_t i = 0; i < f; ++i) {
    // Each function needs exactly one level: ends 1, 2 pass, while ends 1, 3 give the second
    // function two. A missing end counts as no level.
    int32_t d = i < n_ends ? mark(level_ends, i) - mark(level_ends, i - 1) : 0;
    if (d == 1) continue;
    host_msg_issue(d == 0 ? msg::utility_no_level : msg::utility_several_levels);
    return kStepDataError;
  }
  // With one level each, the last end equals f, so this ensures that the loop below can read level
  // i for function i.
  if (f > 0 && mark(level_ends, f - 1) > proc_slot_count(slots[kSlotLevels])) return kStepDataError;

  // One link value, 1 unless given, serves all functions of the statement.
  int32_t link = 1;
  if (slots[kSlotLink].given && proc_int_part(slots[kSlotLink].value.number, "LINK", &link) != 0) return kStepDataError;
  for (int32_t i = 0; i < f; ++i) {
    if (i > 0) {
      s->next = new_spec();
      s = s->next;
    }
    // The level must be set before build_groups, which derives the group levels from it.
    if (proc_int_part(proc_slot_numbers(slots[kSlotLevels])[i], "UTILITY", &s->level) != 0) return kStepDataError;
    int32_t rc = build_groups(utility, i, s);
    if (rc == 0) rc = build_effects(state, s);
    if (rc != 0) return rc;
    s->link = link;
    // Moves the cursor to the next effect list, which build_effects reads for the next function.
    proc_stmt_next_utility(state);
  }
  return 0;
}
