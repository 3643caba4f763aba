// Bounds, fixed and dependent parameters, linear rows and the active-set
// method under every technique, the feasible start, and the requests that
// read the active set: multipliers against closed-form KKT values, the
// active index array, and the Hessian and covariance forms on the quadratic
// fixture with its known A and O.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <string>
#include <vector>

#include "abi/nlo_option_words.h"
#include "nlo_harness.h"
#include "nlo_settings.h"

namespace {

using Mat = Eigen::MatrixXd;
using Vec = Eigen::VectorXd;

constexpr int32_t kTechniques[] = {TECH_TRUREG, TECH_NEWRAP, TECH_NRRIDG, TECH_OLDRAP, TECH_DBLDOG,
                                   TECH_QUANEW, TECH_QUANEW_PROC, TECH_HYQUAN, TECH_CONGRA, TECH_NMSIMP,
                                   TECH_NMSIM2};

// These two are held to looser tolerances in the tests below, where the other techniques must hit
// bounds exactly.
bool simplex(int32_t t) { return t == 14 || t == 15; }

// Only ABSGCONV = 1e-10 decides convergence (the simplex: its own criteria).
void tighten(NloOptions& o, int32_t technique) {
  o.technique = technique;
  nlo_absgconv(o) = 1e-10;
  nlo_gconv(o) = 0;
  nlo_fconv(o) = 0;
  // The limits are generous so that a run ends by converging and not by using up its budget.
  o.max_iterations = 5000;
  o.max_function_calls = 1e6;
  if (simplex(technique)) {
    o.fconv2 = 1e-16;
    o.xconv = 1e-12;
  }
}

// (x + 1)^2 + (y - 2)^2 with its Hessian.
NloFixture shifted_bowl(std::vector<double> start, double cx = -1, double cy = 2) {
  NloFixture fx;
  fx.name = "bowl";
  fx.n = 2;
  fx.start = std::move(start);
  // The centre is captured by value, so the fixture can be copied and outlive this call.
  fx.f = [=](const double* x) { return (x[0] - cx) * (x[0] - cx) + (x[1] - cy) * (x[1] - cy); };
  fx.gradient = [=](const double* x, double* g) {
    g[0] = 2 * (x[0] - cx);
    g[1] = 2 * (x[1] - cy);
  };
  fx.hessian = [](const double*, double* h) {
    h[0] = 2;
    h[1] = 0;
    h[2] = 2;
  };
  return fx;
}

// |x - c|^2 in three parameters.
NloFixture distance(const std::vector<double>& c, std::vector<double> start) {
  NloFixture fx;
  fx.name = "distance";
  fx.n = 3;
  fx.start = std::move(start);
  fx.f = [c](const double* x) {
    double f = 0;
    for (int i = 0; i < 3; ++i) f += (x[i] - c[i]) * (x[i] - c[i]);
    return f;
  };
  fx.gradient = [c](const double* x, double* g) {
    for (int i = 0; i < 3; ++i) g[i] = 2 * (x[i] - c[i]);
  };
  fx.hessian = [](const double*, double* h) {
    // Entries 0, 2 and 5 are the diagonal of a packed 3x3 lower triangle, i(i+1)/2 + i for i = 0,
    // 1, 2.
    for (int k = 0; k < 6; ++k) h[k] = (k == 0 || k == 2 || k == 5) ? 2 : 0;
  };
  return fx;
}

Mat unpack(const double* p, int n) {
  Mat m(n, n);
  int k = 0;
  // k follows the packed order and each value is written to both halves: for n = 3, p[3] goes to
  // (2,0) and (0,2).
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++k) m(i, j) = m(j, i) = p[k];
  return m;
}

// Copies the entries out of the module's array, so the result can be compared as a vector. The
// count must not exceed the array: the number of parameters after a bounds request, of rows after
// a constraints request.
std::vector<int32_t> active_index(NloHarness& h, int count) {
  const int32_t* a = h.iteration().active_index;
  return std::vector<int32_t>(a, a + count);
}

