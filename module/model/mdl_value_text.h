// The text of a message that names values: "label v1 v2; label2 v3". It
// takes whole items only; the first that does not fit ends it with " ...",
// so that a value cut short never reads as another value.
#pragma once

#include <cstdint>

struct MdlValueText {
  static constexpr int32_t kCapacity = 400;
  char text[kCapacity];
  int32_t length = 0;
  bool cut = false;  // an item did not fit; the text ends with the cut mark
};

// Appends the n bytes of item whole when they fit with room for the cut
// mark after them; else, once, the cut mark, and nothing after it.
void mdl_value_text_item(MdlValueText& t, const char* item, int32_t n);

// Appends label and the values of from[0..from_count) that in[0..in_count)
// lacks, "; " before it when the text has a group already; nothing when
// none is missing.
void mdl_value_text_missing(MdlValueText& t, const char* label, const int32_t* from, int32_t from_count,
                            const int32_t* in, int32_t in_count);
// Appends " value".
void mdl_value_text_int(MdlValueText& t, int32_t value);
