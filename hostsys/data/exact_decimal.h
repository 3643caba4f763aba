// A decimal of up to 19 significant digits divided by a power of ten up to
// 10^19, rounded once to the nearest double (ties to even), exactly as a
// full conversion of its text: full-precision exports write 17 digits,
// beyond the one exact rounding of a mantissa of 15 digits, and the full
// conversion re-reads digits already read.
#pragma once
#include <array>
#include <bit>
#include <cstdint>

// Powers of ten that fit in 64 bits.
inline constexpr uint64_t kExactPow10[] = {1ULL,
                                           10ULL,
                                           100ULL,
                                           1000ULL,
                                           10000ULL,
                                           100000ULL,
                                           1000000ULL,
                                           10000000ULL,
                                           100000000ULL,
                                           1000000000ULL,
                                           10000000000ULL,
                                           100000000000ULL,
                                           1000000000000ULL,
                                           10000000000000ULL,
                                           100000000000000ULL,
                                           1000000000000000ULL,
                                           10000000000000000ULL,
                                           100000000000000000ULL,
                                           1000000000000000000ULL,
                                           10000000000000000000ULL};
inline constexpr int kExactPow10Max = 19;
// Bits of 10^k, for k = 0 to 19.
inline constexpr auto kExactPow10Bits = [] {
  std::array<int, kExactPow10Max + 1> bits{};
  for (int k = 0; k <= kExactPow10Max; ++k) bits[k] = static_cast<int>(std::bit_width(kExactPow10[k]));
  return bits;
}();

// m / 10^k for m >= 1 and 0 <= k <= kExactPow10Max into out: true. False
// (out untouched) when the quotient would not fit the division's 64 bits.
// No branch depends on the digits: the rounding is arithmetic, since the
// data decide it afresh for every cell.
inline bool exact_decimal_quotient(uint64_t m, int k, double& out) {
  if (k == 0) {
    // The conversion of a 64-bit integer rounds once.
    out = static_cast<double>(m);
    return true;
  }
  using u128 = unsigned __int128;
  const uint64_t d = kExactPow10[k];
  // m·2^s / d lies in [2^53, 2^55): 54 or 55 bits, one or two past the
  // double's 53, and the remainder tells whether anything lies below.
  const int s = 54 + kExactPow10Bits[k] - static_cast<int>(std::bit_width(m));
  if (s < 0) return false;
  const u128 n = static_cast<u128>(m) << s;
  // One hardware division gives the quotient and the remainder: the
  // quotient's bound keeps the upper word below d, so it cannot fault.
  const uint64_t nl = static_cast<uint64_t>(n), nh = static_cast<uint64_t>(n >> 64);
  uint64_t q, r;
  asm("divq %4" : "=a"(q), "=d"(r) : "a"(nl), "d"(nh), "r"(d));
  const uint64_t sticky = r != 0 ? 1 : 0;
  const int extra = 1 + static_cast<int>(q >> 54);  // q < 2^55
  uint64_t mant = q >> extra;
  const uint64_t rest = q & ((uint64_t{1} << extra) - 1);
  const uint64_t half = uint64_t{1} << (extra - 1);
  // Round to nearest, ties to even.
  mant += static_cast<uint64_t>(rest > half) | (static_cast<uint64_t>(rest == half) & (sticky | (mant & 1)));
  // A carry into bit 53 halves the mantissa and raises the exponent.
  const uint64_t carry = mant >> 53;
  mant >>= carry;
  const int e = extra - s + static_cast<int>(carry);  // the value is mant · 2^e
  // mant is in [2^52, 2^53): a normal double, whose field is 1075 + e.
  out = std::bit_cast<double>((static_cast<uint64_t>(1075 + e) << 52) | (mant & ((uint64_t{1} << 52) - 1)));
  return true;
}