TEST(NloBounds, EveryTechniqueStopsExactlyOnTheBound) {
  // About 1.05e-8. The free minimum is at x1 = -1, so the bound holds x1 here, and a stop even
  // slightly off it fails the exact comparison.
  const double c = std::pow(2.0, -26.5);
  for (int32_t t : kTechniques) {
    // The second pass installs no Hessian callback, so techniques that want second derivatives
    // must do without it.
    for (bool analytic : {true, false}) {
      SCOPED_TRACE("technique " + std::to_string(t) + (analytic ? "" : " differences"));
      NloHarness h;
      tighten(h.options(), t);
      h.lower = {c, -kNloSqrtDblMax};
      h.upper = {DBL_MAX, DBL_MAX};
      ASSERT_EQ(h.setup(shifted_bowl({1.5, 0.5}), analytic), 0);
      EXPECT_GE(h.run(), 0);
      if (simplex(t)) EXPECT_NEAR(h.x()[0], c, 1e-6);
      else EXPECT_EQ(h.x()[0], c);
      EXPECT_NEAR(h.x()[1], 2, 1e-6);
      // This covers each evaluated point, not just the final one, so trial steps and difference
      // steps must respect the bound too.
      for (const auto& p : h.points) ASSERT_GE(p[0], c);
      EXPECT_EQ(h.results().bound_state->active_bound_total, 1);
      EXPECT_EQ(h.results().bound_state->active_lincon_total, 0);
      // At the solution the multiplier equals the gradient there, 2(x1 + 1) with x1 = c.
      EXPECT_NEAR(h.results().bound_state->multipliers[0], 2 * (c + 1), 1e-6);
      EXPECT_EQ(h.request(NLO_REQ_ACTIVE_BOUNDS), 0);
      // 0 marks a parameter at its lower bound and -1 a free one.
      EXPECT_EQ(active_index(h, 2), (std::vector<int32_t>{0, -1}));
      EXPECT_EQ(h.iteration().active_count, 1);
      // With no linear rows set, this request answers 2.
      EXPECT_EQ(h.request(NLO_REQ_ACTIVE_CONSTRAINTS), 2);
    }
  }
}

TEST(NloBounds, TwoSidedBoundsHoldTheSolutionAtTheirEdges) {
  const double b = 0.9999999894632878;
  for (int32_t t : kTechniques) {
    SCOPED_TRACE("technique " + std::to_string(t));
    NloHarness h;
    tighten(h.options(), t);
    h.lower = {-b, -b};
    h.upper = {b, b};
    // The centre (3, -3) lies outside the box, so the solution is its corner (b, -b).
    ASSERT_EQ(h.setup(shifted_bowl({0, 0}, 3, -3), true), 0);
    EXPECT_GE(h.run(), 0);
    // A tolerance of 0 asks for exact equality; only the simplex techniques get slack.
    EXPECT_NEAR(h.x()[0], b, simplex(t) ? 1e-6 : 0);
    EXPECT_NEAR(h.x()[1], -b, simplex(t) ? 1e-6 : 0);
    for (const auto& p : h.points) ASSERT_TRUE(std::fabs(p[0]) <= b && std::fabs(p[1]) <= b);
    EXPECT_EQ(h.request(NLO_REQ_ACTIVE_BOUNDS), 0);
    // 1 marks the upper bound, which holds x1, and 0 the lower one, which holds x2.
    EXPECT_EQ(active_index(h, 2), (std::vector<int32_t>{1, 0}));
    // Upper bounds are -x >= -u: their multipliers are non-negative too.
    EXPECT_NEAR(h.results().bound_state->multipliers[0], 2 * (3 - b), 1e-6);
    // x2 sits at its lower bound with gradient 2(-b + 3), the same size as for x1, about 4.
    EXPECT_NEAR(h.results().bound_state->multipliers[1], 2 * (3 - b), 1e-6);
  }
}

