// Test aid --dump=restrict: the restrictions, tests and bounds as the
// parse left them, one line per record, in the listing.
#include <cstring>

#include "host/host_vectors.h"
#include "host/rt_text.h"
#include "proc/restrict/restrict_internal.h"
#include "proc/restrict/restrict_state.h"

namespace {

// Writes the parsed restrictions, tests and bounds to the listing when the dump named "restrict"
// is wanted. The entry function walks the three arrays of the state; for each record it makes a
// Line, whose constructor writes the head and whose members append the parts, and print sends the
// result out. A test gets a heading line and then a line for each equation of its chain. Records
// are numbered from 1, and the state is only read.
constexpr int32_t kLine = 1024;

// The base holds a pointer to this object's own buffer. A copied Line would still point into the
// buffer it was copied from, so lines are passed by reference.
struct Line : RestrictTextOut {
  char buffer[kLine] = {};

  // Starts with "KIND N" or "KIND N.M", then ": ".
  Line(const char* kind, int32_t n, int32_t m = 0) : RestrictTextOut{buffer, kLine} {
    put(kind);
    put(" ");
    number(n);
    // M of 0 stands for no second number: test 2 starts "test 2: ", its first equation "test 2.1:
    // ".
    if (m > 0) {
      put(".");
      number(m);
    }
    put(": ");
  }
  void number(int32_t n) {
    // Twelve bytes hold the longest value, "-2147483648" with 11 characters, and a NUL.
    char digits[12];
    put(digits, rt_int_to_text(n, digits));
  }
  void symbol(const RestrictSymbol* s) {
    if (s) put(s->name.chars, s->name.length);
    else put("?");
  }
  void terms(const RestrictTerm* term) {
    put("[");
    for (bool first = true; term; term = term->next, first = false) {
      if (!first) put(" ");
      // Here the first term shows its sign too, so a - b*c comes out as "[+a -b*c]".
      put(term->sign ? "-" : "+");
      symbol(term->first);
      if (term->second) {
        put("*");
        symbol(term->second);
      }
    }
    put("]");
  }
  void relation(int32_t r) {
    static constexpr const char* kText[] = {"=", "<=", ">=", "<", ">"};
    put(" ");
    // An unknown code prints as "?" and is not passed off as an equality, as the display text
    // does.
    put(r >= kRelationEq && r <= kRelationGt ? kText[r] : "?");
    put(" ");
  }
  // "[left] rel [right]", noting a left side that is the previous
  // equation's right side.
  void equation(const RestrictEquation& eq, const RestrictTerm* previous_right) {
    terms(eq.left);
    relation(eq.relation);
    terms(eq.right);
    // Compares the list pointers, not the terms: two equal lists built separately are not reported
    // as shared.
    if (previous_right && eq.left == previous_right) put(" (left side shared)");
  }
  void label(const char* name, const TextBuffer& t) {
    put(" ");
    put(name);
    put("='");
    // A label that was never set prints as empty quotes.
    if (t.chars) put(t.chars, t.length);
    put("'");
  }
  void side(const BoundSide& s) {
    put("{");
    for (int32_t i = 0; i < s.count; ++i) {
      if (i) put(" ");
      symbol(s.symbols[i]);
    }
    put("}");
  }
};

void print(const Line& line) { host_print_line("%s", line.buffer); }

}  // namespace

void proc_restrict_dump(const RestrictState* state) {
  if (host_dump_wanted("restrict") == 0 || !state) return;
  host_print_line("restrict: restrict_count=%d test_count=%d bound_count=%d symbol_count=%d", state->restrict_count,
                  state->test_count, state->bound_count, state->symbol_count);
  for (int32_t i = 0; i < state->restrict_count; ++i) {
    const RestrictEquation& eq = state->restrictions[i];
    Line line("restriction", i + 1);
    // The first restriction has no predecessor, so null is passed and no sharing is noted.
    line.equation(eq, i > 0 ? state->restrictions[i - 1].right : nullptr);
    line.label("stmt_label", eq.stmt_label);
    line.label("long_label", eq.long_label);
    line.label("eq_label", eq.eq_label);
    print(line);
  }
  for (int32_t i = 0; i < state->test_count; ++i) {
    const RestrictEquation& test = state->tests[i];
    int32_t equations = 0;
    // The chain is walked once just to count it, because the heading is printed before the
    // equations.
    for (const RestrictEquation* eq = &test; eq; eq = eq->next) ++equations;
    Line line("test", i + 1);
    char counts[64];
    host_snprintf(counts, sizeof counts, "equations=%d test_kinds=0x%02x", equations, int32_t{test.test_kinds});
    line.put(counts);
    line.label("stmt_label", test.stmt_label);
    line.label("long_label", test.long_label);
    line.label("eq_label", test.eq_label);
    line.label("row_label", test.row_label);
    print(line);
    int32_t n = 0;
    const RestrictTerm* previous_right = nullptr;
    for (const RestrictEquation* eq = &test; eq; eq = eq->next) {
      // N starts again for each test, so the third equation of test 2 is headed "test 2.3: ".
      Line e("test", i + 1, ++n);
      e.equation(*eq, previous_right);
      // Kept for the next round, where it is held against that equation's left side.
      previous_right = eq->right;
      print(e);
    }
  }
  for (int32_t i = 0; i < state->bound_count; ++i) {
    const BoundSpec& bound = state->bounds[i];
    Line line("bound", i + 1);
    line.side(bound.left);
    line.relation(bound.relation);
    line.side(bound.right);
    print(line);
  }
}
