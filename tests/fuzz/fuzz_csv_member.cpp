// Fuzzing entry for CSV members (see fuzz_entries.h).
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/csv.h"
#include "fuzz_entries.h"

int fuzz_csv_member(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // The length is given because a bare literal would be measured up to its first NUL, giving an
  // empty needle that matches at 0.
  size_t split = all.find(std::string_view("\0\0", 2));
  std::string_view text = all.substr(0, split);
  // For "a\n1\n", two NULs and "{}", split is 4 and the sidecar starts at byte 6. Without the
  // separator the whole input is CSV text.
  std::string_view sidecar = split == std::string_view::npos ? std::string_view() : all.substr(split + 2);
  Table t;
  CsvReadInfo info;
  DataError err;
  if (!parse_csv_member(text, "f.csv", sidecar, "f.meta.json", t, info, err)) {
    if (err.reason.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  // What was read writes out and reads back unchanged.
  std::string csv = csv_text(t, nullptr), side = sidecar_text(t);
  Table back;
  if (!parse_csv_member(csv, "g.csv", side, "g.meta.json", back, info, err)) std::abort();
  // The variable counts must agree before the loop below indexes both schemas with one i.
  if (back.bytes != t.bytes || back.count() != t.count() || back.schema.vars.size() != t.schema.vars.size())
    std::abort();
  for (size_t i = 0; i < t.schema.vars.size(); ++i) {
    const Variable& a = t.schema.vars[i];
    const Variable& b = back.schema.vars[i];
    if (a.name != b.name || a.kind != b.kind || a.length != b.length || a.label != b.label || a.format != b.format)
      std::abort();
  }
  return 0;
}
