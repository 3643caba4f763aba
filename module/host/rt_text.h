// Text and name helpers: the growable blank-padded TextBuffer, case-blind
// name comparison, upper-casing, integer formatting and parsing, piecewise
// concatenation, searches, unquoting, trimming and catalogue texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// Blank-padded text without terminator: the first length bytes are the text,
// the rest of the capacity blanks. Blocks come from the task allocator.
struct TextBuffer {
  int64_t capacity;
  int64_t length;
  char* chars;
};
static_assert(sizeof(TextBuffer) == 24);
static_assert(offsetof(TextBuffer, length) == 8);
static_assert(offsetof(TextBuffer, chars) == 16);

// One piece of rt_concat_pieces.
struct TextPiece {
  const char* text;
  int32_t length;
};

void rt_text_assign(const TextBuffer* source, TextBuffer* dest);
int32_t rt_compare_names(const char* a, int32_t a_len, const char* b, int32_t b_len, int32_t collating);
void rt_upcase_in_place(char* text, int32_t length);
int64_t rt_str_length(const char* text);
int32_t rt_mem_all_char(int32_t value, const void* bytes, int32_t count);
int32_t rt_int_to_text(int32_t value, char* buffer);
int32_t rt_int_to_zero_padded(int32_t value, char* buffer, int32_t width);
int32_t rt_concat_pieces(char* buffer, int32_t capacity_code, int32_t separator, std::span<const TextPiece> pieces);
int32_t rt_parse_int(const char* text, int32_t length, int32_t signs_accepted, int32_t* used, int32_t* value);
int32_t rt_mem_find_char(const void* bytes, int32_t count, int32_t value);
int32_t rt_mem_find_text(const void* bytes, int32_t count, const char* needle, int32_t needle_len);
int32_t rt_unquote(char* text, int32_t length);
int64_t rt_trimmed_length(const char* text, int64_t length);
void rt_ordinal_suffix(int32_t n, char* out);
int32_t rt_message_text(int32_t terminate, char* buffer, int32_t message, int32_t capacity);
