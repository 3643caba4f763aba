// The host's missing values: quiet NaNs whose top 16 bits are all ones and
// whose bits 40-47 carry the letter code. Shared by the module (tests on
// rows) and the host (CSV, comparisons, sorting).
#pragma once
#include <bit>
#include <cstdint>

// The ordinary missing value ".".
inline constexpr uint64_t kMissingBits = 0xFFFFD10000000000ULL;
// Letter codes in bits 40-47: "._" 0xD0, "." 0xD1, ".A".. ".Z" 0xD2..0xEB.
// Their numeric order is the order of the missing values: ._ < . < .A < .Z.
inline constexpr uint8_t kMissingCodeUnderscore = 0xD0;
inline constexpr uint8_t kMissingCodeDot = 0xD1;
inline constexpr uint8_t kMissingCodeA = 0xD2;
inline constexpr uint8_t kMissingCodeZ = 0xEB;

inline double missing_value() { return std::bit_cast<double>(kMissingBits); }

// A missing value: top 16 bits all ones.
inline bool is_missing(double v) { return (std::bit_cast<uint64_t>(v) >> 48) == 0xFFFF; }

// The letter code of a missing value (bits 40-47).
inline uint8_t missing_code(double v) { return static_cast<uint8_t>(std::bit_cast<uint64_t>(v) >> 40); }

inline double missing_with_code(uint8_t code) {
  return std::bit_cast<double>(0xFFFF000000000000ULL | (static_cast<uint64_t>(code) << 40));
}

// The literal of a missing value ("._", "." or ".A".."Z") into out, which
// holds at least 2 characters; returns its length, 0 when v is no missing value.
inline int missing_literal(double v, char* out) {
  if (!is_missing(v)) return 0;
  uint8_t code = missing_code(v);
  out[0] = '.';
  if (code == kMissingCodeUnderscore) {
    out[1] = '_';
    return 2;
  }
  if (code >= kMissingCodeA && code <= kMissingCodeZ) {
    out[1] = static_cast<char>('A' + (code - kMissingCodeA));
    return 2;
  }
  return 1;
}
