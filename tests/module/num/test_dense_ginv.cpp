// The ZSWPN record and its generalised inverse: the fixed cases, refusals,
// the decomposition failure, random rank-deficient matrices against the four
// Moore–Penrose conditions, and the blocks taken and given back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "abi/host_types.h"
#include "dense_test_util.h"
#include "num/num_ginv.h"

namespace {

// Checks a generalised-inverse record from allocation through inversion to release, against a heap
// that records every request. Most tests obtain a record from make, overwrite a packed lower
// triangle with its inverse, and read the rank and status left in the record. They must free each
// record on that same heap, because the teardown matches returned blocks with granted ones. One
// record serves many matrices, so its rank and status describe the latest successful call.
class DenseGinv : public ::testing::Test {
 protected:
  RecordingHeap heap;
  ZSWPN* make(int n) {
    int32_t bytes = 0;
    // EXPECT is needed here: a fatal ASSERT returns without a value, which a method returning a
    // pointer cannot do.
    ZSWPN* z = num_zswpn_alloc(&heap.head, n, nullptr, &bytes, 1);
    EXPECT_NE(z, nullptr);
    return z;
  }
  void TearDown() override { heap.expect_all_returned(); }
};

TEST_F(DenseGinv, RecordBlocksAndSizes) {
  for (int n : {1, 3, 7}) {
    // Fresh records let the sum below cover this order alone. The teardown then sees only the last
    // order, hence the explicit check at the end of each round.
    heap = RecordingHeap{};
    int32_t bytes = 0;
    ZSWPN* z = num_zswpn_alloc(&heap.head, n, &heap, &bytes, 1);
    ASSERT_NE(z, nullptr);
    // For n = 3 this is 75 + 144 = 219 bytes beyond the record itself.
    EXPECT_EQ(bytes, static_cast<int32_t>(sizeof(ZSWPN) + 25 * n + 16 * n * n));
    int64_t total = 0;
    for (const auto& a : heap.allocs) {
      EXPECT_EQ(a.flags, kHostAllocCleared);
      total += a.size;
    }
    EXPECT_EQ(total, bytes);
    EXPECT_EQ(z->capacity, n);
    EXPECT_EQ(z->use_svd, 1);
    EXPECT_EQ(z->rank, 0);
    EXPECT_STREQ(z->options, "  ");
    EXPECT_EQ(z->print_spec, &heap);
    num_zswpn_free(&heap.head, z);
    heap.expect_all_returned();
  }
}

TEST_F(DenseGinv, CreationFailures) {
  int32_t bytes = 0;
  EXPECT_EQ(num_zswpn_alloc(nullptr, 3, nullptr, &bytes, 1), nullptr);
  // Each of the four blocks failing in turn: NULL, and nothing kept.
  for (int fail = 1; fail <= 4; ++fail) {
    RecordingHeap h;
    // With fail_at 3, two blocks are already granted when the request fails, and both must come
    // back.
    h.fail_at = fail;
    EXPECT_EQ(num_zswpn_alloc(&h.head, 3, nullptr, &bytes, 1), nullptr) << "block " << fail;
    h.expect_all_returned();
  }
  // Sizes beyond INT32_MAX are refused before any request.
  for (int n : {11585, 11586, 1 << 30, -1}) {
    EXPECT_EQ(num_zswpn_alloc(&heap.head, n, nullptr, &bytes, 1), nullptr) << n;
    EXPECT_EQ(bytes, -1) << n;
  }
  EXPECT_TRUE(heap.allocs.empty());
}

TEST_F(DenseGinv, FixedCases) {
  struct Case {
    const char* what;
    int n;
    std::vector<double> a;
    const char* status;
    int rank;
    std::vector<double> want;
    double tol;
  };
  // The first matrix has determinant 67, hence the denominators. The all-ones matrix has the
  // single nonzero eigenvalue 2, so its inverse is the matrix divided by 4. The last is its own
  // inverse despite its zero diagonal.
  const Case cases[] = {
      {"positive definite", 3, {4, 2, 5, 1, 3, 6}, "111", 3,
       {21 / 67.0, -9 / 67.0, 23 / 67.0, 1 / 67.0, -10 / 67.0, 16 / 67.0}, 1e-14},
      {"singular", 2, {1, 1, 1}, "10", 1, {0.25, 0.25, 0.25}, 1e-15},
      {"zero", 3, {0, 0, 0, 0, 0, 0}, "000", 0, {0, 0, 0, 0, 0, 0}, 0},
      {"indefinite", 2, {0, 1, 0}, "11", 2, {0, 1, 0}, 1e-15},
  };
  ZSWPN* z = make(3);
  for (const Case& c : cases) {
    std::vector<double> a = c.a;
    EXPECT_EQ(num_zswpn_ginv(a.data(), nullptr, c.n, c.n, z), 0) << c.what;
    EXPECT_EQ(z->rank, c.rank) << c.what;
    EXPECT_EQ(std::string(z->status, c.n), c.status) << c.what;
    for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], c.want[k], c.tol) << c.what << " element " << k;
  }
  num_zswpn_free(&heap.head, z);
}

