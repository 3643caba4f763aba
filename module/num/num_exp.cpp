// The exponential: W. J. Cody and W. Waite's rational approximation of e^g on
// |g| <= ln 2 / 2 after a one-constant reduction x = n·ln 2 + g, scaled by
// exponent arithmetic. No table and one division, since every likelihood
// evaluation runs it. The one-constant reduction costs accuracy near the
// ends of the range (about 8e-14 relative at |x| = 700); the likelihoods'
// results are tied to this routine, so that stays.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "abi/plat_fp.h"
#include "num/num_expow.h"
#include "num/num_kernels.h"

double num_exp(double x) {
  if (std::isnan(x)) return x;
  if (x > kNumExpRaiseLimit) {
    // What the formula gives there, without converting a huge x to an int.
    plat_fp_raise(kPlatFpOverflow);
    return std::numeric_limits<double>::infinity();
  }
  if (x < kNumExpZeroLimit) return 0.0;
  if (std::fabs(x) < kNumExpTiny) return 1.0;
  int32_t n = static_cast<int32_t>(std::fabs(x) * kNumExpLog2e + 0.5);
  if (x < 0.0) n = -n;
  const double g = x - n * kNumExpLn2;
  const double z = g * g;
  const double p = g * (kNumExpP0 + z * (kNumExpP1 + z * kNumExpP2));
  const double q = kNumExpQ0 + z * (kNumExpQ1 + z * kNumExpQ2);
  const double r = 0.5 + p / (q - p);
  // r·2^(n+1) by the exponent field where the result is normal (nearly
  // always: the likelihoods call this for every row); num_ldexp otherwise.
  const uint64_t bits = std::bit_cast<uint64_t>(r);
  const int64_t field = static_cast<int64_t>((bits >> 52) & 0x7FF) + n + 1;
  if (field > 0 && field < 0x7FF && r != 0.0)
    return std::bit_cast<double>((bits & ~(0x7FFULL << 52)) | (static_cast<uint64_t>(field) << 52));
  return num_ldexp(r, n + 1);
}
