// Every technique on the harness fixtures with tightened tolerances: the
// Rosenbrock valley, a logistic likelihood checked against iteratively
// reweighted least squares, a quadratic for Newton's one step, and the
// difference Hessians against the analytic one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "abi/nlo_option_words.h"
#include "nlo_harness.h"

namespace {

struct Case {
  int32_t technique;
  int32_t update;  // NLO_NO_VALUE_OPTION: the technique's default
  double tolerance;
};

std::string label(const Case& c) {
  return "technique " + std::to_string(c.technique) + " update " + std::to_string(c.update);
}

// Only ABSGCONV = 1e-10 decides convergence.
void tighten(NloOptions& o, double max_iterations) {
  nlo_absgconv(o) = 1e-10;
  nlo_gconv(o) = 0;
  nlo_fconv(o) = 0;
  o.max_iterations = max_iterations;
  o.max_function_calls = 1e6;
}

struct Outcome {
  int32_t status;
  std::vector<double> x;
  double iterations;
};

Outcome fit(const NloFixture& fx, const Case& c, bool with_hessian, int32_t derivative_kind = 0) {
  NloHarness h;
  NloOptions& o = h.options();
  o.technique = c.technique;
  o.update = c.update;
  o.derivative_kind = derivative_kind;
  tighten(o, 5000);
  EXPECT_EQ(h.setup(fx, with_hessian), 0);
  Outcome out;
  out.status = h.run();
  out.x = h.x();
  out.iterations = h.iteration().iterations_done;
  return out;
}

// Logistic maximum likelihood by iteratively reweighted least squares.
std::vector<double> irls() {
  std::vector<std::vector<double>> x;
  std::vector<double> y;
  nlo_logistic_data(x, y);
  std::vector<double> b(4, 0.0);
  for (int iter = 0; iter < 50; ++iter) {
    double a[4][5] = {};
    for (size_t i = 0; i < x.size(); ++i) {
      double eta = 0;
      for (int j = 0; j < 4; ++j) eta += x[i][j] * b[j];
      const double p = 1 / (1 + std::exp(-eta)), w = p * (1 - p);
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) a[r][c] += w * x[i][r] * x[i][c];
        a[r][4] += x[i][r] * (y[i] - p);
      }
    }
    // Gaussian elimination of the Newton system X'WX d = X'(y - p).
    for (int k = 0; k < 4; ++k)
      for (int r = k + 1; r < 4; ++r) {
        const double m = a[r][k] / a[k][k];
        for (int c = k; c < 5; ++c) a[r][c] -= m * a[k][c];
      }
    double d[4];
    for (int r = 3; r >= 0; --r) {
      double s = a[r][4];
      for (int c = r + 1; c < 4; ++c) s -= a[r][c] * d[c];
      d[r] = s / a[r][r];
    }
    for (int j = 0; j < 4; ++j) b[j] += d[j];
  }
  return b;
}

constexpr int32_t kDefault = NLO_NO_VALUE_OPTION;

TEST(NloTechniques, RosenbrockFromTheClassicStart) {
  const NloFixture fx = nlo_rosenbrock();
  const Case cases[] = {{2, kDefault, 1e-6},  {3, kDefault, 1e-6}, {4, kDefault, 1e-6}, {6, kDefault, 1e-6},
                        {9, kDefault, 1e-6},  {10, kDefault, 1e-6}, {11, kDefault, 1e-6}, {12, kDefault, 1e-6},
                        {13, kDefault, 1e-6}, {14, kDefault, 1e-4}, {15, kDefault, 1e-4}};
  for (const Case& c : cases) {
    for (bool analytic : {true, false}) {
      Outcome r = fit(fx, c, analytic, analytic ? 0 : 6);
      EXPECT_GE(r.status, 0) << label(c) << (analytic ? "" : " differences");
      EXPECT_NEAR(r.x[0], 1.0, c.tolerance) << label(c);
      EXPECT_NEAR(r.x[1], 1.0, c.tolerance) << label(c);
    }
  }
}

// The double dogleg written out from its definition, on the Rosenbrock
// function only, sharing no code with the optimiser: the step runs from the
// Cauchy point -(g'g / g'Bg) g towards the Newton point shortened by
// 0.2 + 0.8 (g'g)^2 / (g'Bg g'B^-1 g) and is cut at the radius; a step
// without sufficient decrease (f rises above f + 1e-4 g's) shrinks the radius
// to the interpolated length within [0.1, 0.5] of it and is tried again; an
// accepted one halves the radius when it gained less than a tenth of the
// predicted decrease and doubles it (up to 1000 times the start's) when it
// gained more than three quarters. B starts as the identity, is scaled by
// y'y / s'y at the first update, and takes the BFGS or the DFP update of the
// Hessian whenever s'y > 0.
struct Transcribed {
  bool converged = false;
  int iterations = 0;
  double largest_b = 0;  // largest diagonal element of the final B
};