TEST(NloBounds, FixedAndDependentParametersKeepTheirStart) {
  const NloFixture q = nlo_quadratic();
  for (int32_t t : {3, 10, 14}) {
    SCOPED_TRACE("technique " + std::to_string(t));
    NloHarness h;
    tighten(h.options(), t);
    NloFixture fx = q;
    fx.start = {0.3, -0.7, 0.0};
    // Equal lower and upper bounds fix x1 at 0.3; the '0' in the status string makes x2 dependent.
    // Both must keep their start exactly.
    h.lower = {0.3, -DBL_MAX, -DBL_MAX};
    h.upper = {0.3, DBL_MAX, DBL_MAX};
    h.status = "101";
    ASSERT_EQ(h.setup(fx, true), 0);
    EXPECT_GE(h.run(), 0);
    EXPECT_EQ(h.x()[0], 0.3);
    EXPECT_EQ(h.x()[1], -0.7);
    // x3 minimises the quadratic with the other two held.
    const std::vector<double> a = nlo_quadratic_a();
    // With x1 = 0.3 and x2 = -0.7 the third gradient component is 0.15 + 0.7 + 2 x3 - 2, which is
    // zero at x3 = 0.575.
    EXPECT_NEAR(h.point().gradient[2], 0, simplex(t) ? 1e-5 : 1e-8);
    EXPECT_EQ(h.results().bound_state->active_bound_total, 2);
    EXPECT_EQ(h.request(NLO_REQ_ACTIVE_BOUNDS), 0);
    // 2 marks a parameter that is held, whether fixed by its bounds or dependent; both also count
    // in active_bound_total.
    EXPECT_EQ(active_index(h, 3), (std::vector<int32_t>{2, 2, -1}));
    h.results().cov_state->covariance_kind = NLO_COV_HESSIAN;
    ASSERT_EQ(h.request(NLO_REQ_COVARIANCE), 0);
    const Mat v = unpack(h.results().matrix->packed, 3);
    EXPECT_TRUE(std::isnan(h.results().cov_state->std_errors[0]));
    EXPECT_TRUE(std::isnan(h.results().cov_state->std_errors[1]));
    EXPECT_EQ(v.row(0).norm() + v.row(1).norm(), 0);
    // Only x3 is free, so the covariance is the inverse of the single entry A(3,3) = 2, that is
    // 0.5. The held parameters get zero rows and NaN standard errors.
    EXPECT_NEAR(v(2, 2), 1 / a[5], 1e-10);
  }
}

TEST(NloRows, ActiveRowsGiveTheKktSolution) {
  // min |x - c|^2, x1 + x2 = 1, x1 >= 0.7, x3 - x2 >= -5: x = (0.7, 0.3, 1)
  // and grad f = 2(x - c) = -0.4 (1, 1, 0) + 1.4 (1, 0, 0).
  const std::vector<double> c = {0.2, 0.5, 1.0};
  for (int32_t t : kTechniques) {
    SCOPED_TRACE("technique " + std::to_string(t));
    NloHarness h;
    tighten(h.options(), t);
    h.rows = {{1, 1, 0}, {1, 0, 0}, {0, -1, 1}};
    // The third row has slack at the solution, 0.7 against -5, so it must come out inactive.
    h.row_constants = {1, 0.7, -5};
    h.equalities = 1;
    ASSERT_EQ(h.setup(distance(c, {0, 0, 0}), true), 0);
    // setup() only installs the callback. The rows are fetched by the run, once each, and again by
    // a second run, which is why the count later reaches 6.
    EXPECT_EQ(h.constraint_calls, 0);
    EXPECT_GE(h.run(), 0);
    EXPECT_EQ(h.constraint_calls, 3);
    const double tol = simplex(t) ? 1e-6 : 1e-8;
    EXPECT_NEAR(h.x()[0], 0.7, tol);
    EXPECT_NEAR(h.x()[1], 0.3, tol);
    EXPECT_NEAR(h.x()[2], 1.0, tol);
    const NloConstraintState& cs = *h.results().bound_state;
    EXPECT_EQ(cs.active_lincon_total, 2);
    EXPECT_EQ(cs.active_bound_total, 0);
    // An equality's multiplier may have either sign; the one for the inequality must not be
    // negative.
    EXPECT_NEAR(cs.multipliers[0], -0.4, simplex(t) ? 1e-5 : 1e-8);
    EXPECT_NEAR(cs.multipliers[1], 1.4, simplex(t) ? 1e-5 : 1e-8);
    EXPECT_EQ(h.request(NLO_REQ_ACTIVE_CONSTRAINTS), 0);
    EXPECT_EQ(active_index(h, 3), (std::vector<int32_t>{0, 1, -1}));
    EXPECT_EQ(h.iteration().active_count, 2);
    // No bounds were set, and this request then answers 8.
    EXPECT_EQ(h.request(NLO_REQ_ACTIVE_BOUNDS), 8);
    EXPECT_GE(h.run(), 0);
    EXPECT_EQ(h.constraint_calls, 6);
  }
}

