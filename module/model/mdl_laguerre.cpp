// Gauss–Laguerre nodes and weights for the integral of e^-x f(x) over
// (0, inf): Newton's method on the Laguerre polynomial of order n from the
// usual starting guesses. The weights sum to 1.
#include <cmath>

#include "model/mdl_run.h"

namespace {

constexpr double kDerivCap = 1.7976931348623156e305;

// -1 / (n * pp * p2), in an order that cannot overflow on the way.
double laguerre_weight(int32_t n, double pp, double p2) {
  if (pp > 1.0 && p2 > 1.0) return ((-1.0 / pp) / p2) / n;
  if (pp > 1.0) return (-1.0 / pp) / (n * p2);
  if (p2 > 1.0) return (-1.0 / p2) / (n * pp);
  return -1.0 / (n * p2 * pp);
}

}  // namespace

int32_t mdl_laguerre_nodes(int32_t n, double eps, int32_t max_iter, double* nodes, double* weights) {
  double z = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    if (i == 0) {
      z = 3.0 / (1.0 + 2.4 * n);
    } else if (i == 1) {
      z = nodes[0] + 15.0 / (1.0 + 2.5 * n);
    } else {
      const double a = i - 1;
      z = nodes[i - 1] + ((1.0 + 2.55 * a) / (1.9 * a)) * (nodes[i - 1] - nodes[i - 2]);
    }
    double p1 = 0.0;
    double p2 = 0.0;
    double pp = 0.0;
    bool converged = false;
    for (int32_t it = 0; it < max_iter; ++it) {
      p1 = 1.0;
      p2 = 0.0;
      for (int32_t j = 0; j < n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = ((2.0 * j + 1.0 - z) * p2 - j * p3) / (j + 1.0);
      }
      const double num = n * (p1 - p2);
      pp = (z < 1.0 && num >= z * kDerivCap) ? kDerivCap : num / z;
      const double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) <= eps) {
        converged = true;
        break;
      }
    }
    if (!converged) return 1;
    nodes[i] = z;
    weights[i] = laguerre_weight(n, pp, p2);
  }
  return 0;
}
