// How a message shows one character of a script: a printable ASCII
// character as itself, a well-formed UTF-8 character whole, and any other
// byte (a control byte, NUL, a stray byte of a broken sequence) as \xNN,
// so a message never carries a byte that cuts or garbles it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Bytes of the UTF-8 character at text[at] when it is well formed (2-4),
// else 0. ASCII is not counted here.
size_t utf8_char_length(std::string_view text, size_t at);

// The character at text[at] as a message shows it; *length receives the
// bytes it takes (1 for a shown byte).
std::string display_char(std::string_view text, size_t at, size_t* length = nullptr);

// A whole text shown character by character as above.
std::string display_text(std::string_view text);
