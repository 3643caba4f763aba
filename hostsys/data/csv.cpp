// CSV members with sidecars (see csv.h). Reading makes two passes over the
// text: the first settles every column's type and length and finds every
// data error, the second fills the records, so no copy of the cells is kept.
#include "data/csv.h"

#include <immintrin.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <sstream>
#include <signal.h>
#include <unistd.h>
#include <unordered_set>

#include "data/exact_decimal.h"
#include "data/record_window.h"
#include "data/values.h"
#include "env/cleanup_table.h"
#include "mem/record_storage.h"
#include "msg/messages.h"
#include "parse/char_display.h"

namespace {

// Text window_cell needs at a cell: its 32-byte window and what the digit
// words read past it.
constexpr ptrdiff_t kWindowText = 64;

// Bytes that end an unquoted field: the separator and the row ends.
struct StopBytes {
  bool stop[256] = {};
  constexpr StopBytes() { stop[static_cast<unsigned char>(',')] = stop[static_cast<unsigned char>('\n')] = stop[static_cast<unsigned char>('\r')] = true; }
};
constexpr StopBytes kStop;

// The common cell of exported data, a plain decimal such as -12.375 or
// 4.5e-3, converted exactly: a mantissa of at most 15 digits and a power of
// ten up to 22 are both exact doubles, so one multiplication or division
// rounds once, as a full conversion would. Anything else (signs '+',
// blanks, long mantissas, far exponents, missing literals) is left to the
// full parser.
const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};


// Eight bytes of text as one word, first byte lowest.
[[gnu::always_inline]] inline uint64_t load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// How many of the eight bytes of x, from the first, are digits. Earlier
// digits never borrow, so the first non-digit is found exactly.
[[gnu::always_inline]] inline int leading_digits(uint64_t x) {
  uint64_t t = x - 0x3030303030303030ULL;
  uint64_t non_digit = (t | (t + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
  return non_digit ? __builtin_ctzll(non_digit) >> 3 : 8;
}

// The value of the first n (1 to 8) digits of x. The shift drops the bytes
// past them and brings in zeros before them.
[[gnu::always_inline]] inline uint64_t digits_value(uint64_t x, int n) {
  uint64_t t = (x - 0x3030303030303030ULL) << (8 * (8 - n));
  t = (t * 10) + (t >> 8);
  return (((t & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
          (((t >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
}

// As digits_value, and 0 for no digits.
[[gnu::always_inline]] inline uint64_t some_digits_value(uint64_t x, int n) { return n == 0 ? 0 : digits_value(x, n); }

const uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The value of the n (1 to 19) digits at s; reads 24 bytes.
[[gnu::always_inline]] inline uint64_t run_value(const char* s, int n) {
  if (n <= 8) return digits_value(load8(s), n);
  const uint64_t first = digits_value(load8(s), 8);
  if (n <= 16) return first * kPow10Int[n - 8] + digits_value(load8(s + 8), n - 8);
  return (first * kPow10Int[8] + digits_value(load8(s + 8), 8)) * kPow10Int[n - 16] + digits_value(load8(s + 16), n - 16);
}

// The byte constants of the window scan, made once per scan of rows: left
// to the compiler, they were built again for every cell. Past the empty
// asm the compiler no longer knows their values, so it keeps each one, in
// a register or on the stack, instead of building it again.
template <CsvCellPath Path>
struct WindowBytes;

template <>
struct WindowBytes<CsvCellPath::Sse2> {
  __m128i comma, lf, cr, point, zero, nine;
  [[gnu::always_inline]] static WindowBytes make() {
    WindowBytes b{_mm_set1_epi8(','), _mm_set1_epi8('\n'), _mm_set1_epi8('\r'),
                  _mm_set1_epi8('.'), _mm_set1_epi8('0'),  _mm_set1_epi8(9)};
    asm("" : "+x"(b.comma), "+x"(b.lf), "+x"(b.cr), "+x"(b.point), "+x"(b.zero), "+x"(b.nine));
    return b;
  }
};

template <>
struct WindowBytes<CsvCellPath::Avx2> {
  __m256i comma, lf, cr, point, zero, nine;
  __m128i zero16;  // '0' for the sixteen-digit conversion
  __attribute__((target("avx2"))) static WindowBytes make() {
    WindowBytes b{_mm256_set1_epi8(','), _mm256_set1_epi8('\n'), _mm256_set1_epi8('\r'), _mm256_set1_epi8('.'),
                  _mm256_set1_epi8('0'), _mm256_set1_epi8(9),    _mm_set1_epi8('0')};
    asm("" : "+x"(b.comma), "+x"(b.lf), "+x"(b.cr), "+x"(b.point), "+x"(b.zero), "+x"(b.nine), "+x"(b.zero16));
    return b;
  }
};

// The value of the sixteen digits at s, for the AVX2 path: digit pairs,
// fours, then eights, each one multiply-add of neighbours.
__attribute__((target("avx2"))) inline uint64_t sixteen_digits_value(const char* s, __m128i zero) {
  const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), zero);
  const __m128i pairs = _mm_maddubs_epi16(d, _mm_set1_epi16(0x010A));  // 10, 1 as byte pairs
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100, 1
  const __m128i eights = _mm_madd_epi16(_mm_packus_epi32(fours, fours), _mm_set1_epi32(0x00012710));  // 10000, 1
  const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
  return (both & 0xFFFFFFFFULL) * 100000000ULL + (both >> 32);
}

// As run_value; on the AVX2 path a run of sixteen digits or more takes
// its first sixteen in one register.
template <CsvCellPath Path>
[[gnu::always_inline]] inline uint64_t fraction_value(const char* s, int n, const WindowBytes<Path>& b) {
  if constexpr (Path == CsvCellPath::Avx2)
    if (n >= 16) return sixteen_digits_value(s, b.zero16) * kPow10Int[n - 16] + some_digits_value(load8(s + 16), n - 16);
  return run_value(s, n);
}

// The bytes of one 32-byte window as bit masks, bit i for byte i: the
// separator and row ends, the digits, the decimal points.
struct WindowMasks {
  uint32_t stop, digit, point;
};

// One 16-byte half of the window as its three masks.
[[gnu::always_inline]] inline WindowMasks half_masks(__m128i v, const WindowBytes<CsvCellPath::Sse2>& b) {
  const __m128i stop =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, b.comma), _mm_cmpeq_epi8(v, b.lf)), _mm_cmpeq_epi8(v, b.cr));
  // A digit is a byte whose distance above '0' is at most 9, unsigned.
  const __m128i above = _mm_sub_epi8(v, b.zero);
  const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(above, b.nine), above);
  return {static_cast<uint32_t>(_mm_movemask_epi8(stop)), static_cast<uint32_t>(_mm_movemask_epi8(digit)),
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, b.point)))};
}

