// Constraint rows: the restrictions, tests and bounds checked against the
// parameters marked in the symbol table and split into equality rows and
// inequality rows. Rows are copies of the records that share their term
// lists; every build takes new blocks and leaves earlier ones to the
// allocator.
#include <cstring>

#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/restrict/restrict_internal.h"
#include "proc/restrict/restrict_state.h"

namespace {

constexpr int32_t kRowLabelSize = 32;

int32_t name_length(const RestrictSymbol* s) { return static_cast<int32_t>(s->name.length); }

// Null counts as no plain name, so a term without a second factor passes the strict test.
bool is_plain_name(const RestrictSymbol* s) { return s && s->kind == kSymbolName; }

// False after message 720/70 or 720/71.
bool term_ok(const RestrictTerm* term, bool strict) {
  const RestrictSymbol* f = term->first;
  const RestrictSymbol* s = term->second;
  if (!f) return true;
  // Tested before the names and whatever strict says: a row holds one coefficient per parameter,
  // so a product of two parameters has no place in it.
  if (s && f->kind == kSymbolParameter && s->kind == kSymbolParameter) {
    host_msg_issue(msg::parameters_multiplied, name_length(f), f->name.chars, name_length(s), s->name.chars);
    return false;
  }
  if (is_plain_name(f)) {
    if (!strict) return true;
    host_msg_issue(msg::restrict_name_unknown, name_length(f), f->name.chars);
    return false;
  }
  if (is_plain_name(s) && strict) {
    host_msg_issue(msg::restrict_name_unknown, name_length(s), s->name.chars);
    return false;
  }
  return true;
}

// Right side first, then the left side, each in order.
bool equation_ok(const RestrictEquation* eq, bool strict) {
  for (const RestrictTerm* t = eq->right; t; t = t->next)
    if (!term_ok(t, strict)) return false;
  for (const RestrictTerm* t = eq->left; t; t = t->next)
    if (!term_ok(t, strict)) return false;
  return true;
}

// Bounds hold bare symbols and no products, so only unknown names can fail here, and only under
// strict.
bool bound_side_ok(const BoundSide& side, bool strict) {
  for (int32_t i = 0; i < side.count; ++i) {
    const RestrictSymbol* s = side.symbols[i];
    if (strict && is_plain_name(s)) {
      host_msg_issue(msg::bounds_name_unknown, name_length(s), s->name.chars);
      return false;
    }
  }
  return true;
}

// Row label "Restrict<i>" with i counted from 1, in a 32-byte block.
void set_row_label(RestrictState* state, RestrictEquation* eq, int32_t index) {
  // The block is new on every build; rows copied earlier keep pointing at their own label.
  auto* chars = static_cast<char*>(restrict_block(state, kRowLabelSize, kHostAllocRecordCleared));
  int32_t n = host_snprintf(chars, kRowLabelSize, "Restrict%d", index + 1);
  eq->row_label = TextBuffer{kRowLabelSize, n < 0 ? 0 : n, chars};
}

RestrictEquation* row_block(RestrictState* state, int64_t count) {
  // No rows means a null block, which is fine because the fill loops then have nothing to store.
  // The size is computed in 64 bits.
  if (count <= 0) return nullptr;
  return static_cast<RestrictEquation*>(restrict_block(state, count * int64_t{sizeof(RestrictEquation)}, kHostAllocRecordCleared));
}

int32_t fail(RestrictState* state) {
  state->rows_failed = 1;
  return 1;
}

}  // namespace

