// The normal distribution (see num_normal.h). Φ comes from W. J. Cody's
// rational Chebyshev approximations of erf and erfc; the quantile from
// rational forms in √(−2 ln q) with a Newton iteration on log Φ in the deep
// lower tail, where those forms lose accuracy.
#include "num/num_normal.h"

#include <cmath>

#include "num/num_expow.h"
#include "num/num_gamma.h"
#include "num/num_kernels.h"
#include "num/num_normal_coefs.h"

namespace {

constexpr double kLogSqrt2Pi = 0.9189385332046728;

// erf(a) for |a| <= kErfSmallEnd.
double erf_small(double a) {
  const double t = std::fabs(a) <= kErfSmallTiny ? 0.0 : a * a;
  return a * num_horner(kErfSmallP, t) / num_horner(kErfSmallQ, t);
}

// erfc(b) for b > kErfSmallEnd.
double erfc_large(double b) {
  if (b <= kErfcMidEnd) return num_exp(-b * b) * num_horner(kErfcMidR, b) / num_horner(kErfcMidS, b);
  const double e = -b * b;
  if (e < kNumExpZeroLimit) return 0.0;
  const double u = 1.0 / (b * b);
  return (num_exp(e) / b) * (kInvSqrtPi - u * num_horner(kErfcTailT, u) / num_horner(kErfcTailW, u));
}

// 1 − Φ(|x|) = erfc(|x|/√2)/2.
double upper_tail(double ax) {
  const double b = kNormInvSqrt2 * ax;
  if (b <= kErfSmallEnd) return (1.0 - erf_small(b)) / 2.0;
  return num_ldexp(erfc_large(b), -1);
}

}  // namespace

double num_normal_cdf(double x) {
  if (std::isnan(x)) return x;
  const double a = kNormInvSqrt2 * x;
  const double b = std::fabs(a);
  if (b > kNormCdfSaturates) return x > 0.0 ? 1.0 : 0.0;
  if (b <= kErfSmallEnd) {
    if (x > 0.0) return (1.0 + erf_small(a)) / 2.0;
    return (1.0 - erf_small(-a)) / 2.0;
  }
  const double e = erfc_large(b);
  return x > 0.0 ? num_ldexp(2.0 - e, -1) : num_ldexp(e, -1);
}

int32_t num_log_normal_probs(double x, double* log_cdf, double* log_sf, double* log_pdf) {
  *log_pdf = -x * x / 2.0 - kLogSqrt2Pi;
  if (std::isnan(x)) return 1;
  const double ax = std::fabs(x);
  double log_q;
  if (ax >= 5.0) {
    double m;
    if (num_mills_ratio(ax, &m) != 0) return 1;
    log_q = std::log(m) + *log_pdf;
  } else {
    log_q = std::log(upper_tail(ax));
  }
  const double log_other = num_log1p(-num_exp(log_q));
  if (x <= 0.0) {
    *log_cdf = log_q;
    *log_sf = log_other;
  } else {
    *log_sf = log_q;
    *log_cdf = log_other;
  }
  return 0;
}

double num_normal_quantile(double p) {
  // Also refuses a NaN: unguarded, p < 0 would give a finite value.
  if (!(p >= 0.0 && p <= 1.0)) return num_missing();
  if (p == 0.0) return -37.64030867301702;
  if (p == 1.0) return 7.941345326170997;
  constexpr double kNewtonFailed = -37.51776241585513;
  if (p < kQuantileNewtonBelow) {
    const double d = std::log(p);
    const double eps = std::fabs(d) * 1e-12;
    double z = -std::sqrt(-2.0 * d);
    for (int step = 1; step < 30; ++step) {
      double log_cdf, log_sf, log_pdf;
      if (num_log_normal_probs(z, &log_cdf, &log_sf, &log_pdf) != 0) return kNewtonFailed;
      const double r = log_cdf - d;
      z -= r * num_exp(log_cdf - log_pdf);
      if (std::fabs(r) < eps) return z;
    }
    return kNewtonFailed;
  }
  const double q = p > 0.5 ? 1.0 - p : p;
  const double t = std::sqrt(-2.0 * std::log(q)) - kQuantileShift;
  double z;
  if (q > kQuantileMidLow) {
    z = t * num_horner(kQuantileMidA, t) / num_horner(kQuantileMidB, t);
  } else {
    const double f = 1.0 / t;
    z = t * num_horner(kQuantileTailC, f) / num_horner(kQuantileTailD, f);
  }
  return p > 0.5 ? z : -z;
}

double num_chisq_upper(double x, int32_t df) {
  double p, q, density;
  if (num_incgamma(x / 2.0, df / 2.0, &p, &q, &density) != 0) return num_missing();
  return q;
}