// Logistic maximum likelihood on the design without column `drop`.
std::vector<double> irls_without(int drop) {
  std::vector<std::vector<double>> x;
  std::vector<double> y;
  nlo_logistic_data(x, y);
  Vec b = Vec::Zero(4);
  // Newton's method for a fixed 50 steps without a convergence test; r is the score and a the
  // information matrix.
  for (int iter = 0; iter < 50; ++iter) {
    Mat a = Mat::Zero(4, 4);
    Vec r = Vec::Zero(4);
    for (size_t i = 0; i < x.size(); ++i) {
      // A copy, so zeroing the dropped entry leaves the shared design untouched.
      Vec xi = Eigen::Map<const Vec>(x[i].data(), 4);
      xi[drop] = 0;
      const double p = 1 / (1 + std::exp(-xi.dot(b))), w = p * (1 - p);
      a += w * xi * xi.transpose();
      r += xi * (y[i] - p);
    }
    // The dropped row and column of a are all zero. A 1 on the diagonal keeps the system solvable
    // and, as r is zero there too, leaves b[drop] at 0.
    a(drop, drop) = 1;
    b += a.ldlt().solve(r);
  }
  return std::vector<double>(b.data(), b.data() + 4);
}

TEST(NloRows, LogisticWithAZeroRowMatchesTheReducedDesign) {
  const std::vector<double> ref = irls_without(2);
  for (int32_t t : {2, 3, 10, 13}) {
    SCOPED_TRACE("technique " + std::to_string(t));
    NloHarness h;
    tighten(h.options(), t);
    // The row fixes the third coefficient at 0, so the other three must match a fit that never had
    // that column.
    h.rows = {{0, 0, 1, 0}};
    h.row_constants = {0};
    h.equalities = 1;
    ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
    EXPECT_GE(h.run(), 0);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(h.x()[j], ref[j], 1e-6) << j;
    // The row is a unit vector, so its multiplier is the gradient component itself. The next check
    // makes sure it is clearly non-zero; a slack constraint would pass this one trivially.
    EXPECT_NEAR(h.results().bound_state->multipliers[0], h.point().gradient[2], 1e-9);
    EXPECT_GT(std::fabs(h.point().gradient[2]), 1e-3);
  }
}