Transcribed textbook_dogleg(bool dfp, int max_iterations) {
  using V = std::array<double, 2>;
  using M = std::array<V, 2>;
  auto f = [](const V& x) { return 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]); };
  auto grad = [](const V& x) {
    return V{-400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]), 200 * (x[1] - x[0] * x[0])};
  };
  auto dot = [](const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1]; };
  auto norm = [&](const V& a) { return std::sqrt(dot(a, a)); };
  auto times = [](const M& b, const V& v) { return V{b[0][0] * v[0] + b[0][1] * v[1], b[1][0] * v[0] + b[1][1] * v[1]}; };
  auto solve = [](const M& b, const V& v) {
    const double d = b[0][0] * b[1][1] - b[0][1] * b[1][0];
    return V{(b[1][1] * v[0] - b[0][1] * v[1]) / d, (b[0][0] * v[1] - b[1][0] * v[0]) / d};
  };
  auto step_in = [&](const M& b, const V& g, double radius) {
    V newton = solve(b, g);
    newton = {-newton[0], -newton[1]};
    if (norm(newton) <= radius) return newton;
    const double gg = dot(g, g), gbg = dot(g, times(b, g));
    if (gg / gbg * std::sqrt(gg) >= radius) return V{-radius / std::sqrt(gg) * g[0], -radius / std::sqrt(gg) * g[1]};
    const double eta = 0.2 + 0.8 * gg * gg / (gbg * -dot(g, newton));
    if (eta * norm(newton) <= radius) return V{radius / norm(newton) * newton[0], radius / norm(newton) * newton[1]};
    const V cauchy{-gg / gbg * g[0], -gg / gbg * g[1]};
    const V d{eta * newton[0] - cauchy[0], eta * newton[1] - cauchy[1]};
    const double a = dot(d, d), b2 = 2 * dot(cauchy, d), c = dot(cauchy, cauchy) - radius * radius;
    const double t = (-b2 + std::sqrt(b2 * b2 - 4 * a * c)) / (2 * a);
    return V{cauchy[0] + t * d[0], cauchy[1] + t * d[1]};
  };
  V x{-1.2, 1.0}, g = grad(x);
  double fx = f(x);
  M b{V{1, 0}, V{0, 1}};
  bool first = true;
  double radius = std::max(norm(x), 1.0);
  const double max_radius = 1000 * radius;
  Transcribed out;
  for (out.iterations = 0; out.iterations < max_iterations; ++out.iterations) {
    if (std::max(std::fabs(g[0]), std::fabs(g[1])) <= 1e-10) {
      out.converged = true;
      break;
    }
    V s{}, xn{};
    double fn = 0;
    bool accepted = false;
    for (int trial = 0; trial < 200 && !accepted; ++trial) {
      s = step_in(b, g, radius);
      xn = {x[0] + s[0], x[1] + s[1]};
      fn = f(xn);
      const double slope = dot(g, s), actual = fn - fx, predicted = slope + 0.5 * dot(s, times(b, s));
      if (fn > fx + 1e-4 * slope) {
        const double shorter = -slope * norm(s) / (2 * (actual - slope));
        radius = std::min(std::max(shorter, 0.1 * radius), 0.5 * radius);
        continue;
      }
      accepted = true;
      if (actual >= 0.1 * predicted) radius /= 2;
      else if (actual <= 0.75 * predicted) radius = std::min(2 * radius, max_radius);
    }
    if (!accepted) break;
    const V gn = grad(xn), y{gn[0] - g[0], gn[1] - g[1]};
    const double sy = dot(s, y);
    if (sy > 0) {
      if (first) {
        const double gamma = dot(y, y) / sy;
        for (auto& row : b)
          for (double& v : row) v *= gamma;
        first = false;
      }
      M next{};
      const V bs = times(b, s);
      const double sbs = dot(s, bs);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          if (dfp) {
            // (I - y s'/s'y) B (I - s y'/s'y) + y y'/s'y
            double v = 0;
            for (int k = 0; k < 2; ++k)
              for (int l = 0; l < 2; ++l)
                v += ((i == k) - y[i] * s[k] / sy) * b[k][l] * ((l == j) - s[l] * y[j] / sy);
            next[i][j] = v + y[i] * y[j] / sy;
          } else {
            next[i][j] = b[i][j] + y[i] * y[j] / sy - bs[i] * bs[j] / sbs;
          }
        }
      b = next;
    }
    x = xn;
    fx = fn;
    g = gn;
  }
  out.largest_b = std::max(b[0][0], b[1][1]);
  return out;
}

