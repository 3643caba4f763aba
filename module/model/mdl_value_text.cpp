// Value lists in message texts (mdl_value_text.h).
#include "model/mdl_value_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "host/rt_array.h"

namespace {

void put(MdlValueText& t, const char* s, int32_t n) {
  n = std::min(n, MdlValueText::kCapacity - t.length);
  if (n <= 0) return;
  std::memcpy(t.text + t.length, s, static_cast<size_t>(n));
  t.length += n;
}

}  // namespace

void mdl_value_text_int(MdlValueText& t, int32_t value) {
  char number[16];
  const auto r = std::to_chars(number, number + sizeof number, value);
  put(t, " ", 1);
  put(t, number, static_cast<int32_t>(r.ptr - number));
}

void mdl_value_text_missing(MdlValueText& t, const char* label, const int32_t* from, int32_t from_count,
                            const int32_t* in, int32_t in_count) {
  bool first = true;
  for (int32_t i = 0; i < from_count; ++i) {
    if (rt_count_equal(in, in_count, &from[i], kElemInt32B) != 0) continue;
    if (first) {
      if (t.length > 0) put(t, "; ", 2);
      put(t, label, static_cast<int32_t>(std::strlen(label)));
    }
    mdl_value_text_int(t, from[i]);
    first = false;
  }
}
