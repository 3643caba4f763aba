// Helpers of the parameter names, also used by the nested-logit names.
#pragma once
#include <cstdint>

struct TextBuffer;

// Writes the decimal text of n at position pos of the 32-character name (no
// terminator) and returns the name's length without trailing blanks.
int32_t mdl_name_put_int(int32_t n, char name[32], int32_t pos);

// Sets the text, growing it from the task allocator (at least 32 characters
// at creation) when it does not fit; the rest of the capacity is blanks.
void mdl_text_set(TextBuffer* text, const char* chars, int32_t length);
