// Power functions: num_pow (a > 0) and num_pow_status (any x, with a status
// instead of a raise). The general case of num_pow is a port of the
// freely distributable math library's e_pow, whose notice follows; the port
// keeps its arithmetic for positive finite bases and replaces its overflow
// and underflow results by the missing value and 0.
//
// ====================================================
// Copyright (C) 2004 by Sun Microsystems, Inc. All rights reserved.
//
// Permission to use, copy, modify, and distribute this
// software is freely granted, provided that this notice
// is preserved.
// ====================================================
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "abi/plat_fp.h"
#include "num/num_expow.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"

namespace {

int32_t high_word(double x) { return static_cast<int32_t>(std::bit_cast<uint64_t>(x) >> 32); }
uint32_t low_word(double x) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(x)); }
double with_low_zero(double x) { return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & 0xFFFFFFFF00000000ULL); }
double with_high_word(double x, int32_t hi) {
  return std::bit_cast<double>((std::bit_cast<uint64_t>(x) & 0xFFFFFFFFULL) |
                               (static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32));
}

// d^m by square-and-multiply over the bits of m.
double power_by_squaring(double d, uint32_t m) {
  double result = 1.0;
  while (m != 0) {
    if (m & 1u) result *= d;
    d *= d;
    m >>= 1;
  }
  return result;
}

// x^y for finite x > 0 and finite y with |y| < 2^31, as the library routine
// computes it: log2 x = t1 + t2 in extended precision, y·log2 x = n + y' with
// |y'| <= 0.5, then 2^n·e^(y'·ln 2).
double pow_general(double x, double y) {
  static const double bp[] = {1.0, 1.5};
  static const double dp_h[] = {0.0, 5.84962487220764160156e-01};
  static const double dp_l[] = {0.0, 1.35003920212974897128e-08};
  const double two53 = 9007199254740992.0;
  // Polynomial for (3/2)·(log x − 2s − 2/3·s³).
  const double L1 = 5.99999999999994648725e-01, L2 = 4.28571428578550184252e-01,
               L3 = 3.33333329818377432918e-01, L4 = 2.72728123808534006489e-01,
               L5 = 2.30660745775561754067e-01, L6 = 2.06975017800338417784e-01;
  const double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03,
               P3 = 6.61375632143793436117e-05, P4 = -1.65339022054652515390e-06,
               P5 = 4.13813679705723846039e-08;
  const double lg2 = 6.93147180559945286227e-01, lg2_h = 6.93147182464599609375e-01,
               lg2_l = -1.90465429995776804525e-09;
  const double ovt = 8.0085662595372944372e-17;  // −(1024 − log2(overflow + 0.5 ulp))
  const double cp = 9.61796693925975554329e-01;  // 2/(3 ln 2)
  const double cp_h = 9.61796700954437255859e-01, cp_l = -7.02846165095275826516e-09;

  if (y == 0.5) return std::sqrt(x);

  // The library's series branch for x near 1 serves only |y| > 2^31, which
  // num_pow handles before this.
  int32_t ix = high_word(x);
  double ax = x;
  double t1, t2;
  {
    int32_t n = 0;
    if (ix < 0x00100000) {  // subnormal x
      ax *= two53;
      n -= 53;
      ix = high_word(ax);
    }
    n += (ix >> 20) - 0x3FF;
    const int32_t j = ix & 0x000FFFFF;
    ix = j | 0x3FF00000;  // normalised
    int k;
    if (j <= 0x3988E) {
      k = 0;  // |x| < sqrt(3/2)
    } else if (j < 0xBB67A) {
      k = 1;  // |x| < sqrt(3)
    } else {
      k = 0;
      n += 1;
      ix -= 0x00100000;
    }
    ax = with_high_word(ax, ix);

    // s = s_h + s_l = (x − 1)/(x + 1) or (x − 1.5)/(x + 1.5).
    double u = ax - bp[k];
    double v = 1.0 / (ax + bp[k]);
    const double s = u * v;
    const double s_h = with_low_zero(s);
    double t_h = with_high_word(0.0, ((ix >> 1) | 0x20000000) + 0x00080000 + (k << 18));
    double t_l = ax - (t_h - bp[k]);
    const double s_l = v * ((u - s_h * t_h) - s_h * t_l);
    // log(ax).
    double s2 = s * s;
    double r = s2 * s2 * (L1 + s2 * (L2 + s2 * (L3 + s2 * (L4 + s2 * (L5 + s2 * L6)))));
    r += s_l * (s_h + s);
    s2 = s_h * s_h;
    t_h = with_low_zero(3.0 + s2 + r);
    t_l = r - ((t_h - 3.0) - s2);
    u = s_h * t_h;
    v = s_l * t_h + t_l * s;
    // 2/(3 ln 2)·(s + ...).
    const double p_h = with_low_zero(u + v);
    const double p_l = v - (p_h - u);
    const double z_h = cp_h * p_h;
    const double z_l = cp_l * p_h + p_l * cp + dp_l[k];
    // log2(ax) = n + dp_h + z_h + z_l.
    const double t = static_cast<double>(n);
    t1 = with_low_zero(((z_h + z_l) + dp_h[k]) + t);
    t2 = z_l - (((t1 - t) - dp_h[k]) - z_h);
  }

  // (y1 + y2)·(t1 + t2) with y1 the high part of y.
  const double y1 = with_low_zero(y);
  const double p_l = (y - y1) * t1 + y * t2;
  double p_h = y1 * t1;
  double z = p_l + p_h;
  int32_t j = high_word(z);
  const uint32_t i_lo = low_word(z);
  if (j >= 0x40900000) {  // z >= 1024
    if (((j - 0x40900000) | static_cast<int32_t>(i_lo)) != 0) return num_missing();
    if (p_l + ovt > z - p_h) return num_missing();
  } else if ((j & 0x7FFFFFFF) >= 0x4090CC00) {  // z <= −1075
    if (((j - static_cast<int32_t>(0xC090CC00)) | static_cast<int32_t>(i_lo)) != 0) return 0.0;
    if (p_l <= z - p_h) return 0.0;
  }

  // 2^(p_h + p_l).
  const int32_t i = j & 0x7FFFFFFF;
  int32_t k = (i >> 20) - 0x3FF;
  int32_t n = 0;
  if (i > 0x3FE00000) {  // |z| > 0.5: n = [z + 0.5]
    n = j + (0x00100000 >> (k + 1));
    k = ((n & 0x7FFFFFFF) >> 20) - 0x3FF;
    const double t = with_high_word(0.0, static_cast<int32_t>(static_cast<uint32_t>(n) & ~(0x000FFFFFu >> k)));
    n = ((n & 0x000FFFFF) | 0x00100000) >> (20 - k);
    if (j < 0) n = -n;
    p_h -= t;
  }
  double t = with_low_zero(p_l + p_h);
  const double u = t * lg2_h;
  const double v = (p_l - (t - p_h)) * lg2 + t * lg2_l;
  z = u + v;
  const double w = v - (z - u);
  t = z * z;
  const double tt = z - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  const double r = (z * tt) / (tt - 2.0) - (w + z * w);
  z = 1.0 - (r - z);
  j = high_word(z) + static_cast<int32_t>(static_cast<uint32_t>(n) << 20);
  if ((j >> 20) <= 0) return std::ldexp(z, n);  // subnormal result
  return with_high_word(z, j);
}

