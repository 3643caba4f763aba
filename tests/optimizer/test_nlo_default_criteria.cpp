// Every technique at the default criteria on small problems where a stop
// is easily claimed too early: a quasi-Newton approximation that meets GCONV
// long before the minimum, a saddle the gradient cannot leave, one
// coordinate in units 1e9 and 1e-9 times its natural ones, starts on a bound
// whose multiplier has the wrong sign or is zero, and objectives that cannot
// be evaluated beyond a wall. A run ends at the known minimum with a
// converged status, or with a failure status; a converged status anywhere
// else is the fault. The passes through the objective are counted: a
// search that meets a wall costs a few, not a search's full budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "abi/nlo_option_words.h"
#include "nlo_harness.h"

namespace {

constexpr int32_t kTechniques[] = {TECH_TRUREG, TECH_NEWRAP, TECH_NRRIDG, TECH_OLDRAP, TECH_DBLDOG,
                                   TECH_QUANEW, TECH_QUANEW_PROC, TECH_HYQUAN, TECH_CONGRA, TECH_NMSIMP,
                                   TECH_NMSIM2};

struct Problem {
  std::string name;
  NloFixture fx;
  // Whether x is one of the problem's minimisers.
  std::function<bool(const std::vector<double>&)> at_minimum;
  std::vector<double> lower, upper;  // empty: no bounds
  std::function<bool(const double*)> fails;  // the objective fails here
  bool has_minimum = true;
  double passes_per_iteration = 0;  // most passes an iteration may take; 0: not checked
};

// A fixture from f with its gradient and packed Hessian.
NloFixture fixture(const std::string& name, std::vector<double> start, std::function<double(const double*)> f,
                   std::function<void(const double*, double*)> g, std::function<void(const double*, double*)> h) {
  NloFixture fx;
  fx.name = name;
  fx.n = static_cast<int>(start.size());
  fx.start = std::move(start);
  fx.f = std::move(f);
  fx.gradient = std::move(g);
  fx.hessian = std::move(h);
  return fx;
}

bool near(double got, double want, double tol) { return std::fabs(got - want) <= tol * std::max(std::fabs(want), 1.0); }

// 1 + (1e6 (x1 - 1)^2 + 1e-4 (x2 - 1)^2) / 2 from 0: the first update scales
// the approximation to the steep curvature, after which g'B^-1 g along the
// flat direction is far below GCONV while x2 is still 0.
Problem scaled_quadratic() {
  Problem p;
  p.name = "badly scaled quadratic";
  p.fx = fixture(
      p.name, {0, 0}, [](const double* x) { return 1 + 0.5 * (1e6 * (x[0] - 1) * (x[0] - 1) + 1e-4 * (x[1] - 1) * (x[1] - 1)); },
      [](const double* x, double* g) {
        g[0] = 1e6 * (x[0] - 1);
        g[1] = 1e-4 * (x[1] - 1);
      },
      [](const double*, double* h) {
        h[0] = 1e6;
        h[1] = 0;
        h[2] = 1e-4;
      });
  p.at_minimum = [](const std::vector<double>& x) { return near(x[0], 1, 1e-6) && near(x[1], 1, 1e-3); };
  return p;
}

// 1 + sum (x_i^2 - 1)^2 from (0, 0.5, 2): the gradient in x1 is zero on the
// whole plane x1 = 0, so a first-order method converges to the saddle
// x1 = 0 unless the curvature there turns it away.
Problem saddle() {
  Problem p;
  p.name = "saddle start";
  p.fx = fixture(
      p.name, {0, 0.5, 2},
      [](const double* x) {
        double f = 1;
        for (int i = 0; i < 3; ++i) f += (x[i] * x[i] - 1) * (x[i] * x[i] - 1);
        return f;
      },
      [](const double* x, double* g) {
        for (int i = 0; i < 3; ++i) g[i] = 4 * x[i] * (x[i] * x[i] - 1);
      },
      [](const double* x, double* h) {
        for (int k = 0; k < 6; ++k) h[k] = 0;
        for (int i = 0; i < 3; ++i) h[i * (i + 1) / 2 + i] = 12 * x[i] * x[i] - 4;
      });
  p.at_minimum = [](const std::vector<double>& x) {
    for (double v : x)
      if (!near(std::fabs(v), 1, 1e-4)) return false;
    return true;
  };
  return p;
}

// exp(y1 - 1) - y1 + exp(y2 - 2) - y2 + (y1 - y2 + 1)^2 with y1 = k x1,
// y2 = x2, from 0: the minimum is y = (1, 2), so x1 = 1 / k.
Problem scaled_coordinate(double k) {
  Problem p;
  p.name = "coordinate scaled by " + std::to_string(k);
  p.fx = fixture(
      p.name, {0, 0},
      [k](const double* x) {
        const double y1 = k * x[0], y2 = x[1];
        return std::exp(y1 - 1) - y1 + std::exp(y2 - 2) - y2 + (y1 - y2 + 1) * (y1 - y2 + 1);
      },
      [k](const double* x, double* g) {
        const double y1 = k * x[0], y2 = x[1], c = 2 * (y1 - y2 + 1);
        g[0] = k * (std::exp(y1 - 1) - 1 + c);
        g[1] = std::exp(y2 - 2) - 1 - c;
      },
      [k](const double* x, double* h) {
        const double y1 = k * x[0], y2 = x[1];
        h[0] = k * k * (std::exp(y1 - 1) + 2);
        h[1] = -2 * k;
        h[2] = std::exp(y2 - 2) + 2;
      });
  p.at_minimum = [k](const std::vector<double>& x) { return near(k * x[0], 1, 1e-4) && near(x[1], 2, 1e-4); };
  return p;
}

// (x1 - 2)^2 + (x2 - 1)^2 + x1 x2 / 2 with x1 >= 0, from x1 = 0 on its
// bound, where the objective falls into the feasible side.
Problem wrong_sign_bound() {
  Problem p;
  p.name = "bound start, wrong sign";
  p.fx = fixture(
      p.name, {0, 0}, [](const double* x) { return (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1) + 0.5 * x[0] * x[1]; },
      [](const double* x, double* g) {
        g[0] = 2 * (x[0] - 2) + 0.5 * x[1];
        g[1] = 2 * (x[1] - 1) + 0.5 * x[0];
      },
      [](const double*, double* h) {
        h[0] = 2;
        h[1] = 0.5;
        h[2] = 2;
      });
  // 2 x1 + x2 / 2 = 4, x1 / 2 + 2 x2 = 2.
  p.at_minimum = [](const std::vector<double>& x) { return near(x[0], 28.0 / 15, 1e-5) && near(x[1], 8.0 / 15, 1e-5); };
  p.lower = {0, -1e300};
  p.upper = {1e300, 1e300};
  return p;
}

// 1 + (x1^2 - 1)^2 + (x2 - 1)^2 with x1 >= 0, from x1 = 0: the bound's
// multiplier is zero, and only the curvature says the objective falls
// into the feasible side.
Problem zero_multiplier_bound() {
  Problem p;
  p.name = "bound start, zero multiplier";
  p.fx = fixture(
      p.name, {0, 0}, [](const double* x) { return 1 + (x[0] * x[0] - 1) * (x[0] * x[0] - 1) + (x[1] - 1) * (x[1] - 1); },
      [](const double* x, double* g) {
        g[0] = 4 * x[0] * (x[0] * x[0] - 1);
        g[1] = 2 * (x[1] - 1);
      },
      [](const double* x, double* h) {
        h[0] = 12 * x[0] * x[0] - 4;
        h[1] = 0;
        h[2] = 2;
      });
  p.at_minimum = [](const std::vector<double>& x) { return near(x[0], 1, 1e-4) && near(x[1], 1, 1e-4); };
  p.lower = {0, -1e300};
  p.upper = {1e300, 1e300};
  return p;
}

// exp(x1) - 2 x1 + (x2 - 1)^2 from (-3, -3), not computable for x1 > 0.75:
// the minimum (ln 2, 1) lies just short of the wall the first steps cross.
Problem wall_near_minimum() {
  Problem p;
  p.name = "wall beside the minimum";
  p.fx = fixture(
      p.name, {-3, -3}, [](const double* x) { return std::exp(x[0]) - 2 * x[0] + (x[1] - 1) * (x[1] - 1); },
      [](const double* x, double* g) {
        g[0] = std::exp(x[0]) - 2;
        g[1] = 2 * (x[1] - 1);
      },
      [](const double* x, double* h) {
        h[0] = std::exp(x[0]);
        h[1] = 0;
        h[2] = 2;
      });
  p.at_minimum = [](const std::vector<double>& x) { return near(x[0], std::log(2.0), 1e-4) && near(x[1], 1, 1e-4); };
  p.fails = [](const double* x) { return x[0] > 0.75; };
  p.passes_per_iteration = 8;
  return p;
}

// (x2 - 1)^2 - x1 from 0, not computable for x1 >= 1: the objective falls
// toward the wall and has no minimum.
Problem wall_without_minimum() {
  Problem p;
  p.name = "falling into a wall";
  p.fx = fixture(
      p.name, {0, 0}, [](const double* x) { return (x[1] - 1) * (x[1] - 1) - x[0]; },
      [](const double* x, double* g) {
        g[0] = -1;
        g[1] = 2 * (x[1] - 1);
      },
      [](const double*, double* h) {
        h[0] = 0;
        h[1] = 0;
        h[2] = 2;
      });
  p.at_minimum = [](const std::vector<double>&) { return false; };
  p.fails = [](const double* x) { return x[0] >= 1; };
  p.has_minimum = false;
  p.passes_per_iteration = 8;
  return p;
}

TEST(NloDefaultCriteria, EveryTechniqueEndsAtTheMinimumOrSaysItDidNot) {
  const Problem problems[] = {scaled_quadratic(),  saddle(),           scaled_coordinate(1e9),
                              scaled_coordinate(1e-9), wrong_sign_bound(), zero_multiplier_bound(),
                              wall_near_minimum(), wall_without_minimum()};
  for (const Problem& p : problems) {
    for (int32_t technique : kTechniques) {
      SCOPED_TRACE(p.name + ", technique " + std::to_string(technique));
      NloHarness h;
      h.options().technique = technique;
      h.lower = p.lower;
      h.upper = p.upper;
      if (p.fails) h.fail_objective_if = p.fails;
      ASSERT_EQ(h.setup(p.fx, true), 0);
      const int32_t status = h.run();
      const std::vector<double> x = h.x();
      if (status >= 0) {
        EXPECT_TRUE(p.has_minimum) << "status " << status << " without a minimum";
        EXPECT_TRUE(p.at_minimum(x)) << "status " << status << " at (" << x[0] << ", " << x[1] << ")";
      }
      if (p.passes_per_iteration > 0) {
        EXPECT_LE(static_cast<double>(h.evaluations), p.passes_per_iteration * std::max(h.iteration().iterations_done, 1.0));
      }
    }
  }
}

}  // namespace
