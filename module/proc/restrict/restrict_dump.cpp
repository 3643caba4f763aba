// Test aid --dump=restrict: the restrictions, tests and bounds as the
// parse left them, one line per record, in the listing.
#include <cstring>

#include "host/host_vectors.h"
#include "proc/restrict/restrict_state.h"

namespace {

constexpr int32_t kLine = 1024;

struct Line {
  char text[kLine];
  int32_t at = 0;

  void put(const char* piece, int64_t length) {
    int64_t room = kLine - 1 - at;
    if (length > room) length = room;
    if (length <= 0) return;
    std::memcpy(text + at, piece, static_cast<size_t>(length));
    at += static_cast<int32_t>(length);
    text[at] = '\0';
  }
  void put(const char* piece) { put(piece, static_cast<int64_t>(std::strlen(piece))); }
  void symbol(const RestrictSymbol* s) {
    if (s) put(s->name.chars, s->name.length);
    else put("?");
  }
  void terms(const RestrictTerm* term) {
    put("[");
    for (bool first = true; term; term = term->next, first = false) {
      if (!first) put(" ");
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
    put(r >= kRelationEq && r <= kRelationGt ? kText[r] : "?");
    put(" ");
  }
  void label(const char* name, const TextBuffer& t) {
    put(" ");
    put(name);
    put("='");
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

void print(const Line& line) { host_print_line("%s", line.text); }

}  // namespace

void proc_restrict_dump(const RestrictState* state) {
  if (host_dump_wanted("restrict") == 0 || !state) return;
  host_print_line("restrict: restrict_count=%d test_count=%d bound_count=%d symbol_count=%d", state->restrict_count,
                  state->test_count, state->bound_count, state->symbol_count);
  for (int32_t i = 0; i < state->restrict_count; ++i) {
    const RestrictEquation& eq = state->restrictions[i];
    Line line;
    host_snprintf(line.text, kLine, "restriction %d: ", i + 1);
    line.at = static_cast<int32_t>(std::strlen(line.text));
    line.terms(eq.left);
    line.relation(eq.relation);
    line.terms(eq.right);
    if (i > 0 && eq.left == state->restrictions[i - 1].right) line.put(" (left side shared)");
    line.label("stmt_label", eq.stmt_label);
    line.label("long_label", eq.long_label);
    line.label("eq_label", eq.eq_label);
    print(line);
  }
  for (int32_t i = 0; i < state->test_count; ++i) {
    const RestrictEquation& test = state->tests[i];
    int32_t equations = 0;
    for (const RestrictEquation* eq = &test; eq; eq = eq->next) ++equations;
    Line line;
    host_snprintf(line.text, kLine, "test %d: equations=%d test_kinds=0x%02x", i + 1, equations,
                  int32_t{test.test_kinds});
    line.at = static_cast<int32_t>(std::strlen(line.text));
    line.label("stmt_label", test.stmt_label);
    line.label("long_label", test.long_label);
    line.label("eq_label", test.eq_label);
    line.label("row_label", test.row_label);
    print(line);
    int32_t n = 0;
    for (const RestrictEquation* eq = &test; eq; eq = eq->next) {
      Line e;
      host_snprintf(e.text, kLine, "test %d.%d: ", i + 1, ++n);
      e.at = static_cast<int32_t>(std::strlen(e.text));
      e.terms(eq->left);
      e.relation(eq->relation);
      e.terms(eq->right);
      if (eq != &test) {
        const RestrictEquation* prev = &test;
        while (prev->next != eq) prev = prev->next;
        if (eq->left == prev->right) e.put(" (left side shared)");
      }
      print(e);
    }
  }
  for (int32_t i = 0; i < state->bound_count; ++i) {
    const BoundSpec& bound = state->bounds[i];
    Line line;
    host_snprintf(line.text, kLine, "bound %d: ", i + 1);
    line.at = static_cast<int32_t>(std::strlen(line.text));
    line.side(bound.left);
    line.relation(bound.relation);
    line.side(bound.right);
    print(line);
  }
}
