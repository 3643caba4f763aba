// Packed sandwich product against dense products, and the Cholesky row with
// its zero, negative and NaN residuals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dense_test_util.h"
#include "num/num_sandwich.h"

namespace {

// Returns P·Q·P for packed symmetric matrices of n(n + 1)/2 elements. The output starts at -9 so
// that an element the routine skips shows up in the comparison.
std::vector<double> sandwich(int n, const std::vector<double>& p, const std::vector<double>& q) {
  std::vector<double> out(p.size(), -9.0), work(n);
  EXPECT_EQ(num_packed_sandwich(n, p.data(), q.data(), out.data(), work.data()), 0);
  return out;
}

std::vector<double> identity(int n) {
  std::vector<double> d(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) d[i * n + i] = 1;
  return to_packed(d, n);
}

TEST(DenseSandwich, AgainstDenseProducts) {
  const std::vector<double> q = {2, -1, 3, 0.5, 4, -2};
  EXPECT_EQ(sandwich(3, identity(3), q), q);
  // With Q the identity the product is P·P. The entries are small multiples of 0.5, so the sums
  // are exact and can be compared without a tolerance.
  const std::vector<double> pp = to_packed(matmul(to_dense(q, 3), to_dense(q, 3), 3), 3);
  EXPECT_EQ(sandwich(3, q, identity(3)), pp);
  // P is diag(2, 1) and Q is all ones, so element (i, j) is p_i·p_j: 4, 2 and 1.
  EXPECT_EQ(sandwich(2, {2, 0, 1}, {1, 1, 1}), (std::vector<double>{4, 2, 1}));

  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> elem(-2.0, 2.0);
  for (int n = 1; n <= 10; ++n) {
    std::vector<double> p(n * (n + 1) / 2), qq(p.size());
    for (double& x : p) x = elem(gen);
    for (double& x : qq) x = elem(gen);
    const std::vector<double> dp = to_dense(p, n);
    const std::vector<double> want = to_packed(matmul(matmul(dp, to_dense(qq, n), n), dp, n), n);
    const std::vector<double> got = sandwich(n, p, qq);
    // An element sums n² products, each at most 8 in size, so the tolerance grows with n²: 4e-11
    // at n = 10.
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-13 * 4 * n * n) << "n " << n;
  }
  // Each argument points to the same double, so a write through any of them at order 0 would
  // change the 7.
  double untouched = 7;
  EXPECT_EQ(num_packed_sandwich(0, &untouched, &untouched, &untouched, &untouched), 0);
  EXPECT_EQ(untouched, 7);
}

TEST(DenseCholesky, RowByRow) {
  std::vector<double> l = {4, 2, 5};
  // The return value is the residual before its square root. Row 0 returns 4 and stores 2; row 1
  // stores 2 / 2 = 1, returns 5 - 1² = 4 and stores 2.
  EXPECT_EQ(num_cholesky_append_row(0, l.data(), 0), 4);
  EXPECT_EQ(num_cholesky_append_row(1, l.data(), 0), 4);
  EXPECT_EQ(l, (std::vector<double>{2, 1, 2}));

  struct Case {
    const char* what;
    std::vector<double> a;
    double residual;
  };
  // The second residuals are 1 - 1² = 0 and 1 - 2² = -3.
  const Case cases[] = {{"singular", {1, 1, 1}, 0}, {"indefinite", {1, 2, 1}, -3}};
  for (const Case& c : cases) {
    std::vector<double> m = c.a;
    num_cholesky_append_row(0, m.data(), 0);
    EXPECT_EQ(num_cholesky_append_row(1, m.data(), 0), c.residual) << c.what;
    // A residual that is not positive is still returned, but the stored pivot is 0.
    EXPECT_EQ(m[2], 0) << c.what;
  }

  std::vector<double> keep = {4, 2, 5};
  EXPECT_EQ(num_cholesky_append_row(-1, keep.data(), 0), 0);
  EXPECT_EQ(keep, (std::vector<double>{4, 2, 5}));

  // A zero earlier pivot gives 0 instead of a division.
  std::vector<double> z = {0, 3, 4};
  // Row 0 must be done first, because row 1 divides by its pivot.
  num_cholesky_append_row(0, z.data(), 0);
  EXPECT_EQ(num_cholesky_append_row(1, z.data(), 0), 4);
  EXPECT_EQ(z, (std::vector<double>{0, 0, 2}));

  // A NaN residual is returned and never becomes a pivot.
  std::vector<double> nan_row = {4, std::numeric_limits<double>::quiet_NaN(), 5};
  num_cholesky_append_row(0, nan_row.data(), 0);
  const double r = num_cholesky_append_row(1, nan_row.data(), 1e-12);
  EXPECT_TRUE(std::isnan(r));
  // Comparisons with NaN are false, so a caller testing for residual > tolerance rejects this row.
  EXPECT_FALSE(r > 1e-12);
  EXPECT_EQ(nan_row[2], 0);
}

}  // namespace
