// bridge_run's protocol with the procedure: where points and results are
// left, reruns, failures and limits, each criterion and its counts, and the
// iteration guard of the Newton and quasi-Newton families.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

#include "abi/nlo_option_words.h"
#include "nlo_harness.h"

namespace {

// Checks what a caller may rely on when it runs the optimiser: where the solution is left, which
// status comes back and how the counters move. Each test sets options, calls set-up, optionally
// makes the harness's callbacks fail, return NaN or throw, and then runs. The start array is both
// input and output, so a rerun continues from what the last run left there unless the test
// rewrites it. Options have to be in place before set-up, while limits and counters can be changed
// directly between runs.
bool any_line_contains(NloHarness& h, const std::string& text) {
  for (const std::string& l : h.log_lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(NloProtocol, PointsComeFromStartAndTheResultIsLeftThere) {
  NloHarness h;
  ASSERT_EQ(h.setup(nlo_rosenbrock(), false), 0);
  const int32_t s = h.run();
  EXPECT_GE(s, 0);
  EXPECT_FALSE(h.start_moved);
  EXPECT_GT(h.points.size(), 10u);
  // Start and NloPoint hold the reported point: objective and gradient agree.
  const NloFixture fx = nlo_rosenbrock();
  double g[2];
  // Objective and gradient are computed again from the fixture at the returned point, so a result
  // left over from a different trial point would show up here.
  fx.gradient(h.x().data(), g);
  EXPECT_DOUBLE_EQ(h.point().objective, fx.f(h.x().data()));
  EXPECT_DOUBLE_EQ(h.point().gradient[0], g[0]);
  EXPECT_DOUBLE_EQ(h.point().gradient[1], g[1]);
  EXPECT_EQ(h.iteration().best_point[0], h.x()[0]);
  // The reported criterion value is the largest absolute gradient element, for example 3 for a
  // gradient of (-3, 2).
  EXPECT_DOUBLE_EQ(h.iteration().final_value, std::max(std::fabs(g[0]), std::fabs(g[1])));
  EXPECT_EQ(h.iteration().hessian_calls, 0);
}

TEST(NloProtocol, RerunWithPerturbedStartCountsAfresh) {
  NloHarness h;
  ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
  h.options().technique = TECH_NEWRAP;
  // The technique was changed after the first set-up, so set-up is repeated before the run.
  ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
  ASSERT_GE(h.run(), 0);
  EXPECT_GT(h.iteration().iterations_done, 0);
  for (double& v : h.x()) v += 0.5;
  h.results().limits->iteration_limit = 3;
  // The caller zeroes the call counters itself. Without this the sum below would include the calls
  // of the first run.
  h.iteration().objective_calls = 0;
  h.iteration().gradient_calls = 0;
  h.iteration().hessian_calls = 0;
  const size_t before = h.points.size();
  const int32_t s = h.run();
  EXPECT_TRUE(s >= 0 || s == -8) << s;
  EXPECT_LE(h.iteration().iterations_done, 3);
  // The harness records one point per callback call, so the three counters must add up to the
  // points added since the rerun began.
  EXPECT_EQ(h.iteration().gradient_calls + h.iteration().objective_calls + h.iteration().hessian_calls,
            static_cast<int32_t>(h.points.size() - before));
}

TEST(NloProtocol, TechniqueNoneEvaluatesOnly) {
  NloHarness h;
  h.options().technique = TECH_NONE;
  ASSERT_EQ(h.setup(nlo_rosenbrock(), false), 0);
  EXPECT_EQ(h.run(), 10);
  EXPECT_EQ(h.iteration().iterations_done, 0);
  // At the usual Rosenbrock start (-1.2, 1) the value is 100 * (1 - 1.44)^2 + 2.2^2 = 19.36 + 4.84
  // = 24.2. The run evaluates it there and moves nothing.
  EXPECT_DOUBLE_EQ(h.point().objective, 24.2);
  EXPECT_EQ(h.x()[0], -1.2);
}

TEST(NloProtocol, UnknownTechniqueRunsAsQuasiNewton) {
  NloHarness h;
  h.options().technique = TECH_LEVMAR;
  ASSERT_EQ(h.setup(nlo_quadratic(), false), 0);
  EXPECT_GE(h.run(), 0);
}

TEST(NloFailures, StartNotComputable) {
  for (int which = 0; which < 3; ++which) {
    NloHarness h;
    ASSERT_EQ(h.setup(nlo_rosenbrock(), false), 0);
    if (which == 0) h.fail_objective_if = [](const double*) { return true; };
    if (which == 1) h.fail_gradient_if = [](const double*) { return true; };
    // The callback reports success here but delivers NaN, which must be treated like a reported
    // failure.
    if (which == 2) h.nan_objective_if = [](const double*) { return true; };  // result 0 but NaN
    EXPECT_EQ(h.run(), -1) << which;
    EXPECT_EQ(h.x()[0], -1.2);
  }
}

TEST(NloFailures, FailingRegionIsAvoided) {
  for (int32_t t : {3, 2, 10, 11}) {
    for (bool nan : {false, true}) {
      NloHarness h;
      h.options().technique = t;
      nlo_absgconv(h.options()) = 1e-8;
      ASSERT_EQ(h.setup(nlo_rosenbrock(), true), 0);
      // The minimum at (1, 1) lies outside this region, so a run can only fail by stepping too far
      // and not recovering.
      auto region = [](const double* x) { return x[0] > 1.5; };
      if (nan) h.nan_objective_if = region;
      else h.fail_objective_if = region;
      const int32_t s = h.run();
      EXPECT_GE(s, 0) << "technique " << t;
      EXPECT_NEAR(h.x()[0], 1.0, 1e-4) << "technique " << t;
      EXPECT_LE(h.x()[0], 1.5);
    }
  }
}

TEST(NloFailures, OneFailedEvaluationAwayFromTheStart) {
  for (int64_t k : {2, 3, 5, 8}) {
    NloHarness h;
    ASSERT_EQ(h.setup(nlo_rosenbrock(), true), 0);
    // Counting evaluations instead of testing the point makes the failure a single event: the same
    // point would succeed if tried again.
    h.fail_at_evaluation = k;
    EXPECT_GE(h.run(), 0) << k;
    EXPECT_NEAR(h.x()[0], 1.0, 1e-4) << k;
  }
}

TEST(NloFailures, IterationLimit) {
  NloHarness h;
  h.options().max_iterations = 5;
  ASSERT_EQ(h.setup(nlo_rosenbrock(), false), 0);
  h.log_lines().clear();
  EXPECT_EQ(h.run(), -8);
  EXPECT_EQ(h.iteration().iterations_done, 5);
  EXPECT_TRUE(any_line_contains(h, "NOTE: Optimization stopped: the limit of 5 iterations was reached."));
  // Request flag bit 0 keeps the note out.
  h.log_lines().clear();
  // 5 is binary 101, so bit 0 is set and the limit must pass without a note.
  h.output().request_flags = 5;
  // The first run overwrote the start with its last estimate. Resetting both elements to -1.2 puts
  // it far enough away to hit the limit again.
  for (double& v : h.x()) v = -1.2;
  EXPECT_EQ(h.run(), -8);
  EXPECT_TRUE(h.log_lines().empty());
}

TEST(NloFailures, FunctionCallLimit) {
  NloHarness h;
  h.options().max_function_calls = 10;
  ASSERT_EQ(h.setup(nlo_rosenbrock(), false), 0);
  h.log_lines().clear();
  EXPECT_EQ(h.run(), -5);
  // The check is at least 10, not exactly 10, because a step in progress may carry the count past
  // the limit.
  EXPECT_GE(h.iteration().objective_calls + h.iteration().gradient_calls, 10);
  EXPECT_LT(h.point().objective, 24.2);  // estimates kept
  EXPECT_TRUE(any_line_contains(h, "the limit of 10 function calls was reached"));
}

TEST(NloFailures, TimeLimitZero) {
  NloHarness h;
  // Zero is a real limit, unlike the NaN that marks an unset one, so the run stops before
  // completing an iteration.
  h.options().max_time = 0;
  ASSERT_EQ(h.setup(nlo_rosenbrock(), false), 0);
  EXPECT_EQ(h.run(), -5);
  EXPECT_EQ(h.iteration().iterations_done, 0);
}

TEST(NloFailures, CallbackExceptionLeavesTheRun) {
  NloHarness h;
  ASSERT_EQ(h.setup(nlo_rosenbrock(), true), 0);
  h.throw_at_evaluation = 7;
  EXPECT_THROW(h.run(), std::runtime_error);
  // After the exception has left the run, terminate must still work and clear the pointers.
  h.terminate();
  EXPECT_EQ(h.bridge().results, nullptr);
}

// Each criterion alone on the logistic with QUANEW ends with its own status.
TEST(NloCriteria, EachCriterionAloneGivesItsStatus) {
  struct Alone {
    int32_t status;
    // A pointer to member lets one loop set a different option field for each case.
    double NloOptions::*field;
    double tol;
  };
  const Alone cases[] = {
      {0, &NloOptions::tol_180, 1e-4},  {1, &NloOptions::tol_160, 1e-6}, {2, &NloOptions::gconv2, 1e-3},
      {3, &NloOptions::tol_280, 1e-6},  {4, &NloOptions::fconv2, 1e-6},  {5, &NloOptions::tol_168, 1e-6},
      {6, &NloOptions::xconv, 1e-4},    {7, &NloOptions::absxconv, 1e-4}, {8, &NloOptions::objective_bound, 26},
  };
  for (const Alone& c : cases) {
    NloHarness h;
    NloOptions& o = h.options();
    for (double NloOptions::*f : {&NloOptions::tol_180, &NloOptions::tol_160, &NloOptions::gconv2,
                                  &NloOptions::tol_280, &NloOptions::fconv2, &NloOptions::tol_168,
                                  &NloOptions::xconv, &NloOptions::absxconv})
      o.*f = 0;
    // Zero would not switch this one off, since it is a threshold on the objective, so a value far
    // below anything reached is used.
    o.objective_bound = -1e300;
    // This has to follow the resets above. In the last case the field is objective_bound itself,
    // and 26 must replace -1e300.
    o.*c.field = c.tol;
    o.technique = c.status == 2 ? 3 : 10;  // GCONV2 needs a Hessian
    ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
    EXPECT_EQ(h.run(), c.status);
  }
}

TEST(NloCriteria, MinimumIterations) {
  NloHarness h;
  h.options().min_iterations = 4;
  // A tolerance this large is met at once, so only the minimum of 4 iterations keeps the run
  // going.
  nlo_absgconv(h.options()) = 1e3;  // met at the start
  ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
  EXPECT_EQ(h.run(), 0);
  EXPECT_GE(h.iteration().iterations_done, 4);
}

TEST(NloCriteria, CountNeedsSuccessiveIterations) {
  NloHarness h;
  NloOptions& o = h.options();
  nlo_absgconv(o) = 1e3;  // holds from the start
  o.count_absgconv = 3;
  nlo_gconv(o) = 0;  // no decrement for the end point's check to meet
  ASSERT_EQ(h.setup(nlo_logistic(), true), 0);
  EXPECT_EQ(h.run(), 0);
  // Held at iterations 0, 1 and 2.
  EXPECT_EQ(h.iteration().iterations_done, 2);
}

// Counts, not time: the families stay within their iteration budgets.
TEST(NloGuard, RosenbrockIterationBudgets) {
  struct Budget {
    int32_t technique;
    double max_iterations;
  };
  // Techniques 2, 3, 4 and 6 get 50 iterations and 9 to 12 get 150. The run must also end with a
  // non-negative status, so reaching the limit does not pass.
  for (const Budget& b : {Budget{2, 50}, Budget{3, 50}, Budget{4, 50}, Budget{6, 50}, Budget{9, 150},
                          Budget{10, 150}, Budget{11, 150}, Budget{12, 150}}) {
    NloHarness h;
    h.options().technique = b.technique;
    ASSERT_EQ(h.setup(nlo_rosenbrock(), true), 0);
    EXPECT_GE(h.run(), 0) << b.technique;
    EXPECT_LE(h.iteration().iterations_done, b.max_iterations) << "technique " << b.technique;
  }
}

}  // namespace
