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

// Minus the log-likelihood of alternative constants: counts (50, 30, 20)
// times `scale` choose three alternatives, the constants of the first two
// against the third, from 0. The minimum is ln(count_j / count_3), where
// |f| is about 103 times the scale, so GCONV (g'H^-1 g <= 1e-8 |f|) holds
// while a Newton iterate is still about 1e-6 from it.
struct Shares {
  double counts[3];
  double total() const { return counts[0] + counts[1] + counts[2]; }
  void probabilities(const double* b, double* p) const {
    const double m = std::max({b[0], b[1], 0.0});
    const double e[3] = {std::exp(b[0] - m), std::exp(b[1] - m), std::exp(-m)};
    const double s = e[0] + e[1] + e[2];
    for (int j = 0; j < 3; ++j) p[j] = e[j] / s;
  }
  // The packed Hessian N (diag(p) - p p') at b.
  void hessian(const double* b, double* h) const {
    double p[3];
    probabilities(b, p);
    h[0] = total() * p[0] * (1 - p[0]);
    h[1] = -total() * p[0] * p[1];
    h[2] = total() * p[1] * (1 - p[1]);
  }
};

// The covariance the run just formed is the inverse of the shares' Hessian
// at x, entry by entry.
void expect_inverse_hessian(NloHarness& h, const Shares& sh, const double* x) {
  double hp[3];
  sh.hessian(x, hp);
  const double det = hp[0] * hp[2] - hp[1] * hp[1];
  const double inverse[3] = {hp[2] / det, -hp[1] / det, hp[0] / det};
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(h.results().matrix->packed[k], inverse[k], 1e-12 * std::fabs(inverse[k])) << "entry " << k;
}

NloFixture shares_fixture(const Shares& sh) {
  return fixture(
      "alternative constants", {0, 0},
      [sh](const double* b) {
        const double m = std::max({b[0], b[1], 0.0});
        const double lse = m + std::log(std::exp(b[0] - m) + std::exp(b[1] - m) + std::exp(-m));
        return -(sh.counts[0] * b[0] + sh.counts[1] * b[1] - sh.total() * lse);
      },
      [sh](const double* b, double* g) {
        double p[3];
        sh.probabilities(b, p);
        for (int j = 0; j < 2; ++j) g[j] = -(sh.counts[j] - sh.total() * p[j]);
      },
      [sh](const double* b, double* h) { sh.hessian(b, h); });
}

// The defaults end a gradient technique at the minimum to 1e-8, not one
// Newton step short of it where GCONV first holds, with the Hessian from
// the callback or from differences; and the covariance is that of the
// point reported, not of the point the criterion held at.
TEST(NloDefaultCriteria, GradientTechniquesEndAtTheMinimumNotAStepShort) {
  const Shares problems[] = {{{50, 30, 20}}, {{5000, 3000, 2000}}};
  for (const Shares& sh : problems) {
    const double want[2] = {std::log(sh.counts[0] / sh.counts[2]), std::log(sh.counts[1] / sh.counts[2])};
    for (int32_t technique : kTechniques) {
      if (technique == TECH_NMSIMP || technique == TECH_NMSIM2) continue;  // no gradient to stop on
      for (bool with_hessian : {true, false}) {
        SCOPED_TRACE("counts x" + std::to_string(sh.counts[2] / 20) + ", technique " + std::to_string(technique) +
                     (with_hessian ? ", Hessian callback" : ", difference Hessian"));
        NloHarness h;
        h.options().technique = technique;
        ASSERT_EQ(h.setup(shares_fixture(sh), with_hessian), 0);
        ASSERT_GE(h.run(), 0);
        const std::vector<double> x = h.x();
        EXPECT_NEAR(x[0], want[0], 1e-8);
        EXPECT_NEAR(x[1], want[1], 1e-8);
        if (!with_hessian) continue;
        h.results().cov_state->covariance_kind = NLO_COV_HESSIAN;
        ASSERT_EQ(h.request(NLO_REQ_COVARIANCE), 0);
        expect_inverse_hessian(h, sh, x.data());
      }
    }
  }
}


// What stands in the way of the final Newton step at a start that already
// meets the criteria (ABSGCONV for every technique, GCONV on the Hessian).
enum class Obstacle { BoundBeforeMinimum, ObjectiveFailsBeyond, HessianFailsAway, NoIterations };