// Bounds and a row that bind at the logistic's solution: for every
// technique, every evaluated point is feasible, the multipliers of the
// active inequalities are non-negative and grad f = sum lambda a.
TEST(NloRows, KktConditionsOnTheBoundedLogistic) {
  for (int32_t t : kTechniques) {
    SCOPED_TRACE("technique " + std::to_string(t));
    NloHarness h;
    tighten(h.options(), t);
    h.lower = {-DBL_MAX, 0.6, -DBL_MAX, -DBL_MAX};
    h.upper = {0.3, DBL_MAX, DBL_MAX, DBL_MAX};
    // equalities stays 0, so this is the inequality x3 + x4 >= -0.5.
    h.rows = {{0, 0, 1, 1}};
    h.row_constants = {-0.5};
    ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
    EXPECT_GE(h.run(), 0);
    for (const auto& p : h.points) {
      ASSERT_LE(p[0], 0.3);
      ASSERT_GE(p[1], 0.6);
      // Bounds must hold exactly at each point, while a linear row is allowed rounding of 1e-8.
      ASSERT_GE(p[2] + p[3], -0.5 - 1e-8);
    }
    const NloConstraintState& cs = *h.results().bound_state;
    EXPECT_EQ(cs.active_bound_total, 2);
    EXPECT_EQ(cs.active_lincon_total, 1);
    // Multipliers of active bounds come first, in parameter order, followed by those of active
    // rows.
    const double* lambda = cs.multipliers;
    for (int k = 0; k < 3; ++k) EXPECT_GE(lambda[k], 0) << k;
    const double* g = h.point().gradient;
    const double tol = simplex(t) ? 1e-4 : 1e-6;
    // An upper bound counts as -x1 >= -0.3, hence the minus sign. The row has coefficient 1 for
    // both x3 and x4, so these two components share lambda[2].
    EXPECT_NEAR(g[0], -lambda[0], tol);
    EXPECT_NEAR(g[1], lambda[1], tol);
    EXPECT_NEAR(g[2], lambda[2], tol);
    EXPECT_NEAR(g[3], lambda[2], tol);
  }
}

TEST(NloRows, DegenerateRows) {
  const std::vector<double> c = {0.2, 0.5, 1.0};
  {
    // A duplicated equality: the second copy is dependent and reported inactive.
    NloHarness h;
    tighten(h.options(), 10);
    h.rows = {{1, 1, 0}, {1, 1, 0}};
    h.row_constants = {1, 1};
    h.equalities = 2;
    ASSERT_EQ(h.setup(distance(c, {0.5, 0.5, 0}), true), 0);
    EXPECT_GE(h.run(), 0);
    // c has x1 + x2 = 0.7; the missing 0.3 is split evenly, giving 0.2 + 0.15 and 0.5 + 0.15.
    EXPECT_NEAR(h.x()[0], 0.35, 1e-8);
    EXPECT_NEAR(h.x()[1], 0.65, 1e-8);
    EXPECT_EQ(h.request(NLO_REQ_ACTIVE_CONSTRAINTS), 0);
    EXPECT_EQ(active_index(h, 2), (std::vector<int32_t>{0, -1}));
    EXPECT_EQ(h.results().bound_state->active_lincon_total, 1);
  }
  {
    // Inconsistent equalities.
    NloHarness h;
    tighten(h.options(), 10);
    h.rows = {{1, 0, 0}, {1, 0, 0}};
    h.row_constants = {1, 2};
    h.equalities = 2;
    ASSERT_EQ(h.setup(distance(c, {1, 0, 0}), true), 0);
    EXPECT_EQ(h.run(), NLO_STATUS_CONSTRAINTS);
    // The contradiction between x1 = 1 and x1 = 2 has to be found before the objective is ever
    // called.
    EXPECT_EQ(h.evaluations, 0);
  }
  {
    // An infeasible start: the first point evaluated is feasible.
    NloHarness h;
    tighten(h.options(), 3);
    h.rows = {{1, 1, 0}, {1, 0, 0}, {0, -1, 1}};
    h.row_constants = {1, 0.7, -5};
    h.equalities = 1;
    h.lower = {-DBL_MAX, -DBL_MAX, 0.5};
    h.upper = {DBL_MAX, DBL_MAX, DBL_MAX};
    // This start breaks all the restrictions: the sum is 6, x1 is below 0.7, x3 - x2 is -29 and x3
    // is below its bound.
    ASSERT_EQ(h.setup(distance(c, {-3, 9, -20}), true), 0);
    EXPECT_GE(h.run(), 0);
    ASSERT_FALSE(h.points.empty());
    const std::vector<double>& p = h.points.front();
    const double eps = 1e-8;
    EXPECT_NEAR(p[0] + p[1], 1, eps);
    EXPECT_GE(p[0], 0.7 - eps);
    EXPECT_GE(p[2] - p[1], -5 - eps);
    EXPECT_GE(p[2], 0.5);
    EXPECT_NEAR(h.x()[0], 0.7, 1e-8);
  }
}

