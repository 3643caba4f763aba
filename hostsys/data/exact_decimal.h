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

// m / 10^k for m >= 1 and 0 <= k <= kExactPow10Max into out by one
// hardware division: true. False (out untouched) when the quotient would
// not fit the division's 64 bits. No branch depends on the digits: the
// rounding is arithmetic, since the data decide it afresh for every cell.
inline bool exact_decimal_divide(uint64_t m, int k, double& out) {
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

// 10^-k for k = 1 to 19 as a 128-bit mantissa: floor(2^(127 + e) / 10^k)
// with e = bit_width(10^k), which puts it in [2^127, 2^128).
struct ExactDecimalReciprocal {
  uint64_t hi, lo;
  int e;
};
inline constexpr auto kExactDecimalReciprocals = [] {
  using u128 = unsigned __int128;
  std::array<ExactDecimalReciprocal, kExactPow10Max + 1> t{};
  for (int k = 1; k <= kExactPow10Max; ++k) {
    const uint64_t d = kExactPow10[k];
    const int e = static_cast<int>(std::bit_width(d));
    // Long division of 2^(127 + e), three 64-bit words, by d.
    const int bit = 127 + e;
    uint64_t words[3] = {0, 0, 0};  // most significant first
    words[2 - bit / 64] = uint64_t{1} << (bit % 64);
    u128 r = 0;
    uint64_t q[3] = {0, 0, 0};
    for (int w = 0; w < 3; ++w) {
      const u128 n = (r << 64) | words[w];
      q[w] = static_cast<uint64_t>(n / d);
      r = n % d;
    }
    t[k] = {q[1], q[2], e};
  }
  return t;
}();

// m / 10^k as exact_decimal_divide gives it, by two multiplications with
// 10^-k instead of the division: the product is short of the exact
// quotient by less than two units of its last 64-bit word, so the rounding
// is decided by the bits above unless those below the rounding bit are all
// ones (or one short): then, and for ties and exact quotients, which land
// there, the division decides. Every cell of a full-precision export comes
// here, so the rest is done on the product's upper word alone.
[[gnu::always_inline]] inline bool exact_decimal_quotient(uint64_t m, int k, double& out) {
  if (k == 0 || m == 0) return exact_decimal_divide(m, k, out);
  using u128 = unsigned __int128;
  // The division's limit kept: the same cells go on to the full conversion.
  if (54 + kExactPow10Bits[k] - static_cast<int>(std::bit_width(m)) < 0) return false;
  const ExactDecimalReciprocal& t = kExactDecimalReciprocals[k];
  const int lz = std::countl_zero(m);
  const uint64_t mn = m << lz;
  // The top 128 bits of the 192-bit product mn·t, in [2^126, 2^128), as
  // the words hi and lo.
  // Added word by word: as one 128-bit sum the carried word went through memory.
  const u128 upper = static_cast<u128>(mn) * t.hi;
  const uint64_t carried = static_cast<uint64_t>((static_cast<u128>(mn) * t.lo) >> 64);
  const uint64_t lo = static_cast<uint64_t>(upper) + carried;
  const uint64_t hi = static_cast<uint64_t>(upper >> 64) + (lo < carried ? 1 : 0);
  const int top = static_cast<int>(hi >> 63);  // 1 when bit 127 is set
  // 53 bits and the rounding bit below them stand at bits 9 + top up of hi;
  // the bits below the rounding bit are hi's lowest 9 + top and all of lo.
  const uint64_t low_hi = (uint64_t{1} << (9 + top)) - 1;
  if ((hi & low_hi) == low_hi && lo >= ~uint64_t{1}) [[unlikely]]
    return exact_decimal_divide(m, k, out);
  const uint64_t r = hi >> (9 + top);
  // Rounded half up, past ties; a mantissa carried to 2^53 carries into
  // the exponent field as it is added.
  const uint64_t mant = (r >> 1) + (r & 1);
  // u stands for (m / 10^k)·2^(63 + lz + e); the mantissa's unit is
  // 2^(74 + top) of it.
  const int e2 = 74 + top - 63 - lz - t.e;
  out = std::bit_cast<double>((static_cast<uint64_t>(1075 + e2 - 1) << 52) + mant);
  return true;
}
