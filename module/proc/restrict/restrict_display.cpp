// Display texts of restrictions, test chains and rows: " a - 2 * b  =  0 ",
// cut at 256 bytes.
#include <cstring>

#include "host/host_vectors.h"
#include "proc/restrict/restrict_internal.h"
#include "proc/restrict/restrict_state.h"

namespace {

// Builds the display text of one row, or of a whole chain, in a buffer the caller owns. The entry
// function clears the buffer and walks the rows; each row writes its left side, its relation and
// its right side through TextOut. TextOut only turns terms and symbols into pieces; its base
// appends them and cuts at the capacity, so a long text loses its tail and still ends in NUL.
struct TextOut : RestrictTextOut {
  // " NAME ": exactly the name's bytes.
  void name(const RestrictSymbol* s) {
    put(" ");
    put(s->name.chars, s->name.length);
    put(" ");
  }
  void number(const RestrictSymbol* s) {
    char field[48];
    // A symbol with a value cell shows what the cell holds at this moment, not the value stored in
    // the symbol.
    int32_t n = host_snprintf(field, sizeof field, " %g ", s->value_cell ? *s->value_cell : s->value);
    put(field, n < 0 ? 0 : n);
  }
  void factor(const RestrictSymbol* s) {
    if (s->kind == kSymbolNumber) number(s);
    else name(s);
  }
  void side(const RestrictTerm* term) {
    for (bool first = true; term; term = term->next, first = false) {
      // A plus is written only between terms: a positive a followed by a negative b gives " a - b
      // ", with the blanks coming from the factors.
      if (term->sign) put("-");
      else if (!first) put("+");
      // A term without a first factor leaves just its sign in the text.
      if (!term->first) continue;
      factor(term->first);
      if (term->second) {
        put("*");
        factor(term->second);
      }
    }
  }
};

// Indexed by the relation code, so the order here must stay that of the codes.
constexpr const char* kRelationText[] = {" = ", " <= ", " >= ", " < ", " > "};

}  // namespace

void proc_restrict_display_text(const RestrictEquation* row, bool chain, char* text) {
  std::memset(text, 0, kDisplayTextSize);
  TextOut out{{text, kDisplayTextSize}};
  // Without CHAIN the walk ends after the first row, even if that row has successors.
  for (const RestrictEquation* eq = row; eq; eq = chain ? eq->next : nullptr) {
    if (eq != row) out.put(", ");
    out.side(eq->left);
    // A code outside the known range falls back to kRelationEq, which keeps the index inside the
    // table.
    int32_t relation = eq->relation >= kRelationEq && eq->relation <= kRelationGt ? eq->relation : kRelationEq;
    out.put(kRelationText[relation]);
    // A row without right-side terms is compared with zero, and the text says so.
    if (eq->right) out.side(eq->right);
    else out.put(" 0 ");
  }
}
