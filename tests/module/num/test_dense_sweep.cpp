// The host's sweep operator through its vector entry, the sweep generalised
// inverse with its relative pivot test, and the full-rank test over the
// ZSWPN inverse, all inside host steps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dense_test_util.h"
#include "host/host_vectors.h"
#include "host_test_step.h"
#include "num/num_sweep.h"

namespace {

class DenseSweep : public HostStepTest {
 protected:
  // Runs body as a step that ends normally.
  void run(const std::function<void()>& body) {
    ASSERT_EQ(step([&] {
                body();
                host_step_end(0, 0);
              }),
              0)
        << log;
  }
};

void expect_packed(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " element " << k;
}

TEST_F(DenseSweep, HostSweepStepsAndRestores) {
  run([] {
    std::vector<double> a = {4, 2, 5}, work(2);
    char status[] = "00";
    host_sweep(a.data(), 0, 2, status, work.data(), 0.0);
    expect_packed(a, {0.25, 0.5, 4}, 0, "pivot 0");
    EXPECT_STREQ(status, "10");
    host_sweep(a.data(), 1, 2, status, work.data(), 0.0);
    expect_packed(a, {5.0 / 16, -1.0 / 8, 0.25}, 0, "pivot 1");
    EXPECT_STREQ(status, "11");
    host_sweep(a.data(), 0, 2, status, work.data(), 0.0);
    host_sweep(a.data(), 1, 2, status, work.data(), 0.0);
    expect_packed(a, {4, 2, 5}, 1e-15, "swept back");
    EXPECT_STREQ(status, "00");

    std::vector<double> b = {4, 2, 5, 1, 3, 6}, work3(3);
    char st3[] = "000";
    for (int k = 0; k < 3; ++k) host_sweep(b.data(), k, 3, st3, work3.data(), 1e-12);
    expect_packed(b, {21 / 67.0, -9 / 67.0, 23 / 67.0, 1 / 67.0, -10 / 67.0, 16 / 67.0}, 1e-14, "3 x 3 inverse");
    EXPECT_STREQ(st3, "111");
  });
}

TEST_F(DenseSweep, HostSweepPivotTest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double d, tol;
    bool accepted;
  };
  const Case cases[] = {
      {2, 2, false},    {2, 1.9, true},  {0, 0, false},   {-2, 0, false}, {-2, -1, true},
      {-2, -2, false},  {0.5, -1, false}, {nan, 0, false}, {nan, -1, false}, {2, nan, false},
  };
  run([&] {
    for (const Case& c : cases) {
      double a[1] = {c.d};
      double work[1] = {0};
      char status[] = "0";
      host_sweep(a, 0, 1, status, work, c.tol);
      EXPECT_EQ(status[0], c.accepted ? '1' : '0') << c.d << " tol " << c.tol;
      if (c.accepted)
        EXPECT_EQ(a[0], 1 / c.d);
      else
        EXPECT_EQ(std::memcmp(a, &c.d, sizeof(double)), 0) << c.d << " tol " << c.tol;
    }
  });
}

TEST_F(DenseSweep, HostSweepPivotOutOfRangeEndsStep) {
  for (int k : {-1, 2}) {
    EXPECT_EQ(step([k] {
                double a[3] = {4, 2, 5}, work[2];
                char status[] = "00";
                host_sweep(a, k, 2, status, work, 0.0);
                ADD_FAILURE() << "the step should have ended";
              }),
              1012);
    EXPECT_TRUE(logged("[129/9040] The host sweep was given the pivot " + std::to_string(k) +
                       " for a matrix of order 2."))
        << log;
  }
}

// Cross-products of (1, x, 2x + 1, 3x − 1 ± 0.5, y): the third regressor is
// an exact combination of the first two.
std::vector<double> regression_cross_products() {
  const double x[] = {1, 2, 4, 5, 7}, sign[] = {1, -1, 1, -1, 1}, y[] = {2, 3.5, 6, 8, 11.5};
  std::vector<double> dense(25, 0.0);
  for (int r = 0; r < 5; ++r) {
    const double z[5] = {1, x[r], 2 * x[r] + 1, 3 * x[r] - 1 + 0.5 * sign[r], y[r]};
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) dense[i * 5 + j] += z[i] * z[j];
  }
  return to_packed(dense, 5);
}

TEST_F(DenseSweep, SweepGinvRegression) {
  run([] {
    std::vector<double> a = regression_cross_products(), work(10);
    char status[6] = "xxxxx";
    EXPECT_EQ(num_sweep_ginv(a.data(), 4, 5, status, 1.1368683772161608e-13, work.data()), 3);
    EXPECT_STREQ(status, "11010");
    const double want[] = {13.0 / 60, 5.0 / 3, 0, -1.0 / 30};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[packed_at(4, i)], want[i], 1e-12) << "coefficient " << i;
    EXPECT_EQ(a[packed_at(4, 2)], 0.0);
    EXPECT_NEAR(a[packed_at(4, 4)], 0.4, 1e-12);
  });
}