// The two halves written out: as a loop the halves went through memory.
[[gnu::always_inline]] inline WindowMasks window_masks(const char* p, const WindowBytes<CsvCellPath::Sse2>& b) {
  const WindowMasks lo = half_masks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), b);
  const WindowMasks hi = half_masks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), b);
  return {lo.stop | hi.stop << 16, lo.digit | hi.digit << 16, lo.point | hi.point << 16};
}

// The same masks from one 32-byte load, on CPUs with AVX2.
__attribute__((target("avx2"))) inline WindowMasks window_masks(
    const char* p, const WindowBytes<CsvCellPath::Avx2>& b) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i stop = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, b.comma), _mm256_cmpeq_epi8(v, b.lf)),
                                       _mm256_cmpeq_epi8(v, b.cr));
  const __m256i above = _mm256_sub_epi8(v, b.zero);
  const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(above, b.nine), above);
  return {static_cast<uint32_t>(_mm256_movemask_epi8(stop)), static_cast<uint32_t>(_mm256_movemask_epi8(digit)),
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, b.point)))};
}

// Whether this CPU runs the path.
bool cpu_runs(CsvCellPath path) {
  if (path == CsvCellPath::Sse2) return true;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("popcnt");
}
// The path reading takes: the widest this CPU runs, unless a test chose another.
CsvCellPath g_cell_path = cpu_runs(CsvCellPath::Avx2) ? CsvCellPath::Avx2 : CsvCellPath::Sse2;

// The common cell again, found whole in one window: a sign '-', digits, and
// a point with digits on both sides, 19 digits at most, ending within 31
// bytes at a separator or a row end. Its shape is read off the window's
// masks, so no branch waits on where a run of digits ends, and its digits
// are taken eight at a time from the places the masks give. The length of
// the cell, converted into out exactly as plain_cell converts it; -1 for
// any other cell, which plain_cell then reads. Needs 64 bytes of text at p.
template <CsvCellPath Path>
[[gnu::always_inline]] inline int window_cell(const char* p, double& out, const WindowBytes<Path>& b) {
  const WindowMasks m = window_masks(p, b);
  if (m.stop == 0) return -1;
  const int len = __builtin_ctz(m.stop);
  const uint32_t within = (uint32_t{1} << len) - 1;
  const uint32_t sign = p[0] == '-' ? 1 : 0;
  const uint32_t point = m.point & within;
  if ((~m.digit & within & ~sign & ~point) != 0 || (point & (point - 1)) != 0) return -1;
  const int at = point ? __builtin_ctz(point) : len;
  const int whole = at - static_cast<int>(sign);
  const int frac = point ? len - at - 1 : 0;
  // A lone 0 before the point adds no digit: 0. and 19 more still fit.
  const int significant = whole == 1 && p[sign] == '0' ? frac : whole + frac;
  if (whole == 0 || (point && frac == 0) || significant > 19) return -1;
  // A lone digit before the point (a fraction, a small count) is the common case.
  uint64_t digits = whole == 1 ? static_cast<uint64_t>(p[sign] - '0') : run_value(p + sign, whole);
  if (frac) digits = digits * kExactPow10[frac] + fraction_value<Path>(p + at + 1, frac, b);
  double v = 0.0;
  if (significant <= 15) v = static_cast<double>(digits) / kPow10[frac];
  else if (digits != 0 && !exact_decimal_quotient(digits, frac, v)) return -1;
  out = std::bit_cast<double>(std::bit_cast<uint64_t>(v) | static_cast<uint64_t>(sign) << 63);
  return len;
}

// A plain decimal cell at p (a sign '-', digits, a fraction, an exponent)
// that ends at a separator or a row end, converted exactly (see kPow10);
// p moves past it. False, p unmoved, for any other cell.
[[gnu::always_inline]] inline bool plain_cell(const char*& p, const char* end, double& out) {
  const char* q = p;
  const bool neg = q < end && *q == '-';
  q += neg;
  uint64_t m = 0;
  int digits = 0, scale = 0;
  if (end - q >= 20) {
    // Eight bytes at a time: no branch on the length of the digit runs.
    int n = leading_digits(load8(q));
    if (n == 0 || n == 8) goto bytewise;
    m = digits_value(load8(q), n);
    q += n;
    digits = n;
    if (*q == '.') {
      // The fraction from three words read at once, up to 19 digits in
      // all: the words' values do not wait on one another.
      const char* const f0 = q + 1;
      if (end - f0 < 24) goto bytewise;
      const uint64_t w0 = load8(f0), w1 = load8(f0 + 8), w2 = load8(f0 + 16);
      const int k0 = leading_digits(w0);
      int f;
      uint64_t frac;
      if (k0 < 8) {
        f = k0;
        frac = some_digits_value(w0, k0);
      } else {
        const int k1 = leading_digits(w1);
        if (k1 < 8) {
          f = 8 + k1;
          frac = digits_value(w0, 8) * kPow10Int[k1] + some_digits_value(w1, k1);
        } else {
          const int k2 = leading_digits(w2);
          if (k2 == 8) goto bytewise;
          f = 16 + k2;
          frac = (digits_value(w0, 8) * kPow10Int[8] + digits_value(w1, 8)) * kPow10Int[k2] + some_digits_value(w2, k2);
        }
      }
      // Unsigned arithmetic: a fraction too long wraps, and is not used.
      if (f == 0 || digits + f > 19) goto bytewise;
      m = m * kExactPow10[f] + frac;
      digits += f;
      scale = -f;
      q = f0 + f;
    }
    if (*q == 'e' || *q == 'E') goto bytewise;
    goto done;
  }
bytewise:
  q = p + neg;
  m = 0;
  scale = 0;
  {
    const char* s = q;
    while (q < end && static_cast<unsigned>(*q - '0') < 10) m = m * 10 + static_cast<unsigned>(*q++ - '0');
    digits = static_cast<int>(q - s);
    if (digits == 0) return false;
    if (q < end && *q == '.') {
      const char* f = ++q;
      while (q < end && static_cast<unsigned>(*q - '0') < 10) m = m * 10 + static_cast<unsigned>(*q++ - '0');
      if (q == f) return false;
      scale = -static_cast<int>(q - f);
      digits -= scale;
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
      ++q;
      bool eneg = q < end && *q == '-';
      if (q < end && (*q == '+' || *q == '-')) ++q;
      const char* es = q;
      int e = 0;
      while (q < end && static_cast<unsigned>(*q - '0') < 10 && q - es < 4) e = e * 10 + (*q++ - '0');
      if (q == es) return false;
      scale += eneg ? -e : e;
    }
  }
done:
  if (q < end && !kStop.stop[static_cast<unsigned char>(*q)]) return false;
  if (digits > 15 || scale < -22 || scale > 22) {
    // Beyond one exact rounding: up to 19 digits over a power of ten that
    // fits in 64 bits are divided exactly (see exact_decimal.h).
    if (digits <= 19 && scale <= 0 && -scale <= kExactPow10Max) {
      double v = 0;
      if (m == 0 || exact_decimal_quotient(m, -scale, v)) {
        out = neg ? -v : v;
        p = q;
        return true;
      }
    }
    // Otherwise the full conversion of the same text, as the
    // field-by-field path makes it, without first isolating the cell.
    double v = 0;
    auto r = std::from_chars(p, q, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != q || !std::isfinite(v)) return false;
    out = v;
    p = q;
    return true;
  }
  double v = static_cast<double>(m);
  v = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
  out = neg ? -v : v;
  p = q;
  return true;
}