TEST(NloRequests, HessianFromTheCallbackAndFromDifferences) {
  const Mat a = unpack(nlo_quadratic_a().data(), 3);
  struct K {
    int32_t kind;
    double tol;
  };
  // Kind 0 has tolerance 0, so the matrix must equal A exactly; the two difference kinds are
  // allowed 1e-6 and 1e-8.
  for (K k : {K{0, 0}, K{NLO_FD_FORWARD, 1e-6}, K{NLO_FD_CENTRAL, 1e-8}}) {
    SCOPED_TRACE("derivative kind " + std::to_string(k.kind));
    NloHarness h;
    tighten(h.options(), 3);
    h.options().derivative_kind = k.kind;
    ASSERT_EQ(h.setup(nlo_quadratic(), true), 0);
    EXPECT_GE(h.run(), 0);
    // Saved because the request may evaluate at other points; afterwards the parameters, objective
    // and gradient must be exactly as the run left them.
    const std::vector<double> x = h.x();
    const double f = h.point().objective;
    const std::vector<double> g(h.point().gradient, h.point().gradient + 3);
    ASSERT_EQ(h.request(NLO_REQ_HESSIAN), 0);
    EXPECT_LE((unpack(h.results().matrix->packed, 3) - a).cwiseAbs().maxCoeff(), k.tol);
    EXPECT_EQ(h.x(), x);
    EXPECT_EQ(h.point().objective, f);
    EXPECT_EQ(std::vector<double>(h.point().gradient, h.point().gradient + 3), g);
  }
}

TEST(NloRequests, CovarianceForms) {
  const Mat a = unpack(nlo_quadratic_a().data(), 3);
  const Mat o = unpack(nlo_quadratic_cross_product().data(), 3);
  const Mat ai = a.inverse();
  struct K {
    int32_t kind;
    Mat expect;
  };
  // The expected forms are the inverse of A, the inverse of O, and O between two inverses of A.
  for (const K& k : {K{NLO_COV_HESSIAN, ai}, K{NLO_COV_OUTER_PRODUCT, o.inverse()}, K{NLO_COV_SANDWICH, ai * o * ai}}) {
    SCOPED_TRACE("kind " + std::to_string(k.kind));
    NloHarness h;
    tighten(h.options(), 3);
    ASSERT_EQ(h.setup(nlo_quadratic(), true), 0);
    EXPECT_GE(h.run(), 0);
    const std::vector<double> x = h.x();
    // The kind is read when the request is made, so it can be chosen after the run.
    h.results().cov_state->covariance_kind = k.kind;
    ASSERT_EQ(h.request(NLO_REQ_COVARIANCE), 0);
    const Mat v = unpack(h.results().matrix->packed, 3);
    EXPECT_LE((v - k.expect).cwiseAbs().maxCoeff(), 1e-10);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(h.results().cov_state->std_errors[i], std::sqrt(k.expect(i, i)), 1e-10);
    EXPECT_EQ(h.x(), x);
  }
  {
    // The active row x1 + x2 = 1 leaves V = Z (Z'AZ)^-1 Z' with RV = 0.
    NloHarness h;
    tighten(h.options(), 3);
    h.rows = {{1, 1, 0}};
    h.row_constants = {1};
    h.equalities = 1;
    ASSERT_EQ(h.setup(nlo_quadratic(), true), 0);
    EXPECT_GE(h.run(), 0);
    h.results().cov_state->covariance_kind = NLO_COV_HESSIAN;
    ASSERT_EQ(h.request(NLO_REQ_COVARIANCE), 0);
    const Mat v = unpack(h.results().matrix->packed, 3);
    Mat z(3, 2);
    // The columns (1, -1, 0) and (0, 0, 1) span the directions that leave x1 + x2 unchanged. Z'AZ
    // is then [5, 1.5; 1.5, 2] with determinant 7.75, so V(1,1) = 2 / 7.75, about 0.258.
    z << 1, 0, -1, 0, 0, 1;
    const Mat expect = z * (z.transpose() * a * z).inverse() * z.transpose();
    EXPECT_LE((v - expect).cwiseAbs().maxCoeff(), 1e-10);
    const Vec r = (Vec(3) << 1, 1, 0).finished();
    EXPECT_LE((r.transpose() * v).cwiseAbs().maxCoeff(), 1e-12);
  }
  {
    NloHarness h;
    tighten(h.options(), 3);
    ASSERT_EQ(h.setup(nlo_quadratic(), true), 0);
    EXPECT_GE(h.run(), 0);
    EXPECT_EQ(h.request(NLO_REQ_ACTIVE_CONSTRAINTS), 2);
    EXPECT_EQ(h.request(NLO_REQ_ACTIVE_BOUNDS), 8);
    // From here on come requests that must be refused: an unknown code, an unknown covariance
    // kind, and a non-zero setting_48.
    EXPECT_NE(h.request(3), 0);
    h.results().cov_state->covariance_kind = 3;
    EXPECT_NE(h.request(NLO_REQ_COVARIANCE), 0);
    // A valid kind is put back so that the next refusal can come only from setting_48.
    h.results().cov_state->covariance_kind = NLO_COV_HESSIAN;
    h.results().cov_state->setting_48 = 1;
    EXPECT_NE(h.request(NLO_REQ_COVARIANCE), 0);
  }
}