TEST_F(DenseGinv, RefusalsChangeNothing) {
  ZSWPN* z = make(3);
  std::vector<double> a = {4, 2, 5, 1, 3, 6};
  // A successful run first leaves rank 3 and a full status, so a refusal that touched either would
  // show.
  ASSERT_EQ(num_zswpn_ginv(a.data(), nullptr, 3, 3, z), 0);
  const std::string status(z->status, 3);
  struct Case {
    const char* what;
    std::vector<double> a;
    int count, order;
    const char* prior;
    int want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"huge element", {1, 1e103, 1}, 2, 2, nullptr, 1},
      {"huge negative element", {1, 0, 1, 0, 0, -1e103}, 3, 3, nullptr, 1},
      {"order above capacity", {1, 0, 1, 0, 0, 1, 0, 0, 0, 1}, 4, 4, nullptr, 1},
      {"prior status", {1, 0, 1}, 2, 2, "11", 1},
      {"count below order", {1, 0, 1}, 1, 2, nullptr, 1},
      {"decomposition fails", {1, nan, 1}, 2, 2, nullptr, 2},
  };
  for (const Case& c : cases) {
    std::vector<double> b = c.a;
    EXPECT_EQ(num_zswpn_ginv(b.data(), c.prior, c.count, c.order, z), c.want) << c.what;
    // Bytes are compared because a NaN never equals itself.
    EXPECT_EQ(std::memcmp(b.data(), c.a.data(), b.size() * sizeof(double)), 0) << c.what;
    EXPECT_EQ(std::string(z->status, 3), status) << c.what;
    // A refusal (1) keeps the earlier rank; a failed decomposition (2) sets it to 0 but keeps the
    // status.
    EXPECT_EQ(z->rank, c.want == 2 ? 0 : 3) << c.what;
    z->rank = 3;
  }
  num_zswpn_free(&heap.head, z);

  int32_t bytes = 0;
  // A last argument of 0 leaves out the decomposition's work area, and inversion is then refused
  // with 1.
  ZSWPN* plain = num_zswpn_alloc(&heap.head, 2, nullptr, &bytes, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->svd_area, nullptr);
  std::vector<double> b = {1, 0, 1};
  EXPECT_EQ(num_zswpn_ginv(b.data(), nullptr, 2, 2, plain), 1);
  num_zswpn_free(&heap.head, plain);
}

TEST_F(DenseGinv, RandomRankDeficientMeetsMoorePenrose) {
  std::mt19937_64 gen(7151);
  std::uniform_real_distribution<double> elem(-1.0, 1.0);
  ZSWPN* z = make(12);
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 1 + trial % 12;
    // B is n by r with 1 <= r <= n, so BB' has rank r, full rank included.
    const int r = 1 + static_cast<int>(gen() % n);
    std::vector<double> b(static_cast<size_t>(n) * r);
    for (double& x : b) x = elem(gen);
    std::vector<double> dense(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < r; ++k) dense[i * n + j] += b[i * r + k] * b[j * r + k];
    std::vector<double> packed = to_packed(dense, n);
    ASSERT_EQ(num_zswpn_ginv(packed.data(), nullptr, n, n, z), 0);
    EXPECT_EQ(z->rank, r) << "trial " << trial;
    // Ones come first whatever the dependent rows are: n = 5, r = 2 gives 11000.
    EXPECT_EQ(std::string(z->status, n), std::string(r, '1') + std::string(n - r, '0')) << "trial " << trial;
    const std::vector<double> g = to_dense(packed, n);
    const std::vector<double> ag = matmul(dense, g, n), ga = matmul(g, dense, n);
    const std::vector<double> aga = matmul(ag, dense, n), gag = matmul(ga, g, n);
    double amax = 0, gmax = 0;
    for (int k = 0; k < n * n; ++k) {
      amax = std::max(amax, std::fabs(dense[k]));
      gmax = std::max(gmax, std::fabs(g[k]));
    }
    // Entries of AG and GA scale with both factors, so their tolerance uses the product of the two
    // maxima.
    const double pmax = amax * gmax;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // t is the mirrored element: for n = 3, i = 0, j = 2, k is 2 and t is 6.
        const int k = i * n + j, t = j * n + i;
        ASSERT_NEAR(aga[k], dense[k], 1e-10 * amax) << "AGA, trial " << trial;
        ASSERT_NEAR(gag[k], g[k], 1e-10 * gmax) << "GAG, trial " << trial;
        ASSERT_NEAR(ag[k], ag[t], 1e-10 * pmax) << "AG symmetric, trial " << trial;
        ASSERT_NEAR(ga[k], ga[t], 1e-10 * pmax) << "GA symmetric, trial " << trial;
      }
  }
  num_zswpn_free(&heap.head, z);
}

}  // namespace
