// Reading, writing and ordering of cell values (see values.h).
#include "data/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "abi/missing.h"

std::optional<double> parse_missing_literal(std::string_view cell) {
  if (cell.empty() || cell == ".") return missing_value();
  if (cell.size() != 2 || cell[0] != '.') return std::nullopt;
  char c = cell[1];
  if (c == '_') return missing_with_code(kMissingCodeUnderscore);
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return missing_with_code(static_cast<uint8_t>(kMissingCodeA + (c - 'A')));
  return std::nullopt;
}

namespace {

// The power of ten of the first nonzero digit of a decimal such as
// -0.00012e-3 (-7), far enough for telling a tiny number from a huge one.
int64_t decimal_power(std::string_view t) {
  constexpr int64_t kExponentCap = int64_t{1} << 40;
  auto digit = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
  int64_t whole = 0, zeros = 0;
  bool nonzero = false;
  for (; digit(i); ++i)
    if (nonzero || t[i] != '0') nonzero = true, ++whole;
  if (i < t.size() && t[i] == '.')
    for (++i; digit(i) && !nonzero; ++i) {
      if (t[i] == '0')
        ++zeros;
      else
        nonzero = true;
    }
  while (digit(i)) ++i;
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    for (; digit(i); ++i) exponent = std::min(exponent * 10 + (t[i] - '0'), kExponentCap);
    if (neg) exponent = -exponent;
  }
  return (whole > 0 ? whole - 1 : -(zeros + 1)) + exponent;
}

}  // namespace

std::optional<double> parse_number_cell(std::string_view cell) {
  size_t b = cell.find_first_not_of(" \t");
  if (b == std::string_view::npos) return missing_value();
  size_t e = cell.find_last_not_of(" \t");
  cell = cell.substr(b, e - b + 1);
  if (auto m = parse_missing_literal(cell)) return m;
  std::string_view digits = cell;
  if (digits[0] == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
  }
  // from_chars reads "inf", "nan" and "infinity"; none of them is a number
  // here, and a number begins with a digit or a point after its sign.
  size_t first = digits[0] == '-' ? 1 : 0;
  if (first >= digits.size() || !((digits[first] >= '0' && digits[first] <= '9') || digits[first] == '.'))
    return std::nullopt;
  double v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  if (r.ptr != digits.data() + digits.size()) return std::nullopt;
  // Too small for a double reads as the nearest one, 0; too large is no
  // number the data set holds.
  if (r.ec == std::errc::result_out_of_range) return decimal_power(digits) < 0 ? std::optional<double>(0.0) : std::nullopt;
  if (r.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string format_number_cell(double v, bool* nonfinite) {
  char lit[2];
  if (int n = missing_literal(v, lit)) return std::string(lit, static_cast<size_t>(n));
  if (!std::isfinite(v)) {
    if (nonfinite) *nonfinite = true;
    return ".";
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

namespace {

// Rank of a missing value among the missing values; ordinary NaNs as ".".
int missing_rank(double v) { return is_missing(v) ? missing_code(v) : kMissingCodeDot; }

}  // namespace

int compare_numbers(double a, double b) {
  bool ma = std::isnan(a), mb = std::isnan(b);
  if (ma || mb) {
    if (!mb) return -1;
    if (!ma) return 1;
    int ra = missing_rank(a), rb = missing_rank(b);
    return ra < rb ? -1 : ra > rb ? 1 : 0;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

int compare_sort_keys(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return 0;
  return compare_numbers(a, b);
}

uint64_t sort_key_word(double v) {
  // Every missing value is 0, below every number; a number's bits with the
  // sign flipped, or all of them flipped when negative, rise with it.
  if (std::isnan(v)) return 0;
  if (v == 0.0) v = 0.0;
  uint64_t u;
  std::memcpy(&u, &v, 8);
  return (u >> 63) ? ~u : u | 0x8000000000000000ULL;
}

int compare_chars(const uint8_t* a, const uint8_t* b, int32_t length) {
  int c = std::memcmp(a, b, static_cast<size_t>(length));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