// DBLDOG with the DFP update creeps along the Rosenbrock valley and hits the
// iteration limit, where the BFGS form converges: DFP does not shrink an
// overestimated curvature, B grows far past the true Hessian (largest
// diagonal 802 at the minimum) and the steps shrink with it. The transcription
// above does the same, so this is the method and not a fault of the
// optimiser's update, radius or step.
TEST(NloTechniques, DoubleDoglegWithDfpStallsOnRosenbrockAsTheMethodDoes) {
  const Transcribed bfgs = textbook_dogleg(false, 5000);
  EXPECT_TRUE(bfgs.converged);
  EXPECT_LT(bfgs.iterations, 100);
  const Transcribed dfp = textbook_dogleg(true, 5000);
  EXPECT_FALSE(dfp.converged);
  EXPECT_GT(dfp.largest_b, 1e6);

  const NloFixture fx = nlo_rosenbrock();
  const Outcome with_bfgs = fit(fx, {9, 1, 0}, true);
  EXPECT_GE(with_bfgs.status, 0);
  EXPECT_LT(with_bfgs.iterations, 100);
  const Outcome with_dfp = fit(fx, {9, 2, 0}, true);
  EXPECT_EQ(with_dfp.status, -8);
  EXPECT_EQ(with_dfp.iterations, 5000);
  // It does move down the valley, only too slowly.
  EXPECT_LT(fx.f(with_dfp.x.data()), 0.1 * fx.f(fx.start.data()));
}

TEST(NloTechniques, LogisticMatchesReweightedLeastSquares) {
  const std::vector<double> ref = irls();
  const NloFixture fx = nlo_logistic();
  const Case cases[] = {{2, kDefault, 1e-6}, {3, kDefault, 1e-6}, {4, kDefault, 1e-6}, {6, kDefault, 1e-6},
                        {9, 1, 1e-6},        {9, 2, 1e-6},        {10, 1, 1e-6},       {10, 2, 1e-6},
                        {10, 6, 1e-6},       {10, 7, 1e-6},       {11, kDefault, 1e-6}, {12, 1, 1e-6},
                        {12, 2, 1e-6},       {12, 6, 1e-6},       {12, 7, 1e-6},       {13, 11, 1e-6},
                        {13, 12, 1e-6},      {13, 13, 1e-6},      {13, 14, 1e-6},      {14, kDefault, 1e-4},
                        {15, kDefault, 1e-4}, {10, 12, 1e-6}};  // last: an update foreign to QUANEW
  for (const Case& c : cases) {
    Outcome r = fit(fx, c, true);
    EXPECT_GE(r.status, 0) << label(c);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(r.x[j], ref[j], c.tolerance) << label(c) << " parameter " << j;
  }
}

// Step and start options change the path, not the solution.
TEST(NloTechniques, OptionVariantsReachTheSameSolution) {
  const std::vector<double> ref = irls();
  struct Variant {
    const char* name;
    int32_t technique;
    std::function<void(NloOptions&)> set;
  };
  const Variant variants[] = {
      {"INHESSIAN", 11, [](NloOptions& o) { o.inhessian_given = 1; }},
      {"INHESSIAN=2", 11, [](NloOptions& o) { o.inhessian_given = 1; o.inhessian = 2; }},
      {"INHESSIAN BFGS", 11, [](NloOptions& o) { o.inhessian_given = 1; o.update = 6; }},
      {"INHESSIAN DBLDOG", 9, [](NloOptions& o) { o.inhessian_given = 1; }},
      {"LINESEARCH=1", 11, [](NloOptions& o) { o.line_search = 1; }},
      {"LINESEARCH=2 NEWRAP", 3, [](NloOptions& o) { o.line_search = 2; }},
      {"MAXSTEP=0.1", 11, [](NloOptions& o) { o.max_step = 0.1; }},
      {"MAXSTEP=0.1 TRUREG", 2, [](NloOptions& o) { o.max_step = 0.1; }},
      {"DAMPSTEP", 11, [](NloOptions& o) { o.damp_step_given = 1; }},
      {"INSTEP=0.01", 11, [](NloOptions& o) { o.instep = 0.01; }},
      {"HESCAL=1", 2, [](NloOptions& o) { o.hescal = 1; }},
      {"HESCAL=2", 2, [](NloOptions& o) { o.hescal = 2; }},
      {"HESCAL=3", 2, [](NloOptions& o) { o.hescal = 3; }},
      {"RESTART=2", 13, [](NloOptions& o) { o.restart = 2; }},
      {"LSPRECISION=0.9", 11, [](NloOptions& o) { o.ls_precision = 0.9; }},
  };
  for (const Variant& v : variants) {
    NloHarness h;
    NloOptions& o = h.options();
    o.technique = v.technique;
    tighten(o, 5000);
    v.set(o);
    ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
    EXPECT_GE(h.run(), 0) << v.name;
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(h.x()[j], ref[j], 1e-6) << v.name << " parameter " << j;
  }
}

