// Restriction actions 41-47 of RESTRICT, TEST and BOUNDS: each statement
// becomes records of term lists (or symbol lists for bounds) over the
// symbol table. The current entry of an array is the one past its count:
// an entry counts once it is finished, by its end action or by a chaining
// relation that starts the next one.
#include <cstring>

#include "abi/host_types.h"
#include "abi/missing.h"
#include "abi/parse_records.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/restrict/restrict_internal.h"
#include "proc/restrict/restrict_state.h"

namespace {

// Slot of a statement record that carries its label.
constexpr int32_t kLabelSlot = 1;

// Text into DEST from the task allocator: grown when too small, else
// reused blank-filled; always NUL-terminated.
void text_set(TextBuffer* dest, const char* text, int64_t length) {
  // One byte is kept for the NUL: a capacity of 9 holds 8 characters. A cleared buffer has
  // capacity 0, so even an empty text gets a block and chars is valid afterwards.
  if (length + 1 > dest->capacity) {
    dest->chars = static_cast<char*>(proc_alloc_or_end(host_env->task_allocator, length + 1, kHostAllocZeroed));
    dest->capacity = length + 1;
  } else {
    // The whole capacity is blanked so that nothing of a longer earlier text stays behind a
    // shorter one.
    std::memset(dest->chars, ' ', static_cast<size_t>(dest->capacity));
  }
  if (length > 0) std::memcpy(dest->chars, text, static_cast<size_t>(length));
  dest->chars[length] = '\0';
  dest->length = length;
}

// The statement label and the long label of the current statement record.
void take_statement_labels(RestrictEquation* eq) {
  // Without a current record, a label slot or a given label, the equation's labels stay untouched.
  const StmtRecord* record = proc_task_record()->current;
  if (!record || record->slot_count <= kLabelSlot || !record->slots) return;
  const OptionSlot& slot = record->slots[kLabelSlot];
  if (!slot.given) return;
  // The short label is a fixed field of 8 bytes; trailing blanks and NULs are dropped, so "AB"
  // followed by six blanks has length 2.
  int64_t short_length = 8;
  while (short_length > 0 && (slot.value.label[short_length - 1] == ' ' || slot.value.label[short_length - 1] == '\0'))
    --short_length;
  const auto* block = static_cast<const uint8_t*>(slot.elements);
  uint16_t long_length = 0;
  // The element block starts with a two-byte length and the text follows at offset 2; without a
  // block the long label is empty.
  if (block) std::memcpy(&long_length, block, sizeof long_length);
  const char* long_text = block ? reinterpret_cast<const char*>(block + 2) : "";
  text_set(&eq->long_label, long_text, long_length);
  // A blank short label is replaced by the long text, so the statement is still named when only
  // that was given.
  if (short_length > 0) text_set(&eq->stmt_label, slot.value.label, short_length);
  else text_set(&eq->stmt_label, long_text, long_length);
}

RestrictTerm* new_term(RestrictState* state) {
  return static_cast<RestrictTerm*>(restrict_block(state, sizeof(RestrictTerm), kHostAllocRecordCleared));
}

// The entry past the count, the array grown when it has no room for it.
RestrictEquation* next_equation(RestrictState* state, RestrictEquation** array, int32_t count, int32_t* capacity) {
  // Growing may move the array, so pointers to entries taken before this call must be fetched
  // again.
  if (count >= *capacity)
    *array = static_cast<RestrictEquation*>(
        restrict_grow(state, *array, capacity, kRestrictArrayFirst, sizeof(RestrictEquation)));
  return &(*array)[count];
}

// This and the two look-ups below give null when there is no array or its last entry is finished,
// as with 4 counted of capacity 4. The actions then do nothing instead of writing past the end.
RestrictEquation* current_restriction(RestrictState* state) {
  return state->restrictions && state->restrict_count < state->restrict_capacity
             ? &state->restrictions[state->restrict_count]
             : nullptr;
}
RestrictEquation* current_test(RestrictState* state) {
  return state->tests && state->test_count < state->test_capacity ? &state->tests[state->test_count] : nullptr;
}
BoundSpec* current_bound(RestrictState* state) {
  return state->bounds && state->bound_count < state->bound_capacity ? &state->bounds[state->bound_count] : nullptr;
}

RestrictEquation* last_in_chain(RestrictEquation* eq) {
  while (eq->next) eq = eq->next;
  return eq;
}

RestrictEquation* chain_equation(RestrictState* state, RestrictEquation* test) {
  // Later equations of a test live in blocks of their own; only the head sits in the array, so
  // growing the array leaves the links between them valid.
  auto* eq = static_cast<RestrictEquation*>(restrict_block(state, sizeof(RestrictEquation), kHostAllocRecordCleared));
  last_in_chain(test)->next = eq;
  return eq;
}

BoundSpec* begin_bound(RestrictState* state) {
  if (state->bound_count >= state->bound_capacity)
    state->bounds = static_cast<BoundSpec*>(
        restrict_grow(state, state->bounds, &state->bound_capacity, kRestrictArrayFirst, sizeof(BoundSpec)));
  BoundSpec* bound = &state->bounds[state->bound_count];
  // Marked explicitly because 0 is a real relation code, and action_end must be able to tell a
  // bound that got no relation.
  bound->relation = kRelationNone;
  return bound;
}

void store_factor(RestrictState* state, RestrictSymbol* symbol) {
  RestrictTerm* term = state->current_term;
  if (!term) return;
  // A term has room for two factors, filled in the order they are read; a further one is not
  // stored.
  if (!term->first) term->first = symbol;
  else if (!term->second) term->second = symbol;
}

// A number token as a kind-0 symbol with a fresh value cell.
RestrictSymbol* number_symbol(RestrictState* state, ParseToken* token) {
  // The number is read into a new cell, which the row code later prefers to the symbol's value
  // field.
  auto* cell = static_cast<double*>(restrict_block(state, sizeof(double), kHostAllocRecordCleared));
  host_token_number(token, cell);
  RestrictSymbol* symbol = proc_restrict_symbol_get(state, token);
  symbol->kind = kSymbolNumber;
  symbol->value_cell = cell;
  return symbol;
}

BoundSide* current_side(RestrictState* state) {
  BoundSpec* bound = current_bound(state);
  if (!bound) return nullptr;
  // The side is 1 from the start of a bound until its relation is read, then 0, so symbols go left
  // first and then right.
  return state->bound_side ? &bound->left : &bound->right;
}

// The right side "0" of a restriction written without one: one number
// symbol, kept outside the hash table and shared by every such restriction.
RestrictSymbol* zero_symbol(RestrictState* state) {
  if (!state->zero_symbol) {
    auto* symbol = static_cast<RestrictSymbol*>(restrict_block(state, sizeof(RestrictSymbol), kHostAllocCleared));
    // The cleared cell is the number 0 itself; nothing needs to be stored in it.
    auto* cell = static_cast<double*>(restrict_block(state, sizeof(double), kHostAllocRecordCleared));
    auto* chars = static_cast<char*>(restrict_block(state, 2, kHostAllocCleared));
    chars[0] = '0';
    symbol->name = TextBuffer{2, 1, chars};
    symbol->value_cell = cell;
    symbol->value = missing_value();
    symbol->kind = kSymbolNumber;
    state->zero_symbol = symbol;
  }
  return state->zero_symbol;
}

void action_begin(RestrictState* state, int32_t sub) {
  // Cleared so that a factor or sign arriving before a side is opened is dropped, not added to the
  // previous statement's last term.
  state->current_term = nullptr;
  if (sub == 1) {
    // The entry is prepared but not counted; action_end does that once it is complete.
    RestrictEquation* eq =
        next_equation(state, &state->restrictions, state->restrict_count, &state->restrict_capacity);
    take_statement_labels(eq);
  } else if (sub == 2) {
    RestrictEquation* eq = next_equation(state, &state->tests, state->test_count, &state->test_capacity);
    take_statement_labels(eq);
  } else if (sub == 3) {
    state->bound_side = 1;
    begin_bound(state);
  }
}

// Opens the sides of restrictions (0 left, 1 right) and tests (2 left, 3 right), and takes test
// kinds and labels. Opening a side makes its first empty term the current one, which the factor
// and operator actions then fill.
void action_side(RestrictState* state, ParseToken* token, int32_t sub, int32_t arg) {
  RestrictEquation* restriction = current_restriction(state);
  RestrictEquation* test = current_test(state);
  switch (sub) {
    case 0:
    case 1: {
      if (!restriction) return;
      RestrictTerm* term = new_term(state);
      (sub == 0 ? restriction->left : restriction->right) = term;
      state->current_term = term;
      return;
    }
    case 2: {
      if (!test) return;
      // A left side that is already there means a further equation of the same test, so it goes to
      // the end of the chain.
      RestrictEquation* eq = test->left ? chain_equation(state, test) : test;
      eq->left = new_term(state);
      state->current_term = eq->left;
      return;
    }
    case 3: {
      if (!test) return;
      RestrictEquation* eq = last_in_chain(test);
      // A second relation in one equation splits it: a = b = c becomes a = b and b = c, where both
      // equations point at the same term list for b.
      if (eq->right) {
        RestrictTerm* previous = eq->right;
        eq = chain_equation(state, test);
        eq->left = previous;
      }
      eq->right = new_term(state);
      state->current_term = eq->right;
      return;
    }
    case 4:
      // Kinds are numbered from the high bit: 0 sets 0x80 and 7 sets 0x01. Numbers outside 0 to 7
      // are ignored.
      if (test && arg >= 0 && arg < 8) test->test_kinds |= static_cast<uint8_t>(0x80 >> arg);
      return;
    case 5:
      if (!test) return;
      // The labels belong to the head of the chain, not to the equation being read.
      text_set(&test->row_label, token->text, token->length);
      text_set(&test->eq_label, token->text, token->length);
      return;
    case 6:
      if (restriction) text_set(&restriction->eq_label, token->text, token->length);
      return;
    default:
      return;
  }
}

void action_operator(RestrictState* state, int32_t sub) {
  if (sub == 0 || sub == 1) {
    RestrictTerm* term = state->current_term;
    if (!term) return;
    // A filled term is closed and a new one linked behind it; an empty one is kept, so a leading
    // sign makes no extra term. In a - b the minus lands on the new term for b, in -a on the first
    // term.
    if (term->first) {
      RestrictTerm* next = new_term(state);
      term->next = next;
      state->current_term = term = next;
    }
    // Toggled, not set, so two minus signs in a row cancel.
    if (sub == 1) term->sign = term->sign ? 0 : 1;
  } else if (sub >= 3 && sub <= 7) {
    RestrictEquation* eq = current_restriction(state);
    if (!eq) return;
    // 1 <= a <= 5 is stored as 1 <= a and a <= 5, the two sharing the term list of a.
    if (eq->right) {
      // A chained relation: the restriction so far is finished and the next
      // one starts from its right side, with the same labels.
      RestrictEquation done = *eq;
      ++state->restrict_count;
      // This may move the array, which is why the labels and the right side are taken from the
      // copy and not through the old pointer.
      eq = next_equation(state, &state->restrictions, state->restrict_count, &state->restrict_capacity);
      eq->stmt_label = done.stmt_label;
      eq->eq_label = done.eq_label;
      eq->long_label = done.long_label;
      eq->left = done.right;
    }
    // Operators 3 to 7 map to relation codes 0 to 4.
    eq->relation = sub - 3;
  } else if (sub >= 8 && sub <= 11) {
    // There is no equality among these, which is why the row build counts bounds as inequality
    // rows only.
    static constexpr int32_t kBoundRelation[] = {kRelationGe, kRelationLe, kRelationGt, kRelationLt};
    BoundSpec* bound = current_bound(state);
    if (!bound) return;
    // A side of 0 means this bound already has a relation: 0 < a b < 1 gives one bound with a and
    // b on the right, then a second with a and b on the left and 1 on the right.
    if (state->bound_side == 0) {
      // A chained bound: the next one starts from this one's right side.
      ++state->bound_count;
      bound = begin_bound(state);
      const BoundSpec* previous = &state->bounds[state->bound_count - 1];  // after any move of the array
      for (int32_t i = 0; i < previous->right.count; ++i)
        restrict_side_append(state, &bound->left, previous->right.symbols[i]);
    }
    // Only now do symbols go to the right side; before this point the chained copy has filled the
    // left.
    state->bound_side = 0;
    bound->relation = kBoundRelation[sub - 8];
  }
}

void action_number(RestrictState* state, ParseToken* token, int32_t sub) {
  if (sub == 4) {
    store_factor(state, number_symbol(state, token));
  } else if (sub == 5) {
    BoundSide* side = current_side(state);
    if (side) restrict_side_append(state, side, number_symbol(state, token));
  }
}

void action_end(RestrictState* state, int32_t sub) {
  if (sub == 1) {
    RestrictEquation* eq = current_restriction(state);
    if (!eq) return;
    // A restriction written as a + b alone gets 0 as its right side, so the finished record has
    // one even when none was written.
    if (!eq->right) {
      eq->right = new_term(state);
      eq->right->first = zero_symbol(state);
    }
    ++state->restrict_count;
  } else if (sub == 2) {
    // A test's absent right side stays null; the row code walks it as an empty list, which amounts
    // to 0.
    if (current_test(state)) ++state->test_count;
  } else if (sub == 3) {
    BoundSpec* bound = current_bound(state);
    if (!bound) return;
    // A bound with no relation cannot become a row, so the step is ended here and not at the row
    // build.
    if (bound->relation == kRelationNone) {
      host_msg_issue(msg::bound_no_relation);
      host_step_end(kStepActionError, 0);
    }
    ++state->bound_count;
  }
}

}  // namespace