// The larger restricted problem runs first, so sizes, rows or active-set results left over from it
// would show up in the smaller unrestricted one.
TEST(NloRequests, RestrictedThenUnrestrictedProblemOnOneBridge) {
  NloHarness h;
  const NloFixture fx = nlo_quadratic();
  NloFixture wide;
  wide.name = "five";
  wide.n = 6;
  wide.start = std::vector<double>(6, 0.0);
  wide.f = [](const double* x) {
    double f = 0;
    for (int i = 0; i < 6; ++i) f += (x[i] - i) * (x[i] - i);
    return f;
  };
  wide.gradient = [](const double* x, double* g) {
    for (int i = 0; i < 6; ++i) g[i] = 2 * (x[i] - i);
  };
  tighten(h.options(), 3);
  for (int r = 0; r < 5; ++r) {
    std::vector<double> row(6, 0.0);
    // Row r says x[r] - x[r+1] = 0. Five of them make all six parameters equal, and the best
    // common value is the mean of 0 to 5, which is 2.5.
    row[static_cast<size_t>(r)] = 1;
    row[static_cast<size_t>(r + 1)] = -1;
    h.rows.push_back(row);
    h.row_constants.push_back(0);
  }
  h.equalities = 5;
  ASSERT_EQ(h.setup(wide, false), 0);
  EXPECT_GE(h.run(), 0);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(h.x()[static_cast<size_t>(i)], 2.5, 1e-8);
  EXPECT_EQ(h.request(NLO_REQ_ACTIVE_CONSTRAINTS), 0);
  EXPECT_EQ(h.iteration().active_count, 5);
  EXPECT_EQ(h.request(NLO_REQ_HESSIAN), 0);
  h.bridge().ops->bridge_reset(&h.bridge());
  // Cleared before the second setup(), which would otherwise hand the old rows over again.
  h.rows.clear();
  h.row_constants.clear();
  h.equalities = 0;
  tighten(h.options(), 3);
  // Taken after the first problem; an unchanged count after the second run shows that the
  // constraint callback was not used again.
  const int64_t calls = h.constraint_calls;
  ASSERT_EQ(h.setup(fx, true), 0);
  EXPECT_GE(h.run(), 0);
  EXPECT_EQ(h.constraint_calls, calls);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(h.x()[static_cast<size_t>(i)], fx.solution[static_cast<size_t>(i)], 1e-8);
  EXPECT_EQ(h.request(NLO_REQ_ACTIVE_CONSTRAINTS), 2);
}

}  // namespace
