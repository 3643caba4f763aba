// Numbered ranges such as x1-x5: the names between the two ends, made from
// the ends' common prefix and the numbers between theirs.
#include <cctype>
#include <cstring>

#include "abi/host_types.h"
#include "core/proc_context.h"
#include "host/rt_text.h"
#include "proc/stmt/stmt_state.h"

namespace {

bool same_char(char a, char b) {
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number after the prefix; false unless the whole rest is digits that
// rt_parse_int reads.
bool read_number(const char* rest, int32_t length, int32_t* value) {
  if (length < 1) return false;
  int32_t used = 0;
  return rt_parse_int(rest, length, 0, &used, value) == 0 && used == length;
}

}  // namespace

int32_t proc_expand_numbered_range(HostAllocator* allocator, const char* end, int32_t end_length,
                                   const char* start, int32_t start_length, char** names, int32_t* count) {
  *names = nullptr;
  *count = 0;
  int32_t prefix = 0;
  while (prefix < end_length && prefix < start_length && same_char(end[prefix], start[prefix]) &&
         !is_digit(end[prefix]))
    ++prefix;
  int32_t end_value = 0;
  int32_t start_value = 0;
  bool end_ok = read_number(end + prefix, end_length - prefix, &end_value);
  bool start_ok = read_number(start + prefix, start_length - prefix, &start_value);
  if (!end_ok && !start_ok) return -3;
  if (!end_ok) return -1;
  if (!start_ok) return -2;
  // The size is known before anything is allocated: a range such as
  // x1-x2000000000 is refused rather than attempted.
  int64_t total = static_cast<int64_t>(end_value) - start_value;
  if (total < 0) total = -total;
  if (total > kRangeMostNames) return -4;
  auto* block = static_cast<char*>(proc_alloc_or_end(allocator, (total + 1) * kRangeNameWidth, kHostAllocCleared));
  if (!block) return -3;
  int32_t step = end_value < start_value ? -1 : 1;
  int32_t value = start_value;
  char number[16];
  for (int64_t i = 0; i < total; ++i) {
    value += step;
    int32_t digits = rt_int_to_text(value, number);
    char* entry = block + i * kRangeNameWidth;
    int32_t length = prefix + digits;
    int32_t kept = length <= kStmtNameWidth ? length : kStmtNameWidth;
    std::memcpy(entry, start, static_cast<size_t>(prefix < kept ? prefix : kept));
    if (kept > prefix) std::memcpy(entry + prefix, number, static_cast<size_t>(kept - prefix));
    entry[kept] = '\0';
    // A name over 32 characters names no variable: it is kept cut, with the
    // entry's last byte marking the cut.
    if (length > kStmtNameWidth) entry[kStmtNameWidth] = kRangeNameCut;
  }
  *names = block;
  *count = static_cast<int32_t>(total);
  return 0;
}
