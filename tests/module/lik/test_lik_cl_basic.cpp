// The preliminary conditional-logit routines fail where the main ones
// clamp, and agree with them where neither has to.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "abi/missing.h"
#include "host/host_vectors.h"
#include "lik/lik_cl.h"
#include "lik/lik_frame.h"
#include "lik_harness.h"
#include "lik_random.h"
#include "num/num_limits.h"

namespace {

class LikClBasic : public LikTest {
 protected:
  // Runs body on a memory-mode harness inside one host step. A failed ASSERT in body returns from
  // body alone, so the step still reaches host_step_end and its exit code is still checked.
  void with(const LikSpec& spec, const std::function<void(LikHarness&)>& body) {
    const int32_t code = step([&] {
      LikHarness h(spec, false, dir_ / "lib");
      body(h);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
  }
};

// One set of two rows, the first chosen. With a single coefficient of 1, each row's utility equals
// its regressor, so v1 and v2 are the utilities themselves.
LikSpec two_rows(double v1, double v2) {
  LikSpec s;
  s.b = {1};
  s.obs = {{v1, 1, 1, 1}, {v2, 0, 1, 2}};
  return s;
}

TEST_F(LikClBasic, UtilityAboveTheExponentialRangeFails) {
  with(two_rows(710, 0), [](LikHarness& h) {
    // ln(DBL_MAX) is about 709.78, so exp(710) overflows.
    EXPECT_TRUE(is_missing(lik_cl_basic_loglik(&h.ctx)));
    EXPECT_EQ(lik_cl_basic_gradient(&h.ctx), 1);
    EXPECT_NEAR(lik_cl_loglik(&h.ctx), 0.0, 1e-300);
    EXPECT_EQ(lik_cl_gradient(&h.ctx), 0);
  });
}

TEST_F(LikClBasic, UnderflowedSumFails) {
  with(two_rows(-800, -800), [](LikHarness& h) {
    // exp(-800) underflows to 0 for both rows, which leaves a zero sum to divide by.
    EXPECT_TRUE(is_missing(lik_cl_basic_loglik(&h.ctx)));
    EXPECT_EQ(lik_cl_basic_gradient(&h.ctx), 1);
    // Equal utilities give each row probability 1/2, however low they are.
    EXPECT_NEAR(lik_cl_loglik(&h.ctx), -std::log(2.0), 1e-15);
  });
}

// The second row's probability is about 1e-160, below the floor.
TEST_F(LikClBasic, ProbabilityBelowTheFloorFailsTheGradient) {
  with(two_rows(0, -368.41), [](LikHarness& h) {
    EXPECT_EQ(lik_cl_basic_gradient(&h.ctx), 1);
    // Only the chosen row's probability enters the log-likelihood, and here it is 1.
    EXPECT_NEAR(lik_cl_basic_loglik(&h.ctx), 0.0, 1e-150);
    ASSERT_EQ(lik_cl_gradient(&h.ctx), 0);
    // x_c - (1·0 + floor·(-368.41))
    EXPECT_DOUBLE_EQ(h.gradient[0], kNumSqrtDblMin * 368.41);
  });
}

TEST_F(LikClBasic, AgreesWithTheMainRoutinesOnModerateData) {
  LikSpec s = random_spec(17, 3, 30);
  s.outer = true;
  with(s, [](LikHarness& h) {
    const double main = lik_cl_loglik(&h.ctx);
    ASSERT_EQ(lik_cl_gradient(&h.ctx), 0);
    // Copies, because the preliminary gradient writes into the same harness arrays.
    const std::vector<double> g = h.gradient, op = h.outer;
    EXPECT_NEAR(lik_cl_basic_loglik(&h.ctx), main, 1e-12 * std::fabs(main));
    ASSERT_EQ(lik_cl_basic_gradient(&h.ctx), 0);
    for (size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(h.gradient[i], g[i], 1e-12 * std::max(1.0, std::fabs(g[i])));
    // Three parameters give 3·4/2 = 6 packed elements.
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(h.outer[i], op[i], 1e-12 * std::max(1.0, std::fabs(op[i])));
  });
}

// Neither fit statistics nor prediction records, whatever the switches say.
TEST_F(LikClBasic, WritesNoStatisticsAndNoRecords) {
  LikSpec s = two_rows(0, 1);
  s.predict = true;
  s.fit_statistics = true;
  with(s, [](LikHarness& h) {
    // A marker value: any write to the statistic would replace it.
    h.ms.null_loglik = 5;
    // Utilities 0 and 1 with the first chosen: ln(1/(1 + e)), about -1.3133.
    EXPECT_NEAR(lik_cl_basic_loglik(&h.ctx), -std::log1p(std::exp(1.0)), 1e-14);
    EXPECT_EQ(h.ms.null_loglik, 5);
    EXPECT_TRUE(h.records().empty());
  });
}

}  // namespace