bool is_integral(double v) { return std::trunc(v) == v; }

}  // namespace

double num_pow(double a, double b) {
  if (!(a > 0.0) || std::isnan(b)) return num_missing();
  if (a == 1.0 || b == 0.0) return 1.0;
  if (std::isinf(a)) return b > 0.0 ? num_missing() : 0.0;
  if (std::fabs(b) > 2147483647.0) {
    const double t = b * std::log(a);
    if (t > kNumLogDblMax) {
      plat_fp_raise(kPlatFpOverflow);
      return DBL_MAX;
    }
    if (t < kNumExpZeroLimit) return 0.0;
    return num_exp(t);
  }
  if (is_integral(b)) {
    const double base = b < 0.0 ? 1.0 / a : a;
    return power_by_squaring(base, static_cast<uint32_t>(std::fabs(b)));
  }
  return pow_general(a, b);
}

double num_pow_status(double x, double y, int32_t* status) {
  *status = 0;
  if (std::isnan(x) || std::isnan(y)) {
    *status = 2;
    return num_missing();
  }
  if (y > 0.0) {
    if (x == 0.0) return 0.0;
    if (y == 1.0) return x;
  } else {
    if (x == 0.0) {
      *status = 3;
      return num_missing();
    }
    if (y == 0.0) return 1.0;
  }
  const double c = std::fabs(y);
  const double d = std::fabs(x);
  bool integral = false;
  int32_t n = 0;
  if (c >= 2147483647.0) {
    if (x < 0.0) {
      *status = 2;
      return num_missing();
    }
    if (d == 1.0) return 1.0;
  } else if (is_integral(y)) {
    integral = true;
    n = static_cast<int32_t>(y);
    if (d == 1.0) return (x < 0.0 && (n & 1)) ? -1.0 : 1.0;
  } else {
    if (x < 0.0) {
      *status = 2;
      return num_missing();
    }
    if (d == 1.0) return 1.0;
  }
  if (c >= kNumRoundedSqrtDblMax) {
    if ((d > 1.0) == (y > 0.0)) {
      *status = 1;
      return num_missing();
    }
    return 0.0;
  }
  const double l = 1.0000000000000007 * y * std::log(d);
  if (l >= kNumLogDblMax) {
    *status = 1;
    return num_missing();
  }
  if (l <= kNumExpZeroLimit) return 0.0;
  double result;
  if (integral && std::fabs(l) < 72.0873067782343) {
    result = power_by_squaring(d, static_cast<uint32_t>(n < 0 ? -static_cast<int64_t>(n) : n));
    if (y < 0.0) result = 1.0 / result;
  } else {
    result = num_pow(d, y);
  }
  if (x < 0.0 && (n & 1)) result = -result;
  return result;
}
