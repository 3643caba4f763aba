// Statement records as text (see stmt_dump.h). Numbers in shortest
// round-trip form, variable lists by name, data sets by the name written.
#include "parse/stmt_dump.h"

#include <cstring>
#include <sstream>

#include "msg/catalogue.h"
#include "parse/parser.h"
#include "parse/stmt_data_sets.h"

// Walks the chain of records from the root and writes one STMT line for each, followed by a line
// for every slot that was given. Scalars, labels, texts and names are read through the slot
// itself, while the elements of a list come from the arena, which knows their type and the
// variables' names. Without an arena such a list is shown as empty braces.
std::string dump_statements(const ProcTaskRecord* task, const StmtArena* arena) {
  std::ostringstream out;
  for (const StmtRecord* r = task->root; r; r = r->next) {
    // The keyword field is padded with blanks and not terminated, so all 32 characters are read
    // and the padding is removed.
    std::string kw(r->keyword, 32);
    while (!kw.empty() && kw.back() == ' ') kw.pop_back();
    out << "STMT " << kw << " bits";
    bool any = false;
    for (int b = 0; b < 8 * static_cast<int>(sizeof r->bits); ++b)
      if (stmt_bit(r, b)) out << ' ' << b, any = true;
    // A dash stands for no switch set, so the line never ends in a bare word.
    if (!any) out << " -";
    out << '\n';
    for (int s = 0; s < r->slot_count; ++s) {
      const OptionSlot& o = r->slots[s];
      if (!o.given) continue;
      out << "  slot " << s << " given " << int(o.given) << ' ';
      const StmtArena::SlotList* l = nullptr;
      if (arena) {
        // Uses find because the arena is const and a dump must not create entries for slots that
        // have no list.
        auto it = arena->lists.find({r, s});
        if (it != arena->lists.end()) l = &it->second;
      }
      switch (o.kind) {
        case kOptionNumber: out << "number " << format_double(o.value.number); break;
        case kOptionLabel: {
          // The block starts with a 2-byte length, copied out with memcpy so that its alignment
          // does not matter.
          uint16_t len;
          std::memcpy(&len, o.elements, 2);
          out << "label \"" << std::string(static_cast<const char*>(o.elements) + 2, len) << '"';
          break;
        }
        case kOptionText:
          out << "text \"" << std::string(static_cast<const char*>(o.elements), o.value.count) << '"';
          break;
        case kOptionDataSet: {
          out << "data set " << statement_data_set_text(o.value.handle);
          break;
        }
        case kOptionNames: {
          out << "names {";
          int i = 0;
          // Follows the chain of blocks to its end instead of using the slot's count. The first
          // byte of names is the length and the characters start at the second.
          for (const NameBlock* b = static_cast<const NameBlock*>(o.elements); b; b = b->next, ++i)
            out << (i ? "," : "") << std::string(reinterpret_cast<const char*>(b->names + 1), b->names[0]);
          out << '}';
          break;
        }
        default: {
          out << "list {";
          // Variable lists have both names and numbers, so names are tried first; otherwise they
          // would appear as bare positions.
          if (l && !l->var_names.empty()) {
            for (size_t i = 0; i < l->var_names.size(); ++i) out << (i ? "," : "") << l->var_names[i];
          } else if (l && !l->numbers.empty()) {
            for (size_t i = 0; i < l->numbers.size(); ++i) out << (i ? "," : "") << format_double(l->numbers[i]);
          } else if (l) {
            for (size_t i = 0; i < l->ints.size(); ++i) out << (i ? "," : "") << l->ints[i];
          }
          out << '}';
          break;
        }
      }
      out << '\n';
    }
  }
  return out.str();
}
