// rt_add_typed_column: one column of a result table from a type letter.
// The letter fixes the column type, width, format and character length;
// every column also carries its name, label and value cell.
#include "host/host_messages.h"
#include "host/host_vectors.h"

namespace {

struct LetterColumn {
  char letter;
  int32_t col_type;
  int32_t width;     // 0: no width item
  int32_t format;    // -1: no format item
  int32_t char_len;  // 0: no character-length item
  bool pvalue;       // the format name "PVALUE"
};

constexpr LetterColumn kLetters[] = {
    {'c', hostcol_chars, 0, -1, -32, false},  {'t', hostcol_chars, 0, -1, -32, false},
    {'l', hostcol_chars, 0, -1, -256, false}, {'p', hostcol_double, 0, -1, -32, true},
    {'d', hostcol_int, 3, 0, 0, false},       {'i', hostcol_int, 6, 0, 0, false},
    {'g', hostcol_double, 12, 89, 0, false},  {'n', hostcol_double, 8, 89, 0, false},
    {'s', hostcol_double, 5, 2, 0, false},    {'L', hostcol_int2, 6, 0, 0, false},
};

}  // namespace

int32_t rt_add_typed_column(HostObject* table, HostString* label, const char* name, const char* type_letter,
                            void* cell) {
  const LetterColumn* spec = nullptr;
  for (const LetterColumn& l : kLetters)
    if (l.letter == type_letter[0]) spec = &l;
  if (spec == nullptr) return 1;

  HostAttr items[8];
  int32_t n = 0;
  items[n++] = host_attr_int(hosta_col_type, spec->col_type);
  if (spec->char_len != 0) items[n++] = host_attr_int(hosta_char_len, spec->char_len);
  if (spec->width != 0) items[n++] = host_attr_int(hosta_width, spec->width);
  if (spec->format >= 0) items[n++] = host_attr_int(hosta_format, spec->format);
  if (spec->pvalue) items[n++] = host_attr_string(hosta_format_name, host_str_from_text("PVALUE", -1));
  items[n++] = host_attr_string(hosta_name, host_str_from_text(name, -1));
  items[n++] = host_attr_string(hosta_label, label);
  items[n++] = host_attr_cell(hosta_cell, cell);

  int32_t status = rt_send_message(table, nullptr, hostm_column_add, n, items);
  if (status < 0) {
    host_status_print(nullptr, status);
    return 1;
  }
  return 0;
}
