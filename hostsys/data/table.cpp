// Schema lookups and records of in-memory data sets (see table.h).
#include "data/table.h"

#include <cstring>

#include "abi/missing.h"

namespace {

// Keeps fixed-length records back to back, in memory until the next one would pass the spill
// limit, then in a SpillFile for good. Schema::add fixes the record length that append and count
// divide the bytes by, so the schema must be complete before the first record. Failures are kept
// rather than thrown, and failures() gathers them.
std::string_view trim_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = up(c);
  return out;
}

bool names_equal(std::string_view a, std::string_view b) {
  a = trim_right(a);
  b = trim_right(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (up(a[i]) != up(b[i])) return false;
  return true;
}

void Schema::add(Variable v) {
  // Fields are packed without padding: lengths 8, 3, 8 get offsets 0, 8, 11, so a double may be
  // unaligned.
  v.offset = record_length;
  record_length += v.length;
  vars.push_back(std::move(v));
}

int Schema::find(std::string_view name) const {
  for (size_t i = 0; i < vars.size(); ++i)
    if (names_equal(vars[i].name, name)) return static_cast<int>(i);
  return -1;
}

namespace {

// A table that may spill reserves its whole limit once it passes this many
// bytes, so that its growth never holds the old and the new copy at once.
constexpr size_t kReserveFrom = size_t{1} << 20;

}  // namespace

bool Table::append(const uint8_t* record) {
  if (schema.record_length == 0) {
    ++row_count_;
    return true;
  }
  const auto len = static_cast<size_t>(schema.record_length);
  if (spill) return spill->append(record, len);
  if (create_failure) return false;
  if (spill_limit > 0) {
    const auto limit = static_cast<size_t>(spill_limit);
    // Filling the limit exactly stays in memory: with limit 100 and records of 40, the third (120)
    // moves all to the file.
    if (bytes.size() + len > limit) {
      SpillFailure why{};
      if (spill_place) spill_dir = spill_place();
      spill = SpillFile::create(spill_dir, &why);
      if (!spill) {
        create_failure = why;
        return false;
      }
      if (!spill->append(bytes.data(), bytes.size())) return false;
      // The swap gives the memory back, and pointers from row() end here.
      RecordBytes().swap(bytes);
      return spill->append(record, len);
    }
    // Acts only when the record does not fit and twice the capacity passes kReserveFrom.
    if (bytes.size() + len > bytes.capacity() && bytes.capacity() * 2 > kReserveFrom) bytes.reserve(limit);
  }
  bytes.insert(bytes.end(), record, record + len);
  return true;
}

std::optional<SpillFailure> Table::failure() const {
  const std::vector<SpillFailure> all = failures();
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::vector<SpillFailure> Table::failures() const {
  std::vector<SpillFailure> all;
  if (create_failure) all.push_back(*create_failure);
  if (spill && spill->write_failure()) all.push_back(*spill->write_failure());
  if (spill && spill->read_failure()) all.push_back(*spill->read_failure());
  return all;
}

std::vector<uint8_t> empty_record(const Schema& schema) {
  // Blanks are the empty value of character fields, so only numeric ones are overwritten below.
  std::vector<uint8_t> rec(static_cast<size_t>(schema.record_length), ' ');
  double m = missing_value();
  for (const Variable& v : schema.vars)
    if (v.kind == VarKind::Num) std::memcpy(rec.data() + v.offset, &m, 8);
  return rec;
}
