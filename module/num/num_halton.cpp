// Radical inverse by stripping the leading digit of index + 1 one power of
// the base at a time, and the integer power behind it. Every intermediate is
// a whole number below 2^53 or a sum of digit fractions, so the digits are
// exact and only the final sum rounds.
#include "num/num_halton.h"

#include <cmath>

#include "num/num_kernels.h"

namespace {

// Below this |x|, x^2 underflows: every power from 2 on is taken as 0.
constexpr double kIpowTiny = 1.491668147e-154;
// sqrt(DBL_MAX): the products of num_ipow stay below it.
constexpr double kIpowHuge = 1.3407807929942596e154;
// Indexes from 2^53 on are no longer all whole numbers as doubles.
constexpr double kIndexLimit = 9007199254740992.0;

}  // namespace

double num_ipow(double x, int32_t n) {
  if (n < 0) return num_missing();
  if (n == 0) return 1.0;
  if (n == 1) return x;
  const double ax = std::fabs(x);
  if (ax < kIpowTiny) return 0.0;
  double r = 1.0;
  if (ax <= 1.0) {
    for (int32_t i = 0; i < n; ++i) r *= x;
    return r;
  }
  const double limit = kIpowHuge / ax;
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
