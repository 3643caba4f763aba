// Log gamma, the incomplete gamma function and their helpers (see
// num_gamma.h). The incomplete gamma function sums a series for the lower
// tail or Legendre's continued fraction for the upper tail, whichever
// converges fast for (x, s), and uses a uniform asymptotic form for shapes
// of 10^9 and more. The 2000-term limit of the series makes it fail (never
// answer wrongly) for x near s once s is above a few times 10^4.
#include "num/num_gamma.h"
#include "num/num_limits.h"

#include <cfloat>
#include <cmath>

#include "num/num_expow.h"
#include "num/num_kernels.h"
#include "num/num_normal.h"

namespace {

constexpr double kLogSqrt2Pi = 0.9189385332046728;
constexpr double kEpsHalf = 5.551115123125785e-16;
constexpr double kNearOne = 1.110223024625157e-16;

// Value of 1/(1 + h_0/(1 + h_1/(1 + ...))) evaluated forwards, steps
// j = 0..max_steps − 1 forming convergent j + 1 by A_{j+1} = A_j + h_j·A_{j−1}
// (B alike) from A_{−1} = 0, A_0 = 1, B_{−1} = B_0 = 1. Stops when two
// convergents agree to kEpsHalf relative; false when they never do. The
// working values are rescaled by a power of two when A leaves [2^−510, 2^510].
template <typename H>
bool forward_fraction(H h, int max_steps, double* value) {
  double a_prev = 0.0, a = 1.0, b_prev = 1.0, b = 1.0;
  double v_prev = 1.0;
  for (int j = 0; j < max_steps; ++j) {
    const double hj = h(j);
    const double a_next = a + hj * a_prev;
    const double b_next = b + hj * b_prev;
    a_prev = a;
    a = a_next;
    b_prev = b;
    b = b_next;
    const double mag = std::fabs(a_prev);
    if (mag > kNumRoundedSqrtDblMax || (mag < kNumSqrtDblMin && mag != 0.0)) {
      int e;
      a_prev = std::frexp(a_prev, &e);
      a = num_ldexp(a, -e);
      b_prev = num_ldexp(b_prev, -e);
      b = num_ldexp(b, -e);
    }
    const double v = a / b;
    if (std::fabs(v - v_prev) < kEpsHalf * v) {
      *value = v;
      return true;
    }
    v_prev = v;
  }
  return false;
}

// Q(r, x)·Γ(r)·e^x·x^(1−r) by Legendre's continued fraction.
bool upper_fraction(double x, double r, double* v) {
  return forward_fraction(
      [=](int j) {
        const double k = j / 2 + 1;  // 1, 1, 2, 2, 3, ...
        return (j % 2 == 0) ? (k - r) / x : k / x;
      },
      1001, v);
}

// P(r, x)·Γ(r + 1)·e^x·x^(−r) by the continued fraction of the lower tail.
bool lower_fraction(double x, double r, double* v) {
  return forward_fraction(
      [=](int j) {
        const int i = j + 1;  // δ_i
        if (i % 2 == 1) {
          const double m = (i - 1) / 2;
          return -(r + m) * x / ((r + 2 * m) * (r + 2 * m + 1));
        }
        const double m = i / 2;
        return m * x / ((r + 2 * m - 1) * (r + 2 * m));
      },
      1000, v);
}

// Σ_j x^j/((r + 1)···(r + j)) = P(r, x)·Γ(r + 1)·e^x·x^(−r).
bool lower_series(double x, double r, double* sum) {
  double term = 1.0;
  double s = 1.0;
  for (int j = 1; j <= 2000; ++j) {
    term *= x / (r + j);
    s += term;
    if (term / s <= kEpsHalf) {
      *sum = s;
      return true;
    }
  }
  return false;
}

int32_t incgamma_fail(double* p, double* q, double* density) {
  *p = -2.0;
  *q = -2.0;
  *density = 0.0;
  return 1;
}

// Clamps the first-computed tail to [0, 1] and sets the other to 1 minus it.
int32_t incgamma_set(bool value_is_p, double value, double* p, double* q) {
  value = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
  if (value_is_p) {
    *p = value;
    *q = 1.0 - value;
  } else {
    *q = value;
    *p = 1.0 - value;
  }
  return 0;
}

}  // namespace

double num_stirling_corr(double x) {
  const double b = 1.0 / (x * x);
  return (1.0 / x) *
         (0.08333333333333333 +
          b * (-0.002777777777777778 +
               b * (0.0007936507936507937 +
                    b * (-0.0005952380952380953 + b * (0.0008417508417508417 + b * -0.0019175269175269176)))));
}

double num_lgamma(double x) {
  if (x <= 2.225073858507202e-308) return -99.0;
  if (std::fabs(x - 1.0) < kNearOne || std::fabs(x - 2.0) < kNearOne) return 0.0;
  // Stirling's form would give ∞ − ∞ there.
  if (x == INFINITY) return x;
  if (x >= 15.0) return kLogSqrt2Pi - x + (x - 0.5) * std::log(x) + num_stirling_corr(x);
  double p = 1.0;
  double y = x;
  while (y < 1.0) {
    p /= y;
    y += 1.0;
  }
  while (y > 2.0) {
    y -= 1.0;
    p *= y;
  }
  if (std::fabs(x - 0.5 - std::trunc(x)) < kNearOne) return std::log(p) - 0.12078223763524522;
  double lg;
  if (y < 1.5) {
    const double w = y - 1.0;
    const double n =
        -0.5772156649015329 +
        w * (-0.8017986934675778 +
             w * (0.2079812846119617 +
                  w * (0.7494577256954738 +
                       w * (0.36252537533106266 + w * (0.05692342633165193 + w * 0.002126546376940967)))));
    const double d =
        2.8139668163177345 +
        w * (2.9550965510668346 +
             w * (1.4276752135116328 +
                  w * (0.31469269123782706 + w * (0.026724016735058816 + w * 0.0005124543681927987))));
    lg = w * n / (1.0 + w * d);
  } else {
    const double w = y - 2.0;
    const double n =
        0.42278433509846713 +
        w * (0.9712118746069075 +
             w * (0.8058203645027399 +
                  w * (0.3098673634213962 +
                       w * (0.05678875296955259 + w * (0.004410493669232917 + w * 9.627912858833401e-05)))));
    const double d =
        1.5344580849517535 +
        w * (0.8949255863507323 +
             w * (0.24611091348667924 +
                  w * (0.03194668377437606 + w * (0.0016767266689027731 + w * 2.1326962979603636e-05))));
    lg = w * n / (1.0 + w * d);
  }
  return std::log(p) + lg;
}

