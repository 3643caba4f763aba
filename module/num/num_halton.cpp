// Radical inverse by stripping the leading digit of index + 1 one power of
// the base at a time, and the integer power behind it. Every intermediate is
// a whole number below 2^53 or a sum of digit fractions, so the digits are
// exact and only the final sum rounds.
#include "num/num_halton.h"
#include "num/num_limits.h"

#include <cmath>

#include "num/num_kernels.h"

namespace {

// Indexes from 2^53 on are no longer all whole numbers as doubles.
constexpr double kIndexLimit = 9007199254740992.0;

}  // namespace

double num_ipow(double x, int32_t n) {
  if (n < 0) return num_missing();
  if (n == 0) return 1.0;
  if (n == 1) return x;
  const double ax = std::fabs(x);
  if (ax < kNumSqrtDblMin) return 0.0;
  double r = 1.0;
  if (ax <= 1.0) {
    for (int32_t i = 0; i < n; ++i) r *= x;
    return r;
  }
  const double limit = kNumSqrtDblMax / ax;
  for (int32_t i = 0; i < n; ++i) {
    if (std::fabs(r) > limit) return num_missing();
    r *= x;
  }
  return r;
}

double num_radical_inverse(double index, int32_t base) {
  // The guards keep NaN and infinity away from the digit count below, which
  // is converted to an integer.
  if (!(index >= 0.0) || index >= kIndexLimit || index != std::floor(index) || base < 2) {
    return num_missing();
  }
  const double b = base;
  double x = index + 1.0;
  int32_t digits = static_cast<int32_t>(std::ceil(std::log(x) / std::log(b)));
  // For x just above a power b^k the quotient of the logarithms rounds down
  // to k (from about 2^47 on in base 2); one more digit keeps the leading one.
  if (num_ipow(b, digits) < x) ++digits;
  double sum = 0.0;
  while (digits > 0 && x > b) {
    --digits;
    const double e = num_ipow(b, digits);
    if (x - e > 0.0) {
      const double f = std::fmod(x - e, e);
      sum += (std::floor((x - 1.0 - e) / e) + 1.0) / (b * e);
      x = f > 0.0 ? f : e;
    }
  }
  if (x > b) return num_missing();
  return (x - 1.0) / b + sum;
}

double num_halton_digits(uint64_t index, int32_t base) {
  if (base < 2 || index >= kNumHaltonDigitLimit) return num_radical_inverse(static_cast<double>(index), base);
  // 2^44 has at most 44 digits in base 2.
  constexpr int32_t kMaxDigits = 45;
  uint32_t digit[kMaxDigits];
  const uint64_t b = static_cast<uint64_t>(base);
  int32_t count = 0;
  if (index < (uint64_t{1} << 32)) {
    // The common case in 32 bits: a cheaper division.
    uint32_t i = static_cast<uint32_t>(index);
    const uint32_t b32 = static_cast<uint32_t>(base);
    do {
      digit[count++] = i % b32;
      i /= b32;
    } while (i > 0);
  } else {
    uint64_t i = index;
    do {
      digit[count++] = static_cast<uint32_t>(i % b);
      i /= b;
    } while (i > 0);
  }
  // Digit p counts b^-(p+1); b^(p+1) is below 2^53, so exact as a double.
  uint64_t power[kMaxDigits + 1];
  power[1] = b;
  for (int32_t p = 1; p < count; ++p) power[p + 1] = power[p] * b;
  double sum = 0.0;
  for (int32_t p = count - 1; p >= 1; --p) {
    if (digit[p] != 0) sum += static_cast<double>(digit[p]) / static_cast<double>(power[p + 1]);
  }
  return static_cast<double>(digit[0]) / static_cast<double>(base) + sum;
}

namespace {

// partial[p] for p = from down to 1, from partial[from + 1].
void halton_partials(NumHaltonRun* run, int32_t from) {
  for (int32_t p = from; p >= 1; --p) {
    double s = run->partial[p + 1];
    if (run->digit[p] != 0) s += static_cast<double>(run->digit[p]) / static_cast<double>(run->power[p + 1]);
    run->partial[p] = s;
  }
}

void halton_value(NumHaltonRun* run) {
  run->value = static_cast<double>(run->digit[0]) / static_cast<double>(run->base) + run->partial[1];
}

}  // namespace

void num_halton_run_start(NumHaltonRun* run, uint64_t index, int32_t base) {
  run->index = index;
  run->base = base >= 2 ? static_cast<uint32_t>(base) : 0;
  run->count = 0;
  if (base < 2 || index >= kNumHaltonDigitLimit) {
    run->value = num_halton_digits(index, base);
    return;
  }
  const uint64_t b = run->base;
  uint64_t i = index;
  do {
    run->digit[run->count++] = static_cast<uint32_t>(i % b);
    i /= b;
  } while (i > 0);
  run->power[0] = 1;
  for (int32_t p = 0; p < run->count; ++p) run->power[p + 1] = run->power[p] * b;
  run->partial[run->count] = 0.0;
  halton_partials(run, run->count - 1);
  halton_value(run);
}

void num_halton_run_next(NumHaltonRun* run) {
  ++run->index;
  if (run->base == 0 || run->index >= kNumHaltonDigitLimit) {
    run->value = num_halton_digits(run->index, static_cast<int32_t>(run->base));
    return;
  }
  int32_t p = 0;
  while (++run->digit[p] == run->base) {
    run->digit[p] = 0;
    if (++p == run->count) {
      // One digit more: every partial sum starts from the new top digit.
      run->power[p + 1] = run->power[p] * run->base;
      ++run->count;
      run->partial[run->count] = 0.0;
      run->digit[p] = 1;
      halton_partials(run, run->count - 1);
      halton_value(run);
      return;
    }
  }
  if (p >= 1) halton_partials(run, p);
  halton_value(run);
}