// Works in two passes: the first checks the records and counts rows, the second fills blocks of
// exactly that size, so both must sort relations and pair bounds alike. Returns 0, or 1 after a
// bad record. keep_going forgives bad tests only; a bad restriction or bound stops the build
// either way.
int32_t proc_constraint_rows_build(RestrictState* state, int32_t keep_going, int32_t strict) {
  state->eq_row_count = state->ineq_row_count = state->row_count = 0;
  int64_t ineq_count = 0;
  for (int32_t i = 0; i < state->restrict_count; ++i) {
    RestrictEquation* eq = &state->restrictions[i];
    if (eq->relation == kRelationEq) ++state->eq_row_count;
    else ++ineq_count;
    if (!equation_ok(eq, strict != 0)) return fail(state);
    set_row_label(state, eq, i);
  }

  // Only the longest test chain is reserved, not the sum: with 2 equality restrictions and tests
  // of 1 and 3 equations the equality block gets 2 + 3 = 5 rows.
  int32_t longest_chain = 0;
  for (int32_t i = 0; i < state->test_count; ++i) {
    RestrictEquation* test = &state->tests[i];
    test->restriction_count = 0;
    // A test that chose none of these three kinds gets the Wald kind added.
    if ((test->test_kinds & (kTestLr | kTestLm | kTestF)) == 0) test->test_kinds |= kTestWald;
    int32_t length = 0;
    bool checking = true;  // up to the first bad equation, which marks the test
    for (const RestrictEquation* eq = test; eq; eq = eq->next) {
      // Counting goes on past a bad equation, so restriction_count covers the whole chain even for
      // a failed test that is kept.
      ++length;
      if (checking && !equation_ok(eq, strict != 0)) {
        test->failed = 1;
        checking = false;
        if (!keep_going) return fail(state);
      }
    }
    test->restriction_count = length;
    if (length > longest_chain) longest_chain = length;
    proc_restrict_display_text(test, true, test->display_text);
  }

  for (int32_t i = 0; i < state->bound_count; ++i) {
    const BoundSpec& bound = state->bounds[i];
    if (!bound_side_ok(bound.left, strict != 0) || !bound_side_ok(bound.right, strict != 0)) return fail(state);
    // Each left symbol is paired with each right one: 2 on the left and 3 on the right make 6
    // rows, and an empty side makes none.
    ineq_count += int64_t{bound.left.count} * bound.right.count;
  }
  // The sum is tested in 64 bits before the counts are narrowed to 32; bound products could
  // otherwise wrap and leave the blocks too small.
  if (ineq_count + state->eq_row_count + longest_chain > INT32_MAX) {
    host_msg_issue(msg::no_memory, (ineq_count + state->eq_row_count + longest_chain) * int64_t{sizeof(int32_t)});
    host_step_end(kStepNoMemory, 0);
  }
  state->ineq_row_count = static_cast<int32_t>(ineq_count);

  // The equality block has room for a test's equations, which a
  // restricted fit adds after the restrictions, also without restrictions.
  state->eq_row_capacity = state->eq_row_count + longest_chain;
  state->ineq_rows = row_block(state, state->ineq_row_count);
  state->eq_rows = row_block(state, state->eq_row_capacity);
  // Counts real rows only; the room kept for a test's equations is left out.
  state->row_count = state->eq_row_count + state->ineq_row_count;

  int32_t eq_at = 0, ineq_at = 0;
  for (int32_t i = 0; i < state->restrict_count; ++i) {
    const RestrictEquation& eq = state->restrictions[i];
    RestrictEquation* row = eq.relation == kRelationEq ? &state->eq_rows[eq_at++] : &state->ineq_rows[ineq_at++];
    *row = eq;
    // Written after the copy, which would otherwise replace the row's text with that of the source
    // record.
    proc_restrict_display_text(row, false, row->display_text);
  }

  for (int32_t i = 0; i < state->bound_count; ++i) {
    const BoundSpec& bound = state->bounds[i];
    // One node per symbol is enough because rows share them: the 2 by 3 bound needs 5 nodes for
    // its 6 rows.
    int64_t nodes = int64_t{bound.left.count} + bound.right.count;
    if (nodes == 0) continue;
    auto* terms = static_cast<RestrictTerm*>(restrict_block(state, nodes * int64_t{sizeof(RestrictTerm)}, kHostAllocRecordCleared));
    RestrictTerm* right = terms;
    RestrictTerm* left = terms + bound.right.count;
    // Only the first factor is set. The cleared next and second make the node a complete list of
    // one plain symbol.
    for (int32_t j = 0; j < bound.right.count; ++j) right[j].first = bound.right.symbols[j];
    for (int32_t j = 0; j < bound.left.count; ++j) left[j].first = bound.left.symbols[j];
    for (int32_t l = 0; l < bound.left.count; ++l)
      for (int32_t r = 0; r < bound.right.count; ++r) {
        // ineq_at runs on from the restrictions, so bound rows follow their inequality rows.
        RestrictEquation* row = &state->ineq_rows[ineq_at++];
        row->left = &left[l];
        row->right = &right[r];
        row->relation = bound.relation;
        proc_restrict_display_text(row, false, row->display_text);
      }
  }
  return 0;
}

// Adds a row to coefficients c and constant k in the form c*p >= k, or c*p = k for an equality. It
// accumulates, so what c and k hold on entry counts. Less-than relations are negated: 2*a + 3 <= b
// + 7 adds -2 for a, +1 for b, and 3 - 7 = -4 to k. Strict and non-strict inequalities give the
// same numbers.
int32_t proc_constraint_row_add(double* c, double* k, const RestrictEquation* row, const RestrictState*) {
  const double relation_factor = row->relation == kRelationLe || row->relation == kRelationLt ? -1.0 : 1.0;
  // The cell goes before the plain value: the shared zero symbol has its 0 in the cell and a
  // missing value in the other field.
  auto value = [](const RestrictSymbol* s) { return s->value_cell ? *s->value_cell : s->value; };
  auto add_side = [&](const RestrictTerm* term, double side_factor) {
    for (; term; term = term->next) {
      const RestrictSymbol* f = term->first;
      const RestrictSymbol* s = term->second;
      if (!f) continue;
      // Three signs multiply: the term's own, the flip for less-than, and the move of the right
      // side to the left.
      double x = (term->sign ? -1.0 : 1.0) * relation_factor * side_factor;
      // A name that is no parameter (only possible without strict) adds
      // nothing; a product of two names is no linear term either.
      if (f->kind != kSymbolNumber) {
        if (f->kind != kSymbolParameter) continue;
        if (!s) c[f->param_index] += x;
        else if (s->kind == kSymbolNumber) c[f->param_index] += x * value(s);
      } else if (!s) {
        *k -= x * value(f);
      } else if (s->kind == kSymbolNumber) {
        *k -= x * value(f) * value(s);
      } else if (s->kind == kSymbolParameter) {
        // The mirrored order, number first: 2*a and a*2 add the same coefficient.
        c[s->param_index] += x * value(f);
      }
    }
  };
  add_side(row->left, 1.0);
  add_side(row->right, -1.0);
  return 0;
}