TEST_F(DenseSweep, SweepGinvThresholds) {
  struct Case {
    const char* what;
    int m, n;
    std::vector<double> a;
    int count;
    const char* status;
  };
  const Case cases[] = {
      {"zero column", 2, 2, {2, 0, 0}, 1, "10"},
      {"small diagonals", 2, 2, {1e-3, 0, 1e-16}, 2, "11"},
      // A column's units never decide its rank: only its own diagonal does.
      {"column in small units", 2, 2, {1, 0, 1e-16}, 2, "11"},
      {"column in large units", 2, 2, {1e-16, 0, 1e20}, 2, "11"},
      {"dependent column in small units", 2, 2, {1, 1e-9, 1e-18}, 1, "10"},
      {"dependent column in large units", 2, 2, {1e-12, 1e3, 1e18}, 1, "10"},
      {"nothing to sweep", 0, 1, {3}, 0, "0"},
      {"full rank", 3, 3, {4, 2, 5, 1, 3, 6}, 3, "111"},
  };
  run([&] {
    for (const Case& c : cases) {
      std::vector<double> a = c.a, work(2 * c.n);
      std::string status(c.n, 'x');
      EXPECT_EQ(num_sweep_ginv(a.data(), c.m, c.n, status.data(), 1.1368683772161608e-13, work.data()), c.count)
          << c.what;
      EXPECT_EQ(status, c.status) << c.what;
    }
    // Shapes the routine does not serve: nothing swept, nothing written.
    for (int n : {1, 4}) {
      std::vector<double> a = {4, 2, 5, 1, 3, 6}, work(8);
      std::string status = "xxxx";
      EXPECT_EQ(num_sweep_ginv(a.data(), n == 1 ? -1 : 2, n, status.data(), 1e-12, work.data()), 0);
      EXPECT_EQ(status, "xxxx");
      EXPECT_EQ(a, (std::vector<double>{4, 2, 5, 1, 3, 6}));
    }
  });
}

TEST_F(DenseSweep, RankDeficientTest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  run([&] {
    HostAllocator* alloc = host_env->proc_allocator;
    const int64_t blocks = hs.live_counts().blocks;
    std::vector<double> a = {4, 2, 5, 1, 3, 6};
    EXPECT_EQ(num_ginv_rank_deficient(a.data(), 3, alloc), 0);
    expect_packed(a, {21 / 67.0, -9 / 67.0, 23 / 67.0, 1 / 67.0, -10 / 67.0, 16 / 67.0}, 1e-14, "inverse");
    std::vector<double> s = {1, 1, 1};
    EXPECT_EQ(num_ginv_rank_deficient(s.data(), 2, alloc), 1);
    expect_packed(s, {0.25, 0.25, 0.25}, 1e-15, "Moore-Penrose inverse");
    // Rows in units 1e8 apart: full rank, and the inverse to full accuracy.
    std::vector<double> u = {4e-16, 2e-8, 5};
    EXPECT_EQ(num_ginv_rank_deficient(u.data(), 2, alloc), 0);
    const std::vector<double> want = {5 / 16.0 * 1e16, -2 / 16.0 * 1e8, 4 / 16.0};
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(u[k] / want[k], 1.0, 1e-12) << "inverse across units " << k;
    std::vector<double> dep = {1e-18, 1e-9 * 3, 9};
    EXPECT_EQ(num_ginv_rank_deficient(dep.data(), 2, alloc), 1) << "dependent rows in different units";
    // A matrix that could not be inverted must not pass for its inverse.
    for (std::vector<double> bad : {std::vector<double>{1, 1e103, 1}, std::vector<double>{1, nan, 1}}) {
      EXPECT_EQ(num_ginv_rank_deficient(bad.data(), 2, alloc), 1);
      for (double v : bad) EXPECT_EQ(std::bit_cast<uint64_t>(v), 0xFFFFD10000000000ULL);
    }
    EXPECT_EQ(hs.live_counts().blocks, blocks);
  });
}

// Out of memory is no property of the matrix: whichever block is refused
// (the scales, the copy, the sweep record or its work arrays), the step
// ends as out of memory with the size, and no singular matrix is reported.
TEST_F(DenseSweep, RankDeficientWithoutMemoryEndsTheStep) {
  struct Case {
    int32_t refused;
    const char* size;  // the block's size, where it is one block
  };
  const Case cases[] = {{1, " 16 bytes"}, {2, " 24 bytes"}, {3, ""}, {4, ""}, {5, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    hs.settings().fails = {{"alloc", c.refused}};
    int32_t result = -1;
    EXPECT_EQ(step([&] {
                std::vector<double> a = {4, 2, 5};
                result = num_ginv_rank_deficient(a.data(), 2, host_env->proc_allocator);
              }),
              1016);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(logged(std::string("[688/2006] Out of memory: a block of") + c.size)) << log;
  }
}

}  // namespace
