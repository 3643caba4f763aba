// The text of a message that names the values one list has and another
// lacks: "label v1 v2; label2 v3", cut at its capacity.
#pragma once

#include <cstdint>

struct MdlValueText {
  static constexpr int32_t kCapacity = 400;
  char text[kCapacity];
  int32_t length = 0;
};

// Appends label and the values of from[0..from_count) that in[0..in_count)
// lacks, "; " before it when the text has a group already; nothing when
// none is missing.
void mdl_value_text_missing(MdlValueText& t, const char* label, const int32_t* from, int32_t from_count,
                            const int32_t* in, int32_t in_count);
// Appends " value".
void mdl_value_text_int(MdlValueText& t, int32_t value);