// Splits CSV text into fields, tracking the line where each field starts.
// A row ends at LF, CRLF or a lone CR (old spreadsheet exports), so a line
// is counted at each of them.
class CsvTokenizer {
 public:
  explicit CsvTokenizer(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") p_ += 3;
  }
  bool at_end() const { return p_ >= end_; }
  int64_t line() const { return line_; }
  const char* pos() const { return p_; }
  // The text moved (a file read a piece at a time): the same place in it.
  void rebase(const char* p, const char* end) {
    p_ = p;
    end_ = end;
  }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

  // At the start of a row: does the row begin with a row end?
  bool at_empty_line() const { return p_ < end_ && (*p_ == '\n' || *p_ == '\r'); }
  // Only row ends remain: exporters often close a file with empty lines.
  bool only_empty_lines_remain() const {
    for (const char* q = p_; q < end_; ++q)
      if (*q != '\n' && *q != '\r') return false;
    return true;
  }

  // Whole rows of plain decimals, ncols to a row, read in one tight scan
  // into out (room for max_rows records of doubles); stops before the first row that holds
  // anything else (a quote, a text, a missing value, a short or long row,
  // an empty line), which the field-by-field path then reads. Returns the
  // rows read.
  size_t plain_rows(size_t ncols, double* out, size_t max_rows) {
    return g_cell_path == CsvCellPath::Avx2 ? plain_rows_avx2(ncols, out, max_rows)
                                            : plain_rows_sse2(ncols, out, max_rows);
  }

  // A field that is a plain decimal (see kPow10), read and
  // converted in one scan; false, with nothing moved, for any other field.
  bool number(double& out, bool& row_end) {
    if (!plain_cell(p_, end_, out)) return false;
    end_field(row_end);
    return true;
  }

  // One field into value (a view into the text or into scratch); row_end
  // tells whether it was the last of its row. False on a malformed quote.
  bool field(std::string_view& value, bool& row_end, std::string& scratch, std::string& reason) {
    if (p_ < end_ && *p_ == '"') return quoted(value, row_end, scratch, reason);
    const char* b = p_;
    const char* q = b;
    while (q < end_ && !kStop.stop[static_cast<unsigned char>(*q)]) ++q;
    value = std::string_view(b, static_cast<size_t>(q - b));
    p_ = q;
    end_field(row_end);
    return true;
  }

 private:
  // Each path its own function: inlined into the choice, the SSE2 scan
  // lost about a twentieth of its speed to the other's code around it.
  [[gnu::noinline]] size_t plain_rows_sse2(size_t ncols, double* out, size_t max_rows) {
    return plain_rows_on<CsvCellPath::Sse2>(ncols, out, max_rows);
  }
  // The scan compiled for AVX2 and BMI2: the wider masks, and shorter
  // forms of the shifts and bit counts throughout.
  [[gnu::noinline]] __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))) size_t plain_rows_avx2(size_t ncols, double* out,
                                                                                               size_t max_rows) {
    return plain_rows_on<CsvCellPath::Avx2>(ncols, out, max_rows);
  }

  template <CsvCellPath Path>
  [[gnu::always_inline]] size_t plain_rows_on(size_t ncols, double* out, size_t max_rows) {
    const char* p = p_;
    const char* const end = end_;
    size_t rows = 0;
    int64_t lines = 0;
    const WindowBytes<Path> bytes = WindowBytes<Path>::make();
    while (rows < max_rows && p < end) {
      const char* row = p;
      double* rec = out + rows * ncols;
      size_t k = 0;
      for (; k < ncols; ++k) {
        const int len = end - p >= kWindowText ? window_cell<Path>(p, rec[k], bytes) : -1;
        if (len >= 0) p += len;
        else if (!plain_cell(p, end, rec[k])) break;
        if (k + 1 < ncols) {
          if (p >= end || *p != ',') break;
          ++p;
        }
      }
      if (k < ncols) {
        p = row;
        break;
      }
      if (p < end) {
        if (*p == '\n') {
          ++p;
        } else if (*p == '\r') {
          ++p;
          if (p < end && *p == '\n') ++p;
        } else {
          p = row;
          break;
        }
        ++lines;
      }
      ++rows;
    }
    p_ = p;
    line_ += lines;
    return rows;
  }

  bool quoted(std::string_view& value, bool& row_end, std::string& scratch, std::string& reason) {
    scratch.clear();
    ++p_;
    for (;;) {
      const char* q = static_cast<const char*>(std::memchr(p_, '"', static_cast<size_t>(end_ - p_)));
      if (!q) {
        reason = "a quoted field is not closed";
        return false;
      }
      for (const char* c = p_; c < q; ++c)
        line_ += *c == '\n' || (*c == '\r' && (c + 1 == end_ || c[1] != '\n'));
      scratch.append(p_, static_cast<size_t>(q - p_));
      p_ = q + 1;
      if (p_ < end_ && *p_ == '"') {
        scratch.push_back('"');
        ++p_;
        continue;
      }
      break;
    }
    value = scratch;
    if (!end_field(row_end)) {
      reason = "characters follow the closing quote of a field";
      return false;
    }
    return true;
  }

  bool end_field(bool& row_end) {
    if (p_ >= end_) {
      row_end = true;
      return true;
    }
    char c = *p_;
    if (c == ',') {
      ++p_;
      row_end = false;
      return true;
    }
    if (c != '\n' && c != '\r') return false;
    ++p_;
    if (c == '\r' && p_ < end_ && *p_ == '\n') ++p_;
    ++line_;
    row_end = true;
    return true;
  }

  const char* p_;
  const char* end_;
  int64_t line_ = 1;
};

enum class CellClass { Number, Bad, Text };

