// Value lists in message texts (mdl_value_text.h).
#include "model/mdl_value_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "host/rt_array.h"

namespace {

// Builds a message text of labelled value lists in a fixed buffer. mdl_value_text_missing compares
// two integer lists and sends the label and the values through mdl_value_text_item, which alone
// writes to the buffer and decides on the cut. With 3 and 5 missing under label A, then 7 under B,
// the text reads "A 3 5; B 7". No terminating null is written, so a reader must go by length.
constexpr char kCutMark[] = " ...";
constexpr int32_t kCutMarkLength = sizeof kCutMark - 1;
constexpr int32_t kLabelRoom = 64;  // a group's "; " and label, which are short texts of the callers

}  // namespace

void mdl_value_text_item(MdlValueText& t, const char* item, int32_t n) {
  if (t.cut || n <= 0) return;
  // An uncut text never grows past 396 bytes, so the four-byte mark fits whenever it is needed.
  if (t.length + n + kCutMarkLength > MdlValueText::kCapacity) {
    std::memcpy(t.text + t.length, kCutMark, kCutMarkLength);
    t.length += kCutMarkLength;
    t.cut = true;
    return;
  }
  std::memcpy(t.text + t.length, item, static_cast<size_t>(n));
  t.length += n;
}

void mdl_value_text_int(MdlValueText& t, int32_t value) {
  char number[16] = {' '};
  const auto r = std::to_chars(number + 1, number + sizeof number, value);
  mdl_value_text_item(t, number, static_cast<int32_t>(r.ptr - number));
}

void mdl_value_text_missing(MdlValueText& t, const char* label, const int32_t* from, int32_t from_count,
                            const int32_t* in, int32_t in_count) {
  bool first = true;
  for (int32_t i = 0; i < from_count; ++i) {
    // A value that stands twice in from and is absent from in is listed twice.
    if (rt_count_equal(in, in_count, &from[i], kElemInt32B) != 0) continue;
    if (first) {
      // "; " and the label are one item, so that a cut never leaves "; ".
      char item[kLabelRoom];
      const int32_t gap = t.length > 0 ? 2 : 0;
      const int32_t n = std::min(static_cast<int32_t>(std::strlen(label)), kLabelRoom - gap);
      std::memcpy(item, "; ", static_cast<size_t>(gap));
      std::memcpy(item + gap, label, static_cast<size_t>(n));
      mdl_value_text_item(t, item, gap + n);
    }
    mdl_value_text_int(t, from[i]);
    first = false;
  }
}