TEST(NloTechniques, NewtonSolvesTheQuadraticInOneIteration) {
  const NloFixture fx = nlo_quadratic();
  for (int32_t t : {3, 6}) {
    Outcome r = fit(fx, {t, kDefault, 0}, true);
    EXPECT_GE(r.status, 0);
    EXPECT_EQ(r.iterations, 1) << "technique " << t;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.x[j], fx.solution[j], 1e-12);
  }
}

// The Hessian request through differences against the analytic one. The
// run's confirmation at its end point forms the Hessian the request hands
// over, so the difference calls are those of run and request together.
std::vector<double> hessian_at_solution(int32_t kind, bool with_hessian, int32_t* difference_calls) {
  NloHarness h;
  h.options().derivative_kind = kind;
  tighten(h.options(), 200);
  EXPECT_EQ(h.setup(nlo_logistic(), with_hessian), 0);
  EXPECT_GE(h.run(), 0);
  EXPECT_EQ(h.request(NLO_REQ_HESSIAN), 0);
  *difference_calls = h.iteration().difference_calls;
  const NloMatrix& m = *h.results().matrix;
  return std::vector<double>(m.packed, m.packed + m.count);
}

TEST(NloTechniques, DifferenceHessiansOnTheLogistic) {
  int32_t calls = -1;
  const std::vector<double> exact = hessian_at_solution(0, true, &calls);
  EXPECT_EQ(calls, 0);  // slot 3 with kind 0 makes no difference calls
  for (auto [kind, tol] : {std::pair{6, 1e-6}, std::pair{5, 1e-4}}) {
    const std::vector<double> fd = hessian_at_solution(kind, true, &calls);
    EXPECT_GT(calls, 0);
    for (size_t k = 0; k < exact.size(); ++k)
      EXPECT_NEAR(fd[k], exact[k], tol * std::max(std::fabs(exact[k]), 1.0)) << "kind " << kind << " entry " << k;
  }
}

// At a bound the differences stay on the feasible side.
TEST(NloTechniques, DifferenceHessianAtABound) {
  NloHarness exact;
  ASSERT_EQ(exact.setup(nlo_logistic(), true), 0);
  for (double& v : exact.x()) v = 0.2;
  ASSERT_EQ(exact.request(NLO_REQ_HESSIAN), 0);
  const NloMatrix& m = *exact.results().matrix;
  const std::vector<double> ref(m.packed, m.packed + m.count);

  NloHarness h;
  double lower[4] = {-1, 0.2, -1, -1}, upper[4] = {0.2, 1, 1, 1};
  h.options().derivative_kind = NLO_FD_CENTRAL;
  h.options().has_bounds = 1;
  h.options().lower = lower;
  h.options().upper = upper;
  ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
  for (double& v : h.x()) v = 0.2;
  ASSERT_EQ(h.request(NLO_REQ_HESSIAN), 0);
  for (const std::vector<double>& p : h.points) {
    EXPECT_LE(p[0], 0.2);
    EXPECT_GE(p[1], 0.2);
  }
  const NloMatrix& fd = *h.results().matrix;
  for (int k = 0; k < fd.count; ++k) EXPECT_NEAR(fd.packed[k], ref[k], 1e-4 * std::max(std::fabs(ref[k]), 1.0)) << k;
  EXPECT_EQ(h.x()[0], 0.2);  // the point is put back
}

TEST(NloTechniques, DiagonalHessianKeepsOnlyTheDiagonal) {
  NloHarness h;
  h.options().diahes = 1;
  ASSERT_EQ(h.setup(nlo_quadratic(), true), 0);
  ASSERT_EQ(h.request(NLO_REQ_HESSIAN), 0);
  const NloMatrix& m = *h.results().matrix;
  const std::vector<double> a = nlo_quadratic_a();
  EXPECT_EQ(m.packed[0], a[0]);
  EXPECT_EQ(m.packed[1], 0);
  EXPECT_EQ(m.packed[2], a[2]);
  EXPECT_EQ(m.packed[3], 0);
  EXPECT_EQ(m.packed[4], 0);
  EXPECT_EQ(m.packed[5], a[5]);
}

}  // namespace