// Decimal syntax: digits, an optional fraction, an optional exponent, after
// an optional sign.
bool decimal_syntax(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  size_t i = 0, digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

// Text that reads as a number but is none the data set can hold: infinity,
// NaN, hexadecimal, or a decimal out of the double range.
bool looks_numeric(std::string_view t) {
  std::string_view u = t;
  if (!u.empty() && (u[0] == '+' || u[0] == '-')) u.remove_prefix(1);
  std::string low;
  for (char c : u) low.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (low == "inf" || low == "infinity" || low.rfind("nan", 0) == 0) return true;
  if (low.size() > 2 && low[0] == '0' && low[1] == 'x') return true;
  return decimal_syntax(t);
}

CellClass classify(std::string_view cell, double* value) {
  if (auto v = parse_number_cell(cell)) {
    if (value) *value = *v;
    return CellClass::Number;
  }
  size_t b = cell.find_first_not_of(" \t");
  size_t e = cell.find_last_not_of(" \t");
  return looks_numeric(cell.substr(b, e - b + 1)) ? CellClass::Bad : CellClass::Text;
}

// A cell as a message shows it: whole up to kShownCellChars bytes, else its
// start and its length, so that one huge cell cannot flood the log.
constexpr size_t kShownCellChars = 40;
constexpr int32_t kMsgCellStart = 9130;
constexpr int32_t kMsgCellOutOfRange = 9131;
constexpr int32_t kMsgCellNoNumber = 9132;
constexpr int32_t kMsgHeaderSeparated = 9133;

std::string shown_cell(std::string_view cell) {
  if (cell.size() <= kShownCellChars) return "'" + display_text(cell) + "'";
  std::string text;
  host_message_text(129, kMsgCellStart, {display_text(cell.substr(0, kShownCellChars)), static_cast<int64_t>(cell.size())},
                    text);
  return text;
}

// Why a cell that reads as a number is refused: a decimal can only be out
// of the double range (a tiny one reads as its nearest double).
std::string bad_number_reason(std::string_view cell) {
  size_t b = cell.find_first_not_of(" \t");
  size_t e = cell.find_last_not_of(" \t");
  std::string text;
  host_message_text(129, decimal_syntax(cell.substr(b, e - b + 1)) ? kMsgCellOutOfRange : kMsgCellNoNumber,
                    {shown_cell(cell)}, text);
  return text;
}

struct SidecarVar {
  std::string name;
  VarKind kind = VarKind::Num;
  int32_t length = 8;
  std::string label, format;
};

struct Sidecar {
  std::string label, type;
  std::vector<SidecarVar> vars;
};

bool parse_sidecar(std::string_view json_text, const std::string& file, Sidecar& sc, DataError& err) {
  err = DataError{file, 0, 0, ""};
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::parse_error& e) {
    int64_t line = 1, col = 1;
    for (size_t i = 0; i + 1 < e.byte && i < json_text.size(); ++i) {
      if (json_text[i] == '\n') ++line, col = 1;
      else ++col;
    }
    err.line = line;
    err.column = col;
    err.reason = "the sidecar is not valid JSON";
    return false;
  } catch (const nlohmann::json::exception&) {
    // A number too large for any double, say: the sidecar is no sidecar.
    err.reason = "the sidecar is not valid JSON";
    return false;
  }
  auto text_field = [&](const nlohmann::json& o, const char* key, std::string& out, const std::string& where) {
    if (!o.contains(key)) return true;
    if (!o[key].is_string()) {
      err.reason = where + "\"" + key + "\" must be a string";
      return false;
    }
    out = o[key].get<std::string>();
    return true;
  };
  if (!j.is_object()) {
    err.reason = "the sidecar must be a JSON object";
    return false;
  }
  if (!text_field(j, "label", sc.label, "") || !text_field(j, "type", sc.type, "")) return false;
  if (!j.contains("variables") || !j["variables"].is_array()) {
    err.reason = "the sidecar needs an array \"variables\"";
    return false;
  }
  int n = 0;
  for (const auto& v : j["variables"]) {
    ++n;
    std::string where = "variable " + std::to_string(n) + " of the sidecar: ";
    SidecarVar sv;
    if (!v.is_object() || !v.contains("name") || !v["name"].is_string()) {
      err.reason = where + "needs a \"name\"";
      return false;
    }
    sv.name = v["name"].get<std::string>();
    std::string type = "num";
    if (!text_field(v, "type", type, where) || !text_field(v, "label", sv.label, where) ||
        !text_field(v, "format", sv.format, where))
      return false;
    if (type != "num" && type != "char") {
      err.reason = where + "\"type\" must be \"num\" or \"char\", not \"" + type + "\"";
      return false;
    }
    sv.kind = type == "num" ? VarKind::Num : VarKind::Char;
    if (v.contains("length")) {
      if (!v["length"].is_number_integer()) {
        err.reason = where + "\"length\" must be an integer";
        return false;
      }
      int64_t len = v["length"].get<int64_t>();
      if (sv.kind == VarKind::Num ? len != 8 : (len < 1 || len > 32767)) {
        err.reason = where + (sv.kind == VarKind::Num ? "a numeric length must be 8" : "a character length must be from 1 to 32767");
        return false;
      }
      sv.length = static_cast<int32_t>(len);
    } else if (sv.kind == VarKind::Char) {
      err.reason = where + "a character variable needs a \"length\"";
      return false;
    }
    sc.vars.push_back(std::move(sv));
  }
  return true;
}

