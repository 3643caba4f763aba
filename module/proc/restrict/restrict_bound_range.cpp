// A BOUNDS name range "b1-b3": the names from the start, the side's last
// symbol, to the end name of the token, each appended once.
#include <cstring>

#include "host/host_vectors.h"
#include "host/rt_text.h"
#include "host/step_codes.h"
#include "msg_names.h"
#include "proc/restrict/restrict_internal.h"
#include "proc/restrict/restrict_state.h"

namespace {

// More names than this make a range an error before anything is made.
constexpr int64_t kMaxRangeNames = 100000;

// Length of NAME without its trailing digits.
int32_t prefix_length(const char* name, int32_t length) {
  while (length > 0 && name[length - 1] >= '0' && name[length - 1] <= '9') --length;
  return length;
}

int32_t bad_range(const char* start, int32_t start_length, const char* end, int32_t end_length) {
  host_msg_issue(msg::bounds_range_invalid, start_length, start, end_length, end);
  return kStepActionError;
}

}  // namespace

int32_t restrict_bound_range(RestrictState* state, BoundSide* side, ParseToken* token) {
  if (side->count == 0) return 0;
  const RestrictSymbol* first = side->symbols[side->count - 1];
  const char* start = first->name.chars;
  auto start_length = static_cast<int32_t>(first->name.length);
  char end[kNameBufferSize + 1];
  int32_t end_length = proc_restrict_token_name(token, end);

  int32_t prefix = prefix_length(start, start_length);
  int32_t end_prefix = prefix_length(end, end_length);
  int32_t from = 0, to = 0;
  if (prefix != end_prefix || rt_compare_names(start, prefix, end, end_prefix, 0) != 0 ||
      host_text_to_int(start + prefix, start_length - prefix, 0, nullptr, &from) != 0 ||
      host_text_to_int(end + end_prefix, end_length - end_prefix, 0, nullptr, &to) != 0 || to < from ||
      int64_t{to} - from + 1 > kMaxRangeNames)
    return bad_range(start, start_length, end, end_length);

  // Exactly the prefix's bytes, then the number: a prefix is never padded
  // or cut by a field width.
  char name[kNameBufferSize + 16];
  std::memcpy(name, start, static_cast<size_t>(prefix));
  const int32_t held = side->count;
  for (int32_t n = from;; ++n) {
    int32_t digits = rt_int_to_text(n, name + prefix);
    int32_t symbols_before = state->symbol_count;
    RestrictSymbol* symbol = proc_restrict_symbol_find_or_add(state, name, prefix + digits);
    // A symbol just made cannot be on the side yet; names of the range
    // differ from each other, so only the names held before it are searched.
    BoundSide before{held, side->capacity, side->symbols};
    if (state->symbol_count != symbols_before || !restrict_side_holds(&before, symbol))
      restrict_side_append(state, side, symbol);
    if (n == to) break;
  }
  return 0;
}