int32_t restrict_bound_range(RestrictState* state, BoundSide* side, ParseToken* token);

// Entry for the parser's actions: code picks the handler, arg1 its variant, and arg2 matters only
// for test kinds. The handlers depend on grammar order, since begin prepares the entry that the
// side, factor and operator actions fill and end counts.
int32_t proc_restrict_action(ParserRecord* parser, ParseToken* token, ActionRecord* action, void* extra) {
  ProcTaskRecord* task = proc_task_record();
  // After a parse error or during the parser's repair nothing is recorded, because the tokens may
  // not form a whole statement; codes meant for the chained handler are skipped as well.
  if (task->parse_errors != 0 || (parser && parser->repairing)) return 0;
  auto* state = static_cast<RestrictState*>(task->restrict_state);
  if (!state) return 0;
  int32_t sub = action->arg1;
  switch (action->code) {
    case 41: action_begin(state, sub); return 0;
    case 42: action_end(state, sub); return 0;
    case 43:
      if (sub == 1) store_factor(state, proc_restrict_symbol_get(state, token));
      return 0;
    case 44: action_number(state, token, sub); return 0;
    case 45: action_operator(state, sub); return 0;
    case 46: action_side(state, token, sub, action->arg2); return 0;
    case 47: {
      BoundSide* side = current_side(state);
      if (!side) return 0;
      // Variant 0 adds a single symbol to the open side, variant 1 hands over to the range routine
      // and passes on its result.
      if (sub == 0) restrict_side_append(state, side, proc_restrict_symbol_get(state, token));
      else if (sub == 1) return restrict_bound_range(state, side, token);
      return 0;
    }
    default:
      // Other codes go to the next handler when one is set, and its result is returned.
      return state->chained ? state->chained(parser, token, action, extra) : 0;
  }
}
