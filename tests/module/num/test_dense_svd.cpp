// Singular value decomposition: the fixed cases of the sign and order rules,
// the failure codes, and random matrices against the reconstruction, the
// orthogonality of V and LAPACK's singular values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "num/num_svd.h"

// Fortran interface: arguments go by pointer, matrices are column-major, and the two trailing
// sizes are the hidden lengths of the character arguments.
extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
                        double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
                        const int* lwork, int* info, size_t, size_t);

namespace {

// Runs the decomposition on construction and keeps all its buffers. The input is moved into u
// because num_svd replaces the matrix with U in place, so callers that need the original must keep
// their own copy.
struct Svd {
  int m, n;
  std::vector<double> u, v, w, work;
  int rc;
  // V starts at -7 so that elements left unwritten are noticed.
  Svd(int m_, int n_, std::vector<double> a) : m(m_), n(n_), u(std::move(a)), v(n_ * n_, -7.0), w(n_), work(n_) {
    rc = num_svd(m, n, u.data(), v.data(), w.data(), work.data());
  }
  // U is row-major with n columns even when n exceeds m, hence the stride n.
  double U(int i, int k) const { return u[i * n + k]; }
  double V(int i, int k) const { return v[i * n + k]; }
};

std::vector<double> lapack_values(int m, int n, std::vector<double> a) {
  // Column-major copy of the row-major matrix.
  std::vector<double> cm(static_cast<size_t>(m) * n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) cm[j * m + i] = a[i * n + j];
  // LAPACK returns only min(m, n) values, so a wide matrix gives fewer than the n values in
  // Svd::w.
  std::vector<double> s(std::min(m, n));
  int lwork = -1, info = 0, one = 1;
  double query = 0;
  // With lwork at -1 this call only writes the best workspace size to query. Job "N" leaves both
  // vector arrays unreferenced, so they may be null, but their leading dimensions must still be at
  // least 1.
  dgesvd_("N", "N", &m, &n, cm.data(), &m, s.data(), nullptr, &one, nullptr, &one, &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  dgesvd_("N", "N", &m, &n, cm.data(), &m, s.data(), nullptr, &one, nullptr, &one, work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return s;
}

TEST(DenseSvd, EmptyMatrixTouchesNothing) {
  double a = 5, v = 6, w = 7, work = 8;
  EXPECT_EQ(num_svd(0, 0, &a, &v, &w, &work), 0);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(v, 6);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(work, 8);
}

TEST(DenseSvd, OneByOneSigns) {
  // Singular values are not negative, so the sign of -3 goes to V while U stays positive: 1 · 3 ·
  // -1 = -3.
  Svd neg(1, 1, {-3});
  EXPECT_EQ(neg.rc, 0);
  EXPECT_EQ(neg.w[0], 3);
  EXPECT_EQ(neg.U(0, 0), 1);
  EXPECT_EQ(neg.V(0, 0), -1);
  Svd pos(1, 1, {3});
  EXPECT_EQ(pos.rc, 0);
  EXPECT_EQ(pos.w[0], 3);
  EXPECT_EQ(pos.U(0, 0), 1);
  EXPECT_EQ(pos.V(0, 0), 1);
}

TEST(DenseSvd, DiagonalIsSortedWithItsVectors) {
  Svd s(2, 2, {1, 0, 0, 3});
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.w[0], 3);
  EXPECT_EQ(s.w[1], 1);
  // Column 0 now belongs to the second unit vector, each with a positive sum.
  EXPECT_EQ(s.U(0, 0), 0);
  EXPECT_EQ(s.U(1, 0), 1);
  EXPECT_EQ(s.V(1, 0), 1);
  EXPECT_EQ(s.U(0, 1), 1);
  EXPECT_EQ(s.V(0, 1), 1);
}

TEST(DenseSvd, ZeroMatrixGivesIdentityVectors) {
  Svd s(2, 2, {0, 0, 0, 0});
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.w, (std::vector<double>{0, 0}));
  // Zero singular values still come with unit vectors, not zero columns.
  EXPECT_EQ(s.u, (std::vector<double>{1, 0, 0, 1}));
  EXPECT_EQ(s.v, (std::vector<double>{1, 0, 0, 1}));
}

TEST(DenseSvd, NegativeEigenvalueSignedByLargestElement) {
  // The matrix is symmetric with trace -1 and determinant -7, so its eigenvalues are (-1 ± √29)/2,
  // about 2.19 and -3.19. The singular values are their magnitudes, which puts the negative one
  // first.
  Svd s(2, 2, {2, 1, 1, -3});
  ASSERT_EQ(s.rc, 0);
  const double r = std::sqrt(29.0);
  EXPECT_NEAR(s.w[0], (r + 1) / 2, 1e-15 * (r + 1) / 2);
  EXPECT_NEAR(s.w[1], (r - 1) / 2, 1e-15 * (r - 1) / 2);
  // The first value belongs to the eigenvalue −(√29 + 1)/2: its left and
  // right vectors are opposite, and the U column decides the sign.
  EXPECT_NEAR(s.U(0, 0), -s.V(0, 0), 1e-15);
  EXPECT_NEAR(s.U(1, 0), -s.V(1, 0), 1e-15);
  const int big = std::fabs(s.U(0, 0)) > std::fabs(s.U(1, 0)) ? 0 : 1;
  EXPECT_GT(s.U(big, 0), 0);
  // The second value's vectors agree and their sums are positive.
  EXPECT_GT(s.U(0, 1) + s.U(1, 1) + s.V(0, 1) + s.V(1, 1), 0);
}

TEST(DenseSvd, NanNeverConverges) {
  // The NaN is tried in each of the four positions, and each must give a negative return code.
  for (int at = 0; at < 4; ++at) {
    std::vector<double> a = {1, 2, 3, 4};
    a[at] = std::numeric_limits<double>::quiet_NaN();
    Svd s(2, 2, a);
    EXPECT_LT(s.rc, 0) << "NaN at " << at;
  }
}

TEST(DenseSvd, RandomMatricesAgainstReconstructionAndLapack) {
  // The fixed seed repeats the same matrices on each run, so a trial number in a failure message
  // identifies its matrix.
  std::mt19937_64 gen(20261215);
  std::uniform_int_distribution<int> dim(1, 12);
  std::uniform_real_distribution<double> elem(-1.0, 1.0), expo(-3.0, 3.0);
  for (int trial = 0; trial < 200; ++trial) {
    // The sizes are drawn independently, so tall, square and wide matrices all go through the same
    // checks.
    const int m = dim(gen), n = dim(gen);
    const double scale = std::pow(10.0, expo(gen));
    std::vector<double> a(static_cast<size_t>(m) * n);
    for (double& x : a) x = elem(gen) * scale;
    // Every fifth matrix has a repeated column, so some values are zero.
    if (trial % 5 == 0 && n > 1)
      for (int i = 0; i < m; ++i) a[i * n + n - 1] = a[i * n];
    double amax = 0;
    for (double x : a) amax = std::max(amax, std::fabs(x));
    Svd s(m, n, a);
    ASSERT_EQ(s.rc, 0) << "trial " << trial;
    // Scales with the size and the largest element, since the matrices span magnitudes from 1e-3
    // to 1e3: a 12 × 12 matrix with amax 1 is allowed 1.2e-12.
    const double tol = 1e-13 * std::max(m, n) * amax;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        double sum = 0;
        // Rebuilds U·diag(w)·Vᵀ. V itself is stored, not its transpose, so row j of V goes with
        // column j of the matrix.
        for (int k = 0; k < n; ++k) sum += s.U(i, k) * s.w[k] * s.V(j, k);
        ASSERT_NEAR(sum, a[i * n + j], tol) << "trial " << trial << " m " << m << " n " << n;
      }
    // Only V is checked for orthonormal columns: when n exceeds m, the n columns of U have length
    // m and cannot all be orthogonal unit vectors.
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        double dot = 0;
        for (int k = 0; k < n; ++k) dot += s.V(k, p) * s.V(k, q);
        ASSERT_NEAR(dot, p == q ? 1.0 : 0.0, 1e-13) << "trial " << trial;
      }
    for (int k = 1; k < n; ++k) ASSERT_LE(s.w[k], s.w[k - 1]) << "trial " << trial;
    const std::vector<double> ref = lapack_values(m, n, a);
    for (int k = 0; k < n; ++k) {
      // Past LAPACK's min(m, n) values the expected value is 0: with m = 3 and n = 5, the last two
      // must vanish.
      const double want = k < static_cast<int>(ref.size()) ? ref[k] : 0.0;
      // The tolerance is relative to the largest value, so tiny singular values are held to an
      // absolute error, not a relative one.
      ASSERT_NEAR(s.w[k], want, 1e-13 * s.w[0]) << "trial " << trial << " value " << k;
    }
  }
}

}  // namespace
