// The Gauss–Laguerre rule and the 2^31-byte rule of the work arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/mdl_names.h"
#include "model/mdl_run.h"
#include "model/mdl_sizing.h"

namespace {

constexpr double kEps = 1.1368683772161608e-13;

TEST(Laguerre, TwoPointRule) {
  double nodes[2], weights[2];
  ASSERT_EQ(mdl_laguerre_nodes(2, kEps, 10, nodes, weights), 0);
  EXPECT_NEAR(nodes[0], 2 - std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(nodes[1], 2 + std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(weights[0], (2 + std::sqrt(2.0)) / 4, 1e-14);
  EXPECT_NEAR(weights[1], (2 - std::sqrt(2.0)) / 4, 1e-14);
}

// Every order the model allows: ascending positive nodes, weights summing
// to 1, and the rule integrates x^k e^-x exactly (k! ) for small k.
TEST(Laguerre, OrdersTwoToFortyFive) {
  for (int32_t n = 2; n <= 45; ++n) {
    SCOPED_TRACE(n);
    std::vector<double> x(static_cast<size_t>(n)), w(static_cast<size_t>(n));
    ASSERT_EQ(mdl_laguerre_nodes(n, kEps, 10, x.data(), w.data()), 0);
    double sum = 0, first = 0, second = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0) {
        EXPECT_GT(x[i], x[i - 1]);
      }
      EXPECT_GT(x[i], 0);
      EXPECT_TRUE(std::isfinite(w[i]));
      EXPECT_GE(w[i], 0);
      sum += w[i];
      first += w[i] * x[i];
      second += w[i] * x[i] * x[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(first, 1.0, 1e-10);
    EXPECT_NEAR(second, 2.0, 1e-9);
  }
}

TEST(Laguerre, TooFewNewtonStepsFail) {
  std::vector<double> x(40), w(40);
  EXPECT_EQ(mdl_laguerre_nodes(40, kEps, 1, x.data(), w.data()), 1);
  EXPECT_EQ(mdl_laguerre_nodes(2, kEps, 0, x.data(), w.data()), 1);
  EXPECT_EQ(mdl_laguerre_nodes(2, kEps, -3, x.data(), w.data()), 1);
}

// The limited arrays against 2147483647 bytes, in 64-bit arithmetic: the
// packed W x W block with its W + 1 means reaches it first (W = 23169), the
// packed matrix alone at W = 23170; K(K+3)/2 at K = 23169; the work vector
// of 2 ext_dim doubles only far beyond.
TEST(Sizing, TwoGigabyteRule) {
  struct Case {
    const char* name;
    int32_t design_dim, ext_dim, k, ec;
    int32_t code[3];  // with 0, 1 and 2 BY variables
  };
  const std::vector<Case> cases = {
      {"W 23168", 23168, 23168, 10, 0, {0, 0, 0}},
      {"W 23169: block with means", 23169, 23169, 10, 0, {1016, 1016, 116}},
      {"W from ext_dim", 10, 23170, 10, 0, {1016, 1016, 116}},
      {"K 23168", 10, 10, 23168, 0, {0, 0, 0}},
      {"K 23169", 10, 10, 23169, 0, {1016, 1016, 116}},
      {"32-bit wrap of K(K+3)/2 is no escape", 10, 10, 65536, 0, {1016, 1016, 116}},
      {"small model", 5, 5, 3, 2, {0, 0, 0}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const MdlWorkSizes s = mdl_work_sizes(t.design_dim, t.ext_dim, t.k, t.ec);
    for (int32_t by = 0; by <= 2; ++by) EXPECT_EQ(mdl_work_sizes_check(s, by), t.code[by]) << by;
  }
  // The first pass's packed cross-products: d(d+1)/2 doubles.
  EXPECT_EQ(mdl_pass_sizes_check(23169, 0), 0);
  EXPECT_EQ(mdl_pass_sizes_check(23170, 0), 1016);
  EXPECT_EQ(mdl_pass_sizes_check(23170, 2), 116);
  EXPECT_EQ(mdl_pass_sizes_check(23172, 1), 1016);
}

// The decimal text at a position of a 32-character name; the length is that
// of the name without trailing blanks, also when the digits would run past
// the end.
TEST(Names, PutInt) {
  char name[32];
  std::memset(name, ' ', 32);
  std::memcpy(name, "RHO_", 4);
  EXPECT_EQ(mdl_name_put_int(3, name, 4), 5);
  EXPECT_EQ(mdl_name_put_int(-12, name, 5), 8);
  EXPECT_EQ(std::string(name, 8), "RHO_3-12");
  EXPECT_EQ(mdl_name_put_int(2147483647, name, 28), 32);
  EXPECT_EQ(std::string(name + 28, 4), "2147");
}

}  // namespace