// Opens PATH for reading; only regular files are read: a directory would
// read as an empty file and a device such as /dev/zero never ends.
int open_regular(const std::string& path, struct stat& st, std::string& reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = std::string("cannot be read: ") + std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    reason = std::string("cannot be read: ") + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    reason = "is a directory, not a file";
  } else if (!S_ISREG(st.st_mode)) {
    reason = "is not a regular file (a device, pipe or socket cannot be read as data)";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// Up to SIZE bytes of FD into TO; GOT is what was read. A file that
// shrank while it was read ends where the read ended.
bool read_span(int fd, char* to, size_t size, size_t& got, std::string& reason) {
  got = 0;
  bool ok = true;
  while (got < size) {
    ssize_t n = ::read(fd, to + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::string("cannot be read: ") + std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return ok;
}

// The rest of FD in one read.
bool read_fd(int fd, size_t size, std::string& out, std::string& reason) {
  out.resize(size);
  size_t got = 0;
  bool ok = read_span(fd, out.data(), size, got, reason);
  out.resize(got);
  return ok;
}

bool read_file(const std::string& path, std::string& out, std::string& reason) {
  struct stat st {};
  int fd = open_regular(path, st, reason);
  if (fd < 0) return false;
  bool ok = read_fd(fd, static_cast<size_t>(st.st_size), out, reason);
  ::close(fd);
  return ok;
}

// Below this size fresh small pages cost less than clearing a huge one: a
// script of many short steps opens a small file in every step.
constexpr size_t kHugePageMin = size_t{4} << 20;

// The text of a large data file, read into a record storage block on huge
// pages: a copy into fresh small pages costs the page faults of the whole
// file, which took longer than parsing it. The file itself is not mapped: a file
// that another process truncates meanwhile would end the run with SIGBUS,
// where a read simply ends short.
class FileText {
 public:
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  FileText() = default;
  ~FileText() { record_block_free(map_); }
  bool open(const std::string& path, std::string& reason) {
    struct stat st {};
    int fd = open_regular(path, st, reason);
    if (fd < 0) return false;
    bool ok = true;
    const size_t size = static_cast<size_t>(st.st_size);
    map_ = size < kHugePageMin ? nullptr : static_cast<char*>(record_block_allocate(size));
    if (map_ != nullptr) {
      ok = read_span(fd, map_, size, size_, reason);
    } else {
      ok = read_fd(fd, size, copy_, reason);
    }
    ::close(fd);
    return ok;
  }
  std::string_view text() const {
    return map_ != nullptr ? std::string_view(map_, size_) : std::string_view(copy_);
  }

 private:
  char* map_ = nullptr;  // the text of a large file, else copy_
  size_t size_ = 0;
  std::string copy_;
};

// A large file read a piece at a time into one buffer, so that only the
// buffer and the records are fresh memory, not a copy of the whole file as
// well. The tokenizer sees the buffer up to just past its last LF, so every
// row it reads is whole unless a quoted field runs on past that point; a
// file that needs more than this (a quoted field across pieces, a text
// column, an empty line, any data error, a row longer than the buffer, a
// failed read) is given up and read whole, which says what is wrong.
class CsvStream {
 public:
  static constexpr size_t kMinFile = size_t{8} << 20;  // smaller files are read whole
  // One huge page: fewer fresh pages than a larger buffer, and a smaller
  // one is faulted in as many small pages, which cost more. Rows longer
  // than it make the file read whole.
  static constexpr size_t kBuffer = size_t{2} << 20;
  static constexpr size_t kRefillBelow = size_t{64} << 10;

  CsvStream(const CsvStream&) = delete;
  CsvStream& operator=(const CsvStream&) = delete;
  CsvStream() = default;
  ~CsvStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The file's first piece; false when it is small, or not a regular file,
  // or the first piece holds no whole line.
  bool open(const std::string& path) {
    struct stat st {};
    std::string reason;
    fd_ = open_regular(path, st, reason);
    if (fd_ < 0 || static_cast<size_t>(st.st_size) < kMinFile) return false;
    size_ = static_cast<size_t>(st.st_size);
    buffer_.resize(kBuffer);
    return fill();
  }
  std::string_view text() const { return std::string_view(buffer_.data(), static_cast<size_t>(visible_ - buffer_.data())); }
  bool eof() const { return eof_; }
  // Bytes from the tokenizer's place to the end of the file.
  size_t left(const CsvTokenizer& tok) const {
    return filled_ - static_cast<size_t>(tok.pos() - buffer_.data()) + (size_ - read_);
  }
  // Moves what the tokenizer has not read to the front and reads on.
  bool refill(CsvTokenizer& tok) {
    const size_t from = static_cast<size_t>(tok.pos() - buffer_.data());
    std::memmove(buffer_.data(), buffer_.data() + from, filled_ - from);
    filled_ -= from;
    if (!fill()) return false;
    tok.rebase(buffer_.data(), visible_);
    return true;
  }

 private:
  bool fill() {
    size_t got = 0;
    std::string reason;
    const size_t want = std::min(buffer_.size() - filled_, size_ - read_);
    if (!read_span(fd_, buffer_.data() + filled_, want, got, reason)) return false;
    filled_ += got;
    read_ += got;
    // A file that shrank while it was read ends where the read ended.
    eof_ = read_ == size_ || got < want;
    visible_ = buffer_.data() + filled_;
    if (!eof_) {
      const void* lf = ::memrchr(buffer_.data(), '\n', filled_);
      if (lf == nullptr) return false;
      visible_ = static_cast<const char*>(lf) + 1;
    }
    return true;
  }

  int fd_ = -1;
  size_t size_ = 0;    // the file's size when it was opened
  size_t read_ = 0;    // bytes read from it
  size_t filled_ = 0;  // bytes in the buffer
  const char* visible_ = nullptr;
  bool eof_ = false;
  std::vector<char, RecordAllocator<char>> buffer_;
};

// Resizes the records of a member; the storage leaves the new bytes
// unwritten, since the reader fills every one of them.
void grow_records(RecordBytes& bytes, size_t size) {
  if (size > bytes.capacity()) bytes.reserve(size);
  bytes.resize(size);
}

struct ColumnState {
  bool numeric = true;
  int32_t max_length = 0;
};

}  // namespace

std::string DataError::text() const {
  std::string t = file;
  if (line > 0) t += " line " + std::to_string(line) + ", column " + std::to_string(column);
  return t + ": " + reason;
}

namespace {

// TEXT as the sidecar holds it: bytes that are not UTF-8 become U+FFFD,
// just as the JSON writer replaces them.
std::string utf8_replaced(const std::string& text) {
  const std::string quoted =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace

namespace {

// One read of a member, shared by the header reader, the row loop and the
// record layout: where it reads from, what it fills, and what the header
// and the rows gave so far. A read from STREAM (a piece at a time) gives up
// (false, *gave_up set, err untouched) wherever the whole text would be
// needed.
struct MemberRead {
  MemberRead(CsvStream* stream_in, bool* gave_up_in, const std::string& file_in, const std::string& sidecar_file_in,
             Table& out_in, CsvReadInfo& info_in, DataError& err_in)
      : stream(stream_in), gave_up(gave_up_in), file(file_in), sidecar_file(sidecar_file_in), out(out_in),
        info(info_in), err(err_in) {}

  CsvStream* stream;  // NULL: the whole text
  bool* gave_up;
  const std::string& file;
  const std::string& sidecar_file;
  Table& out;
  CsvReadInfo& info;
  DataError& err;

  Sidecar sc;
  bool has_sidecar = false;
  std::vector<std::string> names;
  // The numbers in the layout of an all-numeric record, which is the table
  // itself when every column stays numeric.
  RecordBytes numbers;
  std::vector<ColumnState> cols;
  std::vector<uint8_t> char_by_sidecar;
  int64_t rows = 0;
  std::string scratch, reason;
  std::string_view cell;

  bool give_up() {
    out.bytes = std::move(numbers);
    *gave_up = true;
    return false;
  }
  bool fail(int64_t line, int64_t column, std::string why) {
    if (stream) return give_up();
    err = DataError{file, line, column, std::move(why)};
    return false;
  }
};

// The header row: the names, checked, and matched against the sidecar.
bool read_header(MemberRead& m, CsvTokenizer& tok) {
  bool row_end = false;
  if (tok.at_end()) return m.fail(1, 1, "the file has no header row");
  std::vector<std::string>& names = m.names;
  while (!row_end) {
    int64_t line = tok.line();
    if (!tok.field(m.cell, row_end, m.scratch, m.reason))
      return m.fail(line, static_cast<int64_t>(names.size()) + 1, m.reason);
    const std::string_view cell = m.cell;
    size_t b = cell.find_first_not_of(" \t");
    std::string name = b == std::string_view::npos ? "" : std::string(cell.substr(b, cell.find_last_not_of(" \t") - b + 1));
    if (name.empty()) return m.fail(line, static_cast<int64_t>(names.size()) + 1, "the header has an empty variable name");
    // A header of one field that holds a TAB or a semicolon: the file is
    // most likely separated by it, and every later complaint would mislead.
    if (names.empty() && row_end)
      for (const char* sep : {"\t", ";"})
        if (name.find(sep) != std::string::npos) {
          std::string why;
          host_message_text(129, kMsgHeaderSeparated, {shown_cell(name), std::string(*sep == '\t' ? "TAB" : "';'")}, why);
          return m.fail(line, 1, why);
        }
    if (name.size() > 32) return m.fail(line, static_cast<int64_t>(names.size()) + 1, "the variable name " + shown_cell(name) + " is longer than 32 characters");
    // Names travel into the sidecar and the JSON document, which hold text.
    for (size_t i = 0, n = 1; i < name.size(); i += n) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      n = c >= 0x20 && c < 0x7F ? 1 : utf8_char_length(name, i);
      if (n == 0)
        return m.fail(line, static_cast<int64_t>(names.size()) + 1,
                      "the variable name " + shown_cell(name) + " holds the byte " + display_char(name, i) +
                          ", which is no character of UTF-8 text");
    }
    names.push_back(std::move(name));
  }
  const size_t ncols = names.size();
  // One set of upper-cased names: wide files have tens of thousands of columns.
  std::unordered_set<std::string> seen;
  seen.reserve(ncols);
  for (size_t i = 0; i < ncols && !m.info.repeated_names; ++i)
    if (!seen.insert(upper(names[i])).second) m.info.repeated_names = true;

  if (m.has_sidecar) {
    const Sidecar& sc = m.sc;
    if (sc.vars.size() != ncols) {
      m.err = DataError{m.sidecar_file, 0, 0,
                        "the sidecar lists " + std::to_string(sc.vars.size()) + " variables, the header of " + m.file +
                            " " + std::to_string(ncols)};
      return false;
    }
    for (size_t i = 0; i < ncols; ++i)
      if (!names_equal(sc.vars[i].name, names[i]) && !names_equal(sc.vars[i].name, utf8_replaced(names[i]))) {
        m.err = DataError{m.sidecar_file, 0, 0,
                          "variable " + std::to_string(i + 1) + " is '" + sc.vars[i].name + "' in the sidecar but '" +
                              names[i] + "' in the header of " + m.file};
        return false;
      }
  }
  return true;
}

// Pass 1, the rows: types, lengths and errors, the numbers into m.numbers.
bool read_rows(MemberRead& m, CsvTokenizer& tok) {
  const size_t ncols = m.names.size();
  CsvStream* stream = m.stream;
  RecordBytes& numbers = m.numbers;
  std::vector<ColumnState>& cols = m.cols;
  std::vector<uint8_t>& char_by_sidecar = m.char_by_sidecar;
  const Sidecar& sc = m.sc;
  std::string_view& cell = m.cell;
  cols.assign(ncols, ColumnState{});
  char_by_sidecar.assign(ncols, 0);
  bool plain_ok = true;  // rows of plain decimals may be read whole
  if (m.has_sidecar)
    for (size_t i = 0; i < ncols; ++i) plain_ok &= !(char_by_sidecar[i] = sc.vars[i].kind == VarKind::Char);
  int64_t rows = 0;
  size_t first_row_chars = 0;
  const size_t row_bytes = 8 * ncols;
  size_t used = 0;
  bool row_end = false;
  for (;;) {
    if (stream && !stream->eof() && tok.remaining() < CsvStream::kRefillBelow && !stream->refill(tok)) return m.give_up();
    if (tok.at_end()) break;
    int64_t row_line = tok.line();
    if (tok.at_empty_line()) {
      // A piece that ends in empty lines says nothing of the rest of the file.
      if (stream && !stream->eof()) return m.give_up();
      if (tok.only_empty_lines_remain()) break;
      // One column: an empty line is a row with an empty (missing) cell.
      if (ncols > 1) return m.fail(row_line, 1, "an empty line stands among the rows; only the end of the file may have empty lines");
    }
    if (used + row_bytes > numbers.size()) {
      // Room from the first row's size for the rest of the file, then doubling.
      const size_t left = stream ? stream->left(tok) : tok.remaining();
      size_t guess = rows == 1 ? used + row_bytes * (left / std::max<size_t>(1, first_row_chars) + 16) : 0;
      grow_records(numbers, std::max({guess, 2 * numbers.size(), used + row_bytes}));
    }
    if (rows > 0 && plain_ok) {
      size_t room = (numbers.size() - used) / row_bytes;
      size_t n = tok.plain_rows(ncols, reinterpret_cast<double*>(numbers.data() + used), room);
      used += n * row_bytes;
      rows += static_cast<int64_t>(n);
      if (n == room || tok.at_end()) continue;
      row_line = tok.line();
      if (tok.at_empty_line()) {
        if (stream && !stream->eof()) return m.give_up();
        if (tok.only_empty_lines_remain()) break;
        if (ncols > 1) return m.fail(row_line, 1, "an empty line stands among the rows; only the end of the file may have empty lines");
      }
    }
    uint8_t* slot = numbers.data() + used;
    size_t k = 0;
    row_end = false;
    size_t row_start_left = tok.remaining();
    while (!row_end) {
      double d = 0;
      if (k < ncols && !char_by_sidecar[k] && tok.number(d, row_end)) {
        std::memcpy(slot + 8 * k, &d, 8);
        ++k;
        continue;
      }
      int64_t line = tok.line();
      if (!tok.field(cell, row_end, m.scratch, m.reason)) return m.fail(line, static_cast<int64_t>(k) + 1, m.reason);
      if (k >= ncols) return m.fail(line, static_cast<int64_t>(k) + 1, "the row has more fields than the header's " + std::to_string(ncols));
      ColumnState& cs = cols[k];
      if (char_by_sidecar[k]) {
        if (static_cast<int64_t>(cell.size()) > sc.vars[k].length)
          return m.fail(line, static_cast<int64_t>(k) + 1,
                        "the value is " + std::to_string(cell.size()) + " characters long; the sidecar gives '" +
                            m.names[k] + "' the length " + std::to_string(sc.vars[k].length));
      } else {
        CellClass c = classify(cell, &d);
        if (c == CellClass::Bad)
          return m.fail(line, static_cast<int64_t>(k) + 1, bad_number_reason(cell));
        if (c == CellClass::Text) {
          if (m.has_sidecar)
            return m.fail(line, static_cast<int64_t>(k) + 1,
                          shown_cell(cell) + " is not a number; the sidecar makes '" + m.names[k] + "' numeric");
          if (stream) return m.give_up();
          cs.numeric = false;
        }
        std::memcpy(slot + 8 * k, &d, 8);
      }
      if (cell.size() > 32767) return m.fail(line, static_cast<int64_t>(k) + 1, "the value is longer than 32767 characters");
      cs.max_length = std::max(cs.max_length, static_cast<int32_t>(cell.size()));
      ++k;
    }
    if (k < ncols)
      return m.fail(row_line, static_cast<int64_t>(k) + 1,
                    "the row has " + std::to_string(k) + " fields, the header " + std::to_string(ncols));
    if (rows == 0) first_row_chars = row_start_left - tok.remaining();
    used += row_bytes;
    ++rows;
  }
  numbers.resize(used);
  m.rows = rows;
  return true;
}

// Plain decimals were read without their lengths; a column that turned to
// text needs the longest of all its cells, read again from the first row.
void text_lengths(MemberRead& m, CsvTokenizer again) {
  bool texts = false;
  for (const ColumnState& c : m.cols) texts = texts || !c.numeric;
  if (!texts) return;
  const size_t ncols = m.names.size();
  for (int64_t r = 0; r < m.rows; ++r) {
    bool row_end = false;
    for (size_t k = 0; k < ncols; ++k) {
      again.field(m.cell, row_end, m.scratch, m.reason);
      m.cols[k].max_length = std::max(m.cols[k].max_length, static_cast<int32_t>(m.cell.size()));
    }
  }
}

// The schema from the sidecar or from what the rows held, then the
// records: the numbers themselves when every column is numeric, else pass
// 2 lays each record out again from the first row on.
bool lay_out_records(MemberRead& m, CsvTokenizer tok) {
  const size_t ncols = m.names.size();
  Table& out = m.out;
  for (size_t i = 0; i < ncols; ++i) {
    Variable v;
    v.name = m.names[i];
    if (m.has_sidecar) {
      v.kind = m.sc.vars[i].kind;
      v.length = m.sc.vars[i].length;
      v.label = m.sc.vars[i].label;
      v.format = m.sc.vars[i].format;
    } else {
      v.kind = m.cols[i].numeric ? VarKind::Num : VarKind::Char;
      v.length = m.cols[i].numeric ? 8 : std::max<int32_t>(1, m.cols[i].max_length);
    }
    out.schema.add(std::move(v));
  }
  if (m.has_sidecar) {
    out.schema.label = m.sc.label;
    if (!m.sc.type.empty()) out.schema.type = m.sc.type;
  }

  const int32_t reclen = out.schema.record_length;
  bool all_numeric = true;
  for (const Variable& v : out.schema.vars) all_numeric = all_numeric && v.kind == VarKind::Num;
  if (all_numeric) {
    out.bytes = std::move(m.numbers);
    return true;
  }
  if (m.stream) return m.give_up();
  // Pass 2: the records.
  out.bytes.assign(static_cast<size_t>(m.rows) * static_cast<size_t>(reclen), ' ');
  uint8_t* rec = out.bytes.data();
  for (int64_t r = 0; r < m.rows; ++r, rec += reclen) {
    bool row_end = false;
    for (size_t k = 0; k < ncols; ++k) {
      tok.field(m.cell, row_end, m.scratch, m.reason);
      const Variable& v = out.schema.vars[k];
      if (v.kind == VarKind::Num) {
        std::memcpy(rec + v.offset, m.numbers.data() + (static_cast<size_t>(r) * ncols + k) * 8, 8);
      } else {
        std::memcpy(rec + v.offset, m.cell.data(), m.cell.size());
      }
    }
  }
  return true;
}

// Reads the member from TEXT, or from m.stream a piece at a time when it
// is given.
bool parse_member(MemberRead& m, std::string_view text, std::string_view sidecar_json) {
  // The records are read into the storage the table had: reading again
  // into one table touches no fresh memory.
  m.numbers = std::move(m.out.bytes);
  m.numbers.clear();
  m.out = Table{};
  m.info = CsvReadInfo{};
  m.has_sidecar = !sidecar_json.empty();
  if (m.has_sidecar && !parse_sidecar(sidecar_json, m.sidecar_file, m.sc, m.err)) return false;
  if (m.stream && m.has_sidecar)
    for (const SidecarVar& v : m.sc.vars)
      if (v.kind == VarKind::Char) return m.give_up();
  if (m.stream) text = m.stream->text();

  CsvTokenizer tok(text);
  if (!read_header(m, tok)) return false;
  const CsvTokenizer first = tok;
  if (!read_rows(m, tok)) return false;
  if (!m.has_sidecar) text_lengths(m, first);
  if (m.numbers.capacity() > m.numbers.size() + m.numbers.size() / 4) m.numbers.shrink_to_fit();
  return lay_out_records(m, first);
}

// What a read of a large file a piece at a time came to: the member, a
// data error, or a reason to read the file whole.
enum class Streamed { Read, Failed, GaveUp };

Streamed read_streamed(const std::string& csv_path, std::string_view sidecar_json, const std::string& sidecar_path,
                       Table& out, CsvReadInfo& info, DataError& err) {
  CsvStream stream;
  if (!stream.open(csv_path)) return Streamed::GaveUp;
  bool gave_up = false;
  MemberRead m(&stream, &gave_up, csv_path, sidecar_path, out, info, err);
  if (parse_member(m, {}, sidecar_json)) return Streamed::Read;
  return gave_up ? Streamed::GaveUp : Streamed::Failed;
}

}  // namespace

bool parse_csv_member(std::string_view text, const std::string& file, std::string_view sidecar_json,
                      const std::string& sidecar_file, Table& out, CsvReadInfo& info, DataError& err) {
  MemberRead m(nullptr, nullptr, file, sidecar_file, out, info, err);
  return parse_member(m, text, sidecar_json);
}

bool read_csv_member(const std::string& csv_path, const std::string& sidecar_path, Table& out, CsvReadInfo& info,
                     DataError& err) {
  std::string side, reason;
  std::error_code ec;
  if (!sidecar_path.empty() && std::filesystem::exists(sidecar_path, ec)) {
    if (!read_file(sidecar_path, side, reason)) {
      err = DataError{sidecar_path, 0, 0, reason};
      return false;
    }
    if (side.empty()) {
      err = DataError{sidecar_path, 0, 0, "the sidecar is empty"};
      return false;
    }
  }
  switch (read_streamed(csv_path, side, sidecar_path, out, info, err)) {
    case Streamed::Read: return true;
    case Streamed::Failed: return false;
    case Streamed::GaveUp: break;
  }
  FileText text;
  if (!text.open(csv_path, reason)) {
    err = DataError{csv_path, 0, 0, reason};
    return false;
  }
  return parse_csv_member(text.text(), csv_path, side, sidecar_path, out, info, err);
}

namespace {

void append_cell(std::string& out, std::string_view s) {
  bool quote = !s.empty() && s[0] == ' ';
  for (char c : s)
    if (c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
  if (!quote) {
    out.append(s);
    return;
  }
  out.push_back('"');
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string_view trimmed_chars(const uint8_t* p, int32_t length) {
  std::string_view s(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool write_text(const std::string& path, const std::string& text, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = path + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) error = path + ": cannot be written completely";
  return ok;
}

// The text a member's CSV file is written in pieces of about this size, so
// that a large member is never held a second time as one text.
constexpr size_t kCsvChunkBytes = size_t{1} << 20;

// The CSV text of a table, handed to flush(text) whenever at least chunk
// bytes are collected and once at the end; flush returns false to stop.
template <class Flush>
bool emit_csv(const Table& table, bool* nonfinite, size_t chunk, Flush flush) {
  std::string out;
  const Schema& s = table.schema;
  // A first name that begins with a byte-order mark keeps it: the reader
  // passes over one mark, the one written here.
  if (!s.vars.empty() && s.vars[0].name.rfind("\xEF\xBB\xBF", 0) == 0) out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < s.vars.size(); ++i) {
    if (i) out.push_back(',');
    append_cell(out, s.vars[i].name);
  }
  out.push_back('\n');
  RecordWindow window;
  for (int64_t r = 0; r < table.count(); ++r) {
    const uint8_t* rec = window.at(table, r);
    if (!rec) return false;  // the records' file failed: table.failure()
    for (size_t i = 0; i < s.vars.size(); ++i) {
      if (i) out.push_back(',');
      const Variable& v = s.vars[i];
      if (v.kind == VarKind::Num) {
        double d;
        std::memcpy(&d, rec + v.offset, 8);
        out += format_number_cell(d, nonfinite);
      } else {
        std::string_view cell = trimmed_chars(rec + v.offset, v.length);
        // A lone blank cell is quoted: an empty line would read as no row.
        if (cell.empty() && s.vars.size() == 1) out += "\"\"";
        else append_cell(out, cell);
      }
      if (out.size() >= chunk) {
        if (!flush(out)) return false;
        out.clear();
      }
    }
    out.push_back('\n');
  }
  return flush(out);
}

// Writes the CSV text of a table to path piece by piece.
bool write_csv_text(const std::string& path, const Table& table, bool* nonfinite, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = path + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  bool ok = emit_csv(table, nonfinite, kCsvChunkBytes,
                     [f](const std::string& text) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); });
  ok = std::fclose(f) == 0 && ok;
  if (!ok) error = path + ": cannot be written completely";
  return ok;
}

}  // namespace

std::string csv_text(const Table& table, bool* nonfinite) {
  std::string text;
  emit_csv(table, nonfinite, kCsvChunkBytes, [&text](const std::string& piece) {
    text += piece;
    return true;
  });
  return text;
}

std::string sidecar_text(const Table& table) {
  nlohmann::ordered_json j;
  j["label"] = table.schema.label;
  j["type"] = table.schema.type;
  j["variables"] = nlohmann::ordered_json::array();
  for (const Variable& v : table.schema.vars) {
    nlohmann::ordered_json o;
    o["name"] = v.name;
    o["type"] = v.kind == VarKind::Num ? "num" : "char";
    o["length"] = v.length;
    o["label"] = v.label;
    o["format"] = v.format;
    j["variables"].push_back(std::move(o));
  }
  // A name or label that is not valid UTF-8 is written with U+FFFD in place
  // of its bad bytes rather than failing the whole member.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool write_csv_member(const Table& table, const std::string& csv_path, const std::string& sidecar_path,
                      bool* nonfinite, std::string& error) {
  std::string suffix = temporary_suffix(::getpid());
  std::string csv_tmp = csv_path + suffix, side_tmp = sidecar_path + suffix;
  // Removed however the run ends, an interrupted one included.
  const CleanupGuard csv_guard(csv_tmp, CleanupKind::File), side_guard(side_tmp, CleanupKind::File);
  bool ok = write_csv_text(csv_tmp, table, nonfinite, error) &&
            write_text(side_tmp, sidecar_text(table), error);
  std::error_code ec;
  if (ok) {
    // The CSV first: a failure then leaves the old pair as it was, and a
    // failure of the sidecar's rename leaves a pair the reader refuses
    // (its names no longer match), never a new sidecar beside old data.
    std::filesystem::rename(csv_tmp, csv_path, ec);
    if (!ec) {
      std::filesystem::rename(side_tmp, sidecar_path, ec);
      if (ec) error = sidecar_path + ": cannot be put in place: " + ec.message();
    } else {
      error = csv_path + ": cannot be put in place: " + ec.message();
    }
    ok = !ec;
  }
  std::filesystem::remove(csv_tmp, ec);
  std::filesystem::remove(side_tmp, ec);
  return ok;
}

std::string temporary_suffix(long pid) { return ".tmp" + std::to_string(pid); }

void remove_stale_temporaries(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    const size_t at = name.rfind(".tmp");
    if (at == std::string::npos || at + 4 == name.size()) continue;
    const std::string base = name.substr(0, at), digits = name.substr(at + 4);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const bool member_file = (base.size() > 4 && upper(base.substr(base.size() - 4)) == ".CSV") ||
                             (base.size() > 10 && base.substr(base.size() - 10) == ".meta.json");
    if (!member_file) continue;
    const long pid = std::stol(digits);
    // A writer that still runs keeps its files; kill(0) only asks.
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    std::error_code rc;
    if (entry.is_regular_file(rc)) std::filesystem::remove(entry.path(), rc);
  }
}

std::string sidecar_path_for(const std::string& csv_path) {
  std::string base = csv_path;
  if (base.size() >= 4 && upper(base.substr(base.size() - 4)) == ".CSV") base.resize(base.size() - 4);
  return base + ".meta.json";
}

bool csv_use_cell_path(CsvCellPath path) {
  if (!cpu_runs(path)) return false;
  g_cell_path = path;
  return true;
}

CsvCellPath csv_cell_path() { return g_cell_path; }
