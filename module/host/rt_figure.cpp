// Rounding a message's figure to significant digits.
#include "host/rt_figure.h"

#include <cfloat>
#include <cmath>

double rt_figure(double v, int32_t digits) {
  if (v == 0.0 || !std::isfinite(v) || digits < 1) return v;
  // Scale by an exact power of ten on the side that keeps it exact, so the
  // quotient or product is the double nearest the rounded decimal.
  const int32_t shift = digits - 1 - static_cast<int32_t>(std::floor(std::log10(std::fabs(v))));
  // Below about 1e-300 the power of ten overflows; such a figure is shown
  // as it is.
  if (shift > DBL_MAX_10_EXP) return v;
  if (shift >= 0) {
    const double scale = std::pow(10.0, shift);
    return std::round(v * scale) / scale;
  }
  const double scale = std::pow(10.0, -shift);
  return std::round(v / scale) * scale;
}
