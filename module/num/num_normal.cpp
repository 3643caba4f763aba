// The normal distribution (see num_normal.h). Φ comes from W. J. Cody's
// rational Chebyshev approximations of erf and erfc; the quantile from
// rational forms in √(−2 ln q) with a Newton iteration on log Φ in the deep
// lower tail, where those forms lose accuracy.
#include "num/num_normal.h"

#include <cmath>

#include "num/num_expow.h"
#include "num/num_gamma.h"
#include "num/num_kernels.h"

namespace {

constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kLogSqrt2Pi = 0.9189385332046728;

// erf(a) for |a| <= 0.46875.
double erf_small(double a) {
  const double t = std::fabs(a) <= 4.2e-16 ? 0.0 : a * a;
  const double p = 3209.3775891384694 +
                   t * (377.485237685302 + t * (113.86415415105016 + t * (3.1611237438705655 + t * 0.18577770618460315)));
  const double q = 2844.236833439171 +
                   t * (1282.6165260773723 + t * (244.02463793444417 + t * (23.601290952344122 + t)));
  return a * p / q;
}

// erfc(b) for b > 0.46875.
double erfc_large(double b) {
  if (b <= 4.0) {
    const double r =
        1230.3393547979972 +
        b * (2051.0783778260716 +
             b * (1712.0476126340707 +
                  b * (881.952221241769 +
                       b * (298.6351381974001 +
                            b * (66.11919063714163 +
                                 b * (8.883149794388377 + b * (0.5641884969886701 + b * 2.1531153547440383e-8)))))));
    const double s =
        1230.3393548037495 +
        b * (3439.3676741437216 +
             b * (4362.619090143247 +
                  b * (3290.7992357334597 +
                       b * (1621.3895745666903 +
                            b * (537.1811018620099 + b * (117.6939508913125 + b * (15.744926110709835 + b)))))));
    return num_exp(-b * b) * r / s;
  }
  const double e = -b * b;
  if (e < kNumExpZeroLimit) return 0.0;
  const double u = 1.0 / (b * b);
  const double t =
      0.0006587491615298378 +
      u * (0.016083785148742275 +
           u * (0.12578172611122926 + u * (0.36034489994980445 + u * (0.30532663496123236 + u * 0.016315387137302097))));
  const double w =
      0.0023352049762686918 +
      u * (0.06051834131244132 + u * (0.5279051029514285 + u * (1.8729528499234604 + u * (2.568520192289822 + u))));
  return (num_exp(e) / b) * (0.5641895835477563 - u * t / w);
}

// 1 − Φ(|x|) = erfc(|x|/√2)/2.
double upper_tail(double ax) {
  const double b = kInvSqrt2 * ax;
  if (b <= 0.46875) return (1.0 - erf_small(b)) / 2.0;
  return num_ldexp(erfc_large(b), -1);
}

}  // namespace

double num_normal_cdf(double x) {
  if (std::isnan(x)) return x;
  const double a = kInvSqrt2 * x;
  const double b = std::fabs(a);
  if (b > 1003.7843389117924) return x > 0.0 ? 1.0 : 0.0;
  if (b <= 0.46875) {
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
  if (p < 1e-16) {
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
  const double t = std::sqrt(-2.0 * std::log(q)) - 1.1774100225154747;
  double z;
  if (q > 0.01) {
    const double a =
        1.4756646266356057 +
        t * (3.827787912267809 +
             t * (3.926527220876258 +
                  t * (2.0524292014826053 +
                       t * (0.5906175347671243 +
                            t * (0.09433047102597236 + t * (0.007748014532123519 + t * 0.00023850990628812184))))));
    const double b =
        1.0 + t * (2.757985744718407 +
                   t * (3.0193046324086072 +
                        t * (1.6853868285749263 +
                             t * (0.5155497927835685 +
                                  t * (0.08675117268832777 + t * (0.007472090148248392 + t * 0.00023846672191006805))))));
    z = t * a / b;
  } else {
    const double f = 1.0 / t;
    const double c =
        1.3896718225467155e-05 +
        f * (0.0009933095513250212 +
             f * (0.021322238814693088 +
                  f * (0.1971184884114817 +
                       f * (0.9208235553699621 +
                            f * (2.302486886454419 +
                                 f * (2.9349133839409465 + f * (1.4756630668977935 + f * 2.2366406817573622e-07)))))));
    const double d =
        1.389640654034189e-05 +
        f * (0.000977052221781334 +
             f * (0.020255719894916695 +
                  f * (0.1775558927085442 +
                       f * (0.7785719242838022 + f * (1.8195065884540687 + f * (2.152916059924272 + f))))));
    z = t * c / d;
  }
  return p > 0.5 ? z : -z;
}

double num_chisq_upper(double x, int32_t df) {
  double p, q, density;
  if (num_incgamma(x / 2.0, df / 2.0, &p, &q, &density) != 0) return num_missing();
  return q;
}
