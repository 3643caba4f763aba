// Display of script characters in messages (see char_display.h).
#include "parse/char_display.h"

#include <cstdio>

// Bytes are sorted into printable ASCII, whole UTF-8 characters and bytes shown in hex.
// display_text steps by the length display_char reports, which is at least 1, so the loop ends on
// broken input too.
size_t utf8_char_length(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = b(at);
  // C0 and C1 could only start overlong forms, and F5 and above lie past U+10FFFF, so they count
  // as no lead byte.
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || at + n > text.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((b(at + i) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  unsigned char c1 = b(at + 1);
  // For example, ED A0 80 would be the surrogate U+D800, so it gives 0.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
    return 0;
  return n;
}

std::string display_char(std::string_view text, size_t at, size_t* length) {
  if (length) *length = 1;
  if (at >= text.size()) return "";
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
  if (size_t n = utf8_char_length(text, at)) {
    if (length) *length = n;
    return std::string(text.substr(at, n));
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", c);
  return buf;
}

std::string display_text(std::string_view text) {
  std::string out;
  for (size_t at = 0, n = 1; at < text.size(); at += n) out += display_char(text, at, &n);
  return out;
}