struct FinalStepCase {
  std::string name;
  Obstacle obstacle;
  bool evaluates_step;  // the obstacle shows only once the stepped point is evaluated
};

// A final step that cannot stand, because it leaves the bounds, reaches a
// point that cannot be evaluated, reaches one whose Hessian cannot be formed,
// or would exceed MAXITER=0, leaves the run at the confirmed start with its
// objective, gradient and covariance. Without an obstacle the same run
// takes the step, so every row is a step attempted.
TEST(NloDefaultCriteria, AFinalStepThatCannotStandLeavesTheConfirmedStart) {
  const Shares sh{{5, 3, 2}};
  const double minimum[2] = {std::log(5.0 / 2), std::log(3.0 / 2)};
  // |g| = 5e-6 and g'H^-1 g = 1e-11 here, with |f| about 10.
  const std::vector<double> start = {minimum[0] - 2e-6, minimum[1]};
  const FinalStepCase cases[] = {
      {"bound between the start and the minimum", Obstacle::BoundBeforeMinimum, false},
      {"objective fails beyond the start", Obstacle::ObjectiveFailsBeyond, true},
      {"Hessian fails away from the start", Obstacle::HessianFailsAway, true},
      {"MAXITER=0", Obstacle::NoIterations, false},
  };
  auto distance = [&](const std::vector<double>& x) { return std::hypot(x[0] - minimum[0], x[1] - minimum[1]); };
  for (int32_t technique : kTechniques) {
    if (technique == TECH_NMSIMP || technique == TECH_NMSIM2) continue;  // takes no final step
    {
      // Without an obstacle the run stops at once and steps towards the minimum.
      SCOPED_TRACE("no obstacle, technique " + std::to_string(technique));
      NloFixture fx = shares_fixture(sh);
      fx.start = start;
      NloHarness h;
      h.options().technique = technique;
      ASSERT_EQ(h.setup(fx, true), 0);
      EXPECT_GE(h.run(), 0);
      EXPECT_EQ(h.iteration().iterations_done, 0);
      EXPECT_NE(h.x(), start);
      EXPECT_LT(distance(h.x()), distance(start));
    }
    for (const FinalStepCase& row : cases) {
      SCOPED_TRACE(row.name + ", technique " + std::to_string(technique));
      NloFixture fx = shares_fixture(sh);
      fx.start = start;
      int obstacle_hits = 0;
      NloHarness h;
      h.options().technique = technique;
      switch (row.obstacle) {
        case Obstacle::BoundBeforeMinimum:
          h.lower = {-1e300, -1e300};
          h.upper = {minimum[0] - 1e-6, 1e300};
          break;
        case Obstacle::ObjectiveFailsBeyond:
          h.fail_objective_if = [&](const double* x) {
            if (x[0] <= start[0]) return false;
            ++obstacle_hits;
            return true;
          };
          break;
        case Obstacle::HessianFailsAway:
          fx.hessian = [&](const double* x, double* packed) {
            sh.hessian(x, packed);
            if (x[0] != start[0] || x[1] != start[1]) {
              ++obstacle_hits;
              packed[0] = NAN;
            }
          };
          break;
        case Obstacle::NoIterations: h.options().max_iterations = 0; break;
      }
      ASSERT_EQ(h.setup(fx, true), 0);
      EXPECT_GE(h.run(), 0);
      if (row.evaluates_step) {
        EXPECT_GT(obstacle_hits, 0) << "the stepped point was never evaluated";
      }
      EXPECT_EQ(h.x(), start);
      EXPECT_EQ(h.iteration().iterations_done, 0);
      EXPECT_DOUBLE_EQ(h.point().objective, fx.f(start.data()));
      double g[2];
      fx.gradient(start.data(), g);
      for (int i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(h.point().gradient[i], g[i]) << "gradient " << i;
      h.results().cov_state->covariance_kind = NLO_COV_HESSIAN;
      const int32_t covariance = h.request(NLO_REQ_COVARIANCE);
      EXPECT_EQ(covariance, 0) << "no covariance at the reported point";
      if (covariance != 0) continue;
      expect_inverse_hessian(h, sh, start.data());
    }
  }
}

}  // namespace
