// Truncated-normal draw by inversion of the normal distribution function.
#include "num/num_limits.h"
#include "num/num_truncnorm.h"

#include <cmath>

#include "num/num_halton.h"
#include "num/num_normal.h"
#include "num/num_random.h"
#include "num/num_kernels.h"

namespace {

// Phi of the standardised bound, or false when that bound cannot be formed.
bool bound_probability(double bound, double mu, double sigma, double* phi) {
  const double a = num_safe_div(bound - mu, sigma);
  if (std::isnan(a) || std::isinf(a)) return false;
  *phi = num_normal_cdf(a);
  return true;
}

}  // namespace

int32_t num_truncnorm_draw(int32_t kind, double* state, uint32_t base, double u, double mu, double sigma,
                           double lower, double upper, double* p, double* u_out, double* z) {
  if (lower > upper) return 1;
  double phi_a = 0.0;
  if (!(lower < -kNumSqrtDblMax) && !bound_probability(lower, mu, sigma, &phi_a)) return 1;
  double phi_b = 1.0;
  if (!(upper > kNumSqrtDblMax) && !bound_probability(upper, mu, sigma, &phi_b)) return 1;

  if (kind == kNumDrawUniform) {
    // The seed travels as a double; it is checked before it becomes an int.
    const double s = *state;
    if (!(s >= 1.0 && s <= 2147483646.0) || s != std::floor(s)) return 1;
    int32_t seed = static_cast<int32_t>(s);
    u = num_uniform(&seed);
    *state = seed;
  } else if (kind == kNumDrawHalton) {
    u = num_radical_inverse(*state, static_cast<int32_t>(base));
    if (std::isnan(u)) return 1;
  } else if (!(u >= 0.0 && u <= 1.0)) {
    return 1;
  }

  const double prob = phi_a + (phi_b - phi_a) * u;
  double draw = mu + sigma * num_normal_quantile(prob);
  // When both bounds lie in one saturated tail Phi(a) = Phi(b) and the
  // quantile lands outside the interval; clamping also absorbs round-off at
  // the bounds.
  if (draw < lower) draw = lower;
  if (draw > upper) draw = upper;
  *p = prob;
  *u_out = u;
  *z = draw;
  return 0;
}