double num_log1p(double x) {
  if (std::fabs(x) > 0.03125) return std::log(1.0 + x);
  const double u = x / (1.0 + 0.5 * x);
  const double u2 = u * u;
  return u + u * u2 * (0.08333333333333427 - 0.0023812878804825234 * u2) / (1.0 - 0.178575454351365 * u2);
}

int32_t num_mills_fraction(double x, double* ratio, int32_t* steps) {
  // R = (1/x)/(1 + b/(1 + 2b/(1 + 3b/(1 + ...)))), b = 1/x², forwards.
  const double b = 1.0 / (x * x);
  double a_prev = 0.0, a = 1.0 / x, d_prev = 1.0, d = 1.0;
  double v_prev = a;
  int32_t k = 1;
  for (; k <= 100; ++k) {
    const double kb = k * b;
    const double a_next = a + kb * a_prev;
    const double d_next = d + kb * d_prev;
    a_prev = a;
    a = a_next;
    d_prev = d;
    d = d_next;
    const double v = a / d;
    *ratio = v;
    if (std::fabs(v - v_prev) <= kEpsHalf * v) break;
    v_prev = v;
  }
  *steps = k > 100 ? 100 : k;
  return k >= 100 ? 1 : 0;
}

int32_t num_mills_ratio(double x, double* ratio) {
  if (std::isnan(x)) {
    *ratio = x;
    return 1;
  }
  if (x < 5.0) {
    double r = num_exp(0.5 * x * x + kLogSqrt2Pi);
    if (x >= -10.0) r *= num_normal_cdf(-x);
    *ratio = r;
    return 0;
  }
  int32_t steps;
  return num_mills_fraction(x, ratio, &steps);
}

int32_t num_incgamma(double x, double s, double* p, double* q, double* density) {
  if (std::isnan(x) || std::isnan(s) || s == INFINITY || s < 0.0 || x < 0.0) return incgamma_fail(p, q, density);
  if (s == 0.0) {
    *density = 0.0;
    return incgamma_set(false, 0.0, p, q);
  }
  if (x == 0.0) {
    *density = s == 1.0 ? 1.0 : 0.0;
    return incgamma_set(true, 0.0, p, q);
  }
  if (x == INFINITY) {
    *density = 0.0;
    return incgamma_set(false, 0.0, p, q);
  }

  const bool shifted = s < 1.0;
  const double r = shifted ? s + 1.0 : s;
  const double t = x / r;
  const double u = (r < 10.0 || std::fabs(t - 1.0) > 0.3)
                       ? (r - 1.0) * std::log(x) - x - num_lgamma(r)
                       : r - kLogSqrt2Pi - x + (r - 1.0) * std::log(t) - 0.5 * std::log(r) - num_stirling_corr(r);
  const bool p_first = x <= r || x <= 1.0;

  double first;
  if (r >= 1e9 && 0.7 * std::sqrt(r) + 0.02 * r >= std::fabs(x - r)) {
    // Uniform asymptotic form (no shape shift can be pending here).
    *density = num_exp(u);
    if (t > 1000.0) return incgamma_set(false, 0.0, p, q);
    if (t < 0.001) return incgamma_set(true, 0.0, p, q);
    const double nine_r = 9.0 * r;
    const double root = std::sqrt(nine_r);
    const double z = (std::cbrt(t) - 1.0 + 1.0 / nine_r) * root;
    const double f = z * z;
    const double d = num_exp(-f / 2.0) * 0.3989422804014327 *
                     ((f / 3.0 - 1.0) * 0.25 * z - (7.0 - f * (4.0 + f)) / (15.0 * root)) / nine_r;
    if (z > 0.0) return incgamma_set(false, num_normal_cdf(-z) - d, p, q);
    return incgamma_set(true, num_normal_cdf(z) + d, p, q);
  }
  if (p_first) {
    double v;
    const bool ok = r >= 1e9 ? lower_fraction(x, r, &v) : lower_series(x, r, &v);
    if (!ok) return incgamma_fail(p, q, density);
    first = num_exp(std::log(t * v) + u);
  } else {
    double v;
    if (!upper_fraction(x, r, &v)) return incgamma_fail(p, q, density);
    first = v > 0.0 ? num_exp(std::log(v) + u) : 0.0;
  }

  const double dens_r = u < -kNumLogDblMax ? 0.0 : (u > kNumLogDblMax ? DBL_MAX : num_exp(u));
  *density = dens_r;
  if (shifted) {
    // P(s, x) = P(s + 1, x) + x^s·e^(−x)/Γ(s + 1), and that term is the
    // density of shape s + 1.
    first = p_first ? first + dens_r : first - dens_r;
    *density = dens_r * s / x;
  }
  return incgamma_set(p_first, first, p, q);
}
