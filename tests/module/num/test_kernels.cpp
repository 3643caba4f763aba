// Vector and packed-matrix kernels: the tables of guarded and edge cases,
// and random packed matrices against a dense long-double reference.
#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "num/num_blas_inner.h"
#include "num/num_kernels.h"
#include "num_test_util.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumKernels, SafeDiv) {
  struct Case {
    double a, b, want;  // NaN want: the missing value
  };
  const Case cases[] = {
      {1e-310, 5, 0.0},      {5, 0, kNaN},   {0, 0, kNaN},         {1e300, 1e-10, kNaN}, {6, 3, 2.0},
      {-6, 3, -2.0},         {1e-300, 1e10, 0.0}, {1e-300, 1e7, 1e-300 / 1e7}, {kNaN, 1, kNaN}, {1, kNaN, kNaN},
      {1, kInf, 0.0},        {1e10, 1e-300, kNaN},
  };
  for (const Case& c : cases) {
    const double got = num_safe_div(c.a, c.b);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(is_ordinary_missing(got)) << c.a << " / " << c.b;
    } else {
      EXPECT_EQ(got, c.want) << c.a << " / " << c.b;
    }
  }
}

TEST(NumKernels, Ldexp) {
  struct Case {
    double x;
    int32_t n;
    double want;
  };
  const double sub = 3e-308 / 2;  // a correctly rounded subnormal
  const Case cases[] = {
      {1.5, 3, 12.0},       {1.0, 2000, kInf},  {1.0, -1100, 0.0},   {0.0, 5, 0.0},
      {-1.0, 2000, -kInf},  {3e-308, -1, sub},  {-0.0, 4, -0.0},     {kInf, -3, kInf},
      {-2.5, -2, -0.625},   {1e-310, 10, 1e-310 * 1024}, {DBL_MAX, 1, kInf}, {2.0, -1023, DBL_MIN},
      {2.0, -1024, DBL_MIN / 2},
  };
  for (const Case& c : cases) {
    const double got = num_ldexp(c.x, c.n);
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(c.want)) << c.x << " " << c.n << " -> " << got;
  }
  EXPECT_TRUE(std::isnan(num_ldexp(kNaN, -1)));
  EXPECT_TRUE(is_ordinary_missing(num_ldexp(num_missing(), 3)));
}

TEST(NumKernels, MinMaxFillNanAndFiniteTests) {
  const double a[] = {1, 5, 3};
  const double b[] = {2, -1, 4};
  EXPECT_EQ(num_vec_max(a, 3), 5.0);
  EXPECT_EQ(num_vec_min(b, 3), -1.0);
  EXPECT_TRUE(is_ordinary_missing(num_vec_max(a, 0)));
  EXPECT_TRUE(is_ordinary_missing(num_vec_min(a, -1)));
  // The first NaN is the result wherever it stands.
  const double special = std::bit_cast<double>(0xFFFF410000000000ULL);
  const double n1[] = {1, kNaN, 3};
  const double n2[] = {special, 7, kNaN};
  const double n3[] = {9, 8, special};
  EXPECT_TRUE(std::isnan(num_vec_max(n1, 3)));
  EXPECT_TRUE(std::isnan(num_vec_min(n1, 3)));
  EXPECT_EQ(std::bit_cast<uint64_t>(num_vec_max(n2, 3)), std::bit_cast<uint64_t>(special));
  EXPECT_EQ(std::bit_cast<uint64_t>(num_vec_min(n3, 3)), std::bit_cast<uint64_t>(special));

  double f[4] = {0, 0, 0, 0};
  num_fill(2.5, f, 3);
  EXPECT_EQ(f[2], 2.5);
  EXPECT_EQ(f[3], 0.0);
  num_fill(9, f, 0);
  EXPECT_EQ(f[0], 2.5);
  EXPECT_EQ(num_any_nan(n1, 3), 1);
  EXPECT_EQ(num_any_nan(n1, 1), 0);
  // One special value anywhere in an array of finite ones, extremes among them.
  for (double bad : {kInf, -kInf, kNaN, num_missing(), special}) {
    for (int n = 0; n <= 19; ++n) {
      std::vector<double> v(static_cast<size_t>(n), DBL_MAX);
      for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i % 3 == 0 ? -DBL_MAX : i % 3 == 1 ? 4.9e-324 : -0.0;
      EXPECT_TRUE(num_all_finite(v.data(), n)) << n;
      for (int at = 0; at < n; ++at) {
        std::vector<double> w = v;
        w[static_cast<size_t>(at)] = bad;
        EXPECT_FALSE(num_all_finite(w.data(), n)) << bad << " at " << at << " of " << n;
      }
    }
  }
  EXPECT_EQ(num_any_nan(n3, 3), 1);
  EXPECT_EQ(num_any_nan(a, 0), 0);
}

TEST(NumKernels, DotsScaleRotAndAxpyDiv) {
  const double x[] = {1, 2, 3, 4};
  const double y[] = {2, 0.5, -1, 1};
  const double w[] = {2, 4, 3, 8};
  EXPECT_EQ(num_dot(x, y, 4), 2 + 1 - 3 + 4);
  EXPECT_EQ(num_dot(x, y, 0), 0.0);
  EXPECT_EQ(num_dot_strided(x, 2, y, 2), 1 * 2 + 3 * 0.5);
  EXPECT_EQ(num_dot3(x, y, w, 4), 4 + 4 - 9 + 32);
  EXPECT_EQ(num_dot3(x, y, w, -1), 0.0);
  EXPECT_EQ(num_dot_div(4, x, y, w), 0.5 * 2 + 0.5 * 0.5 - 1 + 0.5);
  EXPECT_EQ(num_dot_div(0, x, y, w), 0.0);

  double z[4];
  num_axpy_div(1, z, x, y, w, 4, 2.0);  // b·s + a / w
  EXPECT_EQ(z[0], 4 + 0.5);
  EXPECT_EQ(z[3], 2 + 0.5);
  num_axpy_div(2, z, x, y, w, 4, 2.0);  // (b·s) / w + a
  EXPECT_EQ(z[0], 2 + 1);
  EXPECT_EQ(z[1], 0.25 + 2);
  num_axpy_div(7, z, x, y, w, 1, 2.0);
  EXPECT_EQ(z[0], 3.0);

  double acc[4] = {1, 1, 1, 1};
  num_axpy(acc, x, 4, -0.5);
  EXPECT_EQ(acc[3], -1.0);
  num_axpy(acc, x, 4, 0.0);  // a = 0 changes nothing
  EXPECT_EQ(acc[0], 0.5);

  double s[4];
  num_scale(s, x, 4, -2.0);
  EXPECT_EQ(s[3], -8.0);
  num_scale(s, s, 4, 0.5);  // in place
  EXPECT_EQ(s[1], -2.0);

  double rx[] = {1, 9, 2};
  double ry[] = {3, 4};
  num_rot(rx, 2, ry, 1, 2, 0.6, 0.8);
  EXPECT_DOUBLE_EQ(rx[0], 0.6 + 2.4);
  EXPECT_DOUBLE_EQ(ry[0], 1.8 - 0.8);
  EXPECT_DOUBLE_EQ(rx[2], 1.2 + 3.2);
  EXPECT_DOUBLE_EQ(ry[1], 2.4 - 1.6);
  EXPECT_EQ(rx[1], 9.0);
}

TEST(NumKernels, PackedAddVvt) {
  double a[3] = {0, 0, 0};
  const double v[] = {1, 2};
  EXPECT_EQ(num_packed_add_vvt(v, 2, 2.0, a), 1);
  EXPECT_EQ(a[0], 2.0);
  EXPECT_EQ(a[1], 4.0);
  EXPECT_EQ(a[2], 8.0);
  const double with_missing[] = {1, num_missing()};
  EXPECT_EQ(num_packed_add_vvt(v, 2, 0.0, a), 0);
  EXPECT_EQ(num_packed_add_vvt(with_missing, 2, 1.0, a), 0);
  EXPECT_EQ(num_packed_add_vvt(v, 2, num_missing(), a), 0);
  EXPECT_EQ(a[2], 8.0);
  // A longer vector takes the BLAS path for its later rows.
  double b[10] = {};
  const double u[] = {1, 0, 2, -1};
  EXPECT_EQ(num_packed_add_vvt(u, 4, 0.5, b), 1);
  const double want[10] = {0.5, 0, 0, 1, 0, 2, -0.5, 0, -1, 0.5};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b[i], want[i]) << i;
}

// The weighted rank-k update against one rank-one update per row: the
// same bits where every sum is exact (small integers), 1e-12 relative in
// norm on ill-conditioned blocks (columns spread over eight orders of
// magnitude, rows that differ in the ninth digit, both centred by their
// weighted mean as the Hessian's deviations are) added to a matrix that
// already holds a sum; and the same bits on the generic, the AVX and the
// AVX-512 path for every size around the four- and eight-column blocks,
// nothing written past the triangle.
TEST(NumKernels, PackedRankKMatchesRankOneUpdates) {
  auto frobenius = [](const std::vector<double>& a) {
    double s = 0;
    for (double v : a) s += v * v;
    return std::sqrt(s);
  };
  auto by_rows = [](const std::vector<double>& rows, int32_t k, int32_t n, const std::vector<double>& w,
                    std::vector<double> a) {
    for (int32_t j = 0; j < k; ++j) num_packed_add_vvt_inner(rows.data() + j * n, n, w[j], a.data());
    return a;
  };
  auto blocked = [](const std::vector<double>& rows, int32_t k, int32_t n, const std::vector<double>& w,
                    std::vector<double> a) {
    num_packed_add_rank_k(rows.data(), k, n, w.data(), a.data());
    return a;
  };
  {
    const std::vector<double> rows = {1, -2, 3, 0, 4, 1, -1, 2, 0, 5, -3, 1};  // 3 rows of 4
    const std::vector<double> w = {2, -1, 0.5};
    const std::vector<double> start(10, 1.0);
    EXPECT_EQ(blocked(rows, 3, 4, w, start), by_rows(rows, 3, 4, w, start));
  }
  std::mt19937_64 gen(31);
  std::uniform_real_distribution<double> u(-1, 1);
  struct Fixture {
    const char* what;
    int32_t k, n;
    std::function<double(int32_t j, int32_t c)> value;
  };
  const std::vector<double> base = [&] {
    std::vector<double> b(12);
    for (double& v : b) v = u(gen);
    return b;
  }();
  const Fixture fixtures[] = {
      {"spread of 1e8", 5, 10, [&](int32_t, int32_t c) { return u(gen) * std::pow(10.0, c % 9 - 4); }},
      {"near-identical rows", 5, 10, [&](int32_t, int32_t c) { return base[c] * (1.0 + 1e-9 * u(gen)); }},
      {"one dominant row", 7, 12, [&](int32_t j, int32_t) { return u(gen) * (j == 3 ? 1e8 : 1.0); }},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    std::vector<double> rows(static_cast<size_t>(f.k * f.n)), w(static_cast<size_t>(f.k));
    double total = 0;
    for (double& p : w) total += (p = 0.05 + std::fabs(u(gen)));
    for (double& p : w) p /= total;
    std::vector<double> mean(static_cast<size_t>(f.n), 0.0);
    for (int32_t j = 0; j < f.k; ++j)
      for (int32_t c = 0; c < f.n; ++c) mean[c] += w[j] * (rows[j * f.n + c] = f.value(j, c));
    for (int32_t j = 0; j < f.k; ++j)
      for (int32_t c = 0; c < f.n; ++c) rows[j * f.n + c] -= mean[c];
    for (double& p : w) p = -p;
    std::vector<double> start(static_cast<size_t>(f.n * (f.n + 1) / 2), 0.0);
    for (int set = 0; set < 3; ++set) start = by_rows(rows, f.k, f.n, w, start);
    for (const auto& from : {std::vector<double>(start.size(), 0.0), start}) {
      const std::vector<double> want = by_rows(rows, f.k, f.n, w, from);
      const std::vector<double> got = blocked(rows, f.k, f.n, w, from);
      std::vector<double> diff(want.size());
      for (size_t i = 0; i < want.size(); ++i) diff[i] = got[i] - want[i];
      EXPECT_LE(frobenius(diff), 1e-12 * frobenius(want));
    }
  }
  const LaneTable saved = num_lanes;
  for (int32_t n = 1; n <= 19; ++n) {
    for (int32_t k = 0; k <= 7; ++k) {
      std::vector<double> rows(static_cast<size_t>(k * n)), w(static_cast<size_t>(k));
      for (double& v : rows) v = u(gen);
      for (double& v : w) v = -std::fabs(u(gen));
      std::vector<double> start(static_cast<size_t>(n * (n + 1) / 2) + 4);
      for (double& v : start) v = u(gen);  // four past the triangle, which must stay
      num_lanes_fill(0);
      const std::vector<double> generic = blocked(rows, k, n, w, start);
      for (size_t i = start.size() - 4; i < start.size(); ++i) ASSERT_EQ(generic[i], start[i]);
      for (uint32_t features : {kHostCpuAvx, kHostCpuAvx | kHostCpuAvx512}) {
        if ((features & kHostCpuAvx512) ? !__builtin_cpu_supports("avx512f") : !__builtin_cpu_supports("avx")) continue;
        num_lanes_fill(features);
        const std::vector<double> lanes = blocked(rows, k, n, w, start);
        for (size_t i = 0; i < start.size(); ++i)
          ASSERT_EQ(std::bit_cast<uint64_t>(lanes[i]), std::bit_cast<uint64_t>(generic[i]))
              << features << ": " << n << " " << k << " " << i;
      }
    }
  }
  num_lanes = saved;
}

// The rank-one update's lane rows give the generic rows' bits, signed
// zeros, infinities, a NaN that is no missing value, products that
// underflow to 0, an infinite weight beside a zero element and rows long
// enough for the BLAS among them, on a matrix that already holds -0 and a
// NaN; the orders on both sides of the flat triangle's limit of 16.
TEST(NumKernels, PackedAddVvtLanesGiveTheGenericBits) {
  std::mt19937_64 gen(43);
  std::uniform_real_distribution<double> u(-1, 1);
  const LaneTable saved = num_lanes;
  for (int32_t n : {1, 2, 3, 5, 8, 9, 10, 13, 15, 16, 17, 70}) {
    // Variant 6 holds a missing value, which leaves the matrix untouched.
    for (int variant = 0; variant < 7; ++variant) {
      std::vector<double> v(static_cast<size_t>(n));
      for (double& x : v) x = u(gen);
      double s = variant == 3 ? 1e-300 : (variant == 4 ? kInf : -0.75);
      if (variant >= 1) v[static_cast<size_t>(n / 2)] = 0.0;
      if (variant == 2) v[static_cast<size_t>(n - 1)] = kInf;
      if (variant == 3) v[0] = 1e-30;  // s·v_0 underflows to 0
      if (variant == 5) v[static_cast<size_t>(n - 1)] = kNaN;
      if (variant == 6) v[static_cast<size_t>(n - 1)] = num_missing();
      const int32_t added = variant == 6 ? 0 : 1;
      std::vector<double> start(static_cast<size_t>(n * (n + 1) / 2) + 4);
      for (double& x : start) x = u(gen);
      start[0] = -0.0;
      start[start.size() / 2] = kNaN;
      num_lanes_fill(0);
      std::vector<double> generic = start;
      EXPECT_EQ(num_packed_add_vvt_inner(v.data(), n, s, generic.data()), added);
      if (!added) {
        for (size_t i = 0; i < start.size(); ++i) ASSERT_EQ(std::bit_cast<uint64_t>(generic[i]), std::bit_cast<uint64_t>(start[i]));
      }
      for (uint32_t features : {kHostCpuAvx, kHostCpuAvx | kHostCpuAvx512}) {
        if ((features & kHostCpuAvx512) ? !__builtin_cpu_supports("avx512f") : !__builtin_cpu_supports("avx")) continue;
        num_lanes_fill(features);
        std::vector<double> lanes = start;
        EXPECT_EQ(num_packed_add_vvt_inner(v.data(), n, s, lanes.data()), added);
        for (size_t i = 0; i < lanes.size(); ++i)
          ASSERT_EQ(std::bit_cast<uint64_t>(lanes[i]), std::bit_cast<uint64_t>(generic[i]))
              << features << ": n " << n << ", variant " << variant << ", at " << i;
      }
    }
  }
  num_lanes = saved;
}

// The weighted row sum gives the rows' axpys' bits on every path: weights
// of 0 (whose rows hold an infinity the skip must keep out), -0 and NaN,
// rows with an infinity and a NaN, a vector that starts with -0, lengths
// on both sides of the register limit of 16 and of the BLAS's 64, and
// nothing written past the vector.
TEST(NumKernels, WeightedRowSumGivesTheAxpysBits) {
  std::mt19937_64 gen(47);
  std::uniform_real_distribution<double> u(-1, 1);
  const LaneTable saved = num_lanes;
  for (int32_t n : {1, 2, 7, 8, 9, 10, 15, 16, 17, 70}) {
    for (int32_t k : {0, 1, 3, 6}) {
      std::vector<double> rows(static_cast<size_t>(k * n));
      for (double& x : rows) x = u(gen);
      std::vector<double> w(static_cast<size_t>(k));
      for (double& x : w) x = u(gen);
      if (k >= 3) {
        w[0] = 0.0;
        rows[static_cast<size_t>(n - 1)] = kInf;  // row 0, skipped by its weight
        w[1] = -0.0;
        rows[static_cast<size_t>(n + n / 2)] = -kInf;
        rows[static_cast<size_t>(2 * n)] = kNaN;
      }
      if (k == 6) w[5] = kNaN;
      std::vector<const double*> ptrs;
      for (int32_t j = 0; j < k; ++j) ptrs.push_back(rows.data() + static_cast<int64_t>(j) * n);
      std::vector<double> start(static_cast<size_t>(n) + 4);
      for (double& x : start) x = u(gen);
      start[0] = -0.0;
      std::vector<double> want = start;
      for (int32_t j = 0; j < k; ++j) num_daxpy_inner(want.data(), ptrs[static_cast<size_t>(j)], n, w[static_cast<size_t>(j)]);
      for (uint32_t features : {0u, kHostCpuAvx, kHostCpuAvx | kHostCpuAvx512}) {
        if ((features & kHostCpuAvx512) && !__builtin_cpu_supports("avx512f")) continue;
        num_lanes_fill(features);
        std::vector<double> got = start;
        num_add_weighted_rows(got.data(), ptrs.data(), w.data(), k, n);
        for (size_t i = 0; i < got.size(); ++i)
          ASSERT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want[i]))
              << features << ": n " << n << ", k " << k << ", at " << i;
      }
    }
  }
  num_lanes = saved;
}

// The dense product's AVX and AVX-512 variants give the generic loop's
// bits for shapes around their column blocks, writing nothing past C; the
// row-scaled product gives the bits of the product followed by each row's
// multiplication, on every path.
TEST(NumKernels, MatmulVariantsGiveTheGenericBits) {
  std::mt19937_64 gen(41);
  std::uniform_real_distribution<double> u(-1, 1);
  const LaneTable saved = num_lanes;
  for (int32_t r : {1, 3}) {
    for (int32_t m = 0; m <= 5; ++m) {
      for (int32_t c = 1; c <= 19; ++c) {
        std::vector<double> a(static_cast<size_t>(r * m)), b(static_cast<size_t>(m * c));
        for (double& v : a) v = u(gen);
        for (double& v : b) v = u(gen) * 1e3;
        const std::vector<double> s = {u(gen) * 1e-3, -0.0, u(gen) * 1e5};
        std::vector<double> generic(static_cast<size_t>(r * c) + 4, -7.0);
        num_lanes_fill(0);
        num_matmul(generic.data(), a.data(), b.data(), r, m, c);
        std::vector<double> scaled = generic;
        for (int32_t i = 0; i < r; ++i)
          for (int32_t k = 0; k < c; ++k) scaled[static_cast<size_t>(i * c + k)] *= s[static_cast<size_t>(i)];
        for (uint32_t features : {0u, kHostCpuAvx, kHostCpuAvx | kHostCpuAvx512}) {
          if ((features & kHostCpuAvx512) ? !__builtin_cpu_supports("avx512f")
              : (features & kHostCpuAvx)  ? !__builtin_cpu_supports("avx")
                                          : false)
            continue;
          num_lanes_fill(features);
          std::vector<double> lanes(generic.size(), -7.0), lanes_scaled(generic.size(), -7.0);
          EXPECT_EQ(num_matmul(lanes.data(), a.data(), b.data(), r, m, c), r);
          EXPECT_EQ(num_matmul_row_scaled(lanes_scaled.data(), a.data(), b.data(), r, m, c, s.data()), r);
          for (size_t i = 0; i < lanes.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint64_t>(lanes[i]), std::bit_cast<uint64_t>(generic[i]))
                << features << ": " << r << "x" << m << "x" << c << " at " << i;
            ASSERT_EQ(std::bit_cast<uint64_t>(lanes_scaled[i]), std::bit_cast<uint64_t>(scaled[i]))
                << "scaled, " << features << ": " << r << "x" << m << "x" << c << " at " << i;
          }
        }
      }
    }
  }
  num_lanes = saved;
}

TEST(NumKernels, MatmulAndQuadformValues) {
  const double a[] = {1, 2, 3, 4, 5, 6};     // 2 × 3
  const double b[] = {1, 0, 0, 1, 2, -1};    // 3 × 2
  double c[4] = {-7, -7, -7, -7};
  EXPECT_EQ(num_matmul(c, a, b, 2, 3, 2), 2);
  EXPECT_EQ(c[0], 1 + 6.0);
  EXPECT_EQ(c[1], 2 - 3.0);
  EXPECT_EQ(c[2], 4 + 12.0);
  EXPECT_EQ(c[3], 5 - 6.0);
  double untouched[1] = {-7};
  EXPECT_EQ(num_matmul(untouched, a, b, 0, 3, 2), 0);
  EXPECT_EQ(untouched[0], -7.0);

  const double identity[] = {1, 0, 1};
  const double x[] = {3, 4};
  double out[3] = {0, 0, 0};
  double work[2];
  num_packed_quadform(identity, 2, x, 1, out, work, 0);
  EXPECT_EQ(out[0], 25.0);
  num_packed_quadform(identity, 2, x, 1, out, work, 1);
  EXPECT_EQ(out[0], 50.0);
  num_packed_quadform(identity, 2, x, 0, out, work, 0);
  EXPECT_EQ(out[0], 50.0);
  const double xs[] = {3, 4, 1, -1};
  num_packed_quadform(identity, 2, xs, 2, out, work, 0);
  EXPECT_EQ(out[0], 25.0);
  EXPECT_EQ(out[1], -1.0);
  EXPECT_EQ(out[2], 2.0);
}

// Random packed matrices against the dense product in long double; the
// bound is relative to the sum of |terms|, which cancellation cannot shrink.
TEST(NumKernels, PackedProductsMatchDenseReference) {
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> unif(-1.0, 1.0);
  const bool have_avx = __builtin_cpu_supports("avx");
  for (int n = 1; n <= 40; ++n) {
    std::vector<double> pa(n * (n + 1) / 2), pb(pa.size()), x(3 * n), work(n);
    for (double& v : pa) v = unif(rng);
    for (double& v : pb) v = unif(rng);
    for (double& v : x) v = unif(rng);
    auto at = [&](const std::vector<double>& p, int i, int j) {
      return p[std::min(i, j) + std::max(i, j) * (std::max(i, j) + 1) / 2];
    };
    auto close = [](double got, long double want, long double scale) {
      return std::fabs(static_cast<long double>(got) - want) <= 1e-13L * scale;
    };
    for (int i = 0; i < n; ++i) {
      const double* row = &pa[i * (i + 1) / 2];
      for (int len : {n, i, (i + 1) / 2}) {
        long double want = 0, scale = 0;
        for (int j = 0; j < len; ++j) {
          want += static_cast<long double>(at(pa, i, j)) * x[j];
          scale += std::fabs(static_cast<long double>(at(pa, i, j)) * x[j]);
        }
        EXPECT_TRUE(close(num_packed_row_dot_generic(row, i, x.data(), len), want, scale)) << n << " " << i;
        if (have_avx) {
          EXPECT_TRUE(close(num_packed_row_dot_avx(row, i, x.data(), len), want, scale)) << n << " " << i;
        }
      }
      for (int k = 0; k < n; k += 3) {
        long double want = 0, scale = 0;
        for (int j = 0; j < n; ++j) {
          want += static_cast<long double>(at(pa, i, j)) * at(pb, k, j);
          scale += std::fabs(static_cast<long double>(at(pa, i, j)) * at(pb, k, j));
        }
        EXPECT_TRUE(close(num_packed_rows_dot(row, i, &pb[k * (k + 1) / 2], k, n), want, scale)) << n << " " << i;
      }
    }
    for (uint32_t features : {0u, have_avx ? kHostCpuAvx : 0u}) {
      num_lanes_fill(features);
      std::vector<double> out(6);
      num_packed_quadform(pa.data(), n, x.data(), 3, out.data(), work.data(), 0);
      int cell = 0;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j <= i; ++j, ++cell) {
          long double want = 0, scale = 0;
          for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
              const long double t = static_cast<long double>(x[i * n + r]) * at(pa, r, c) * x[j * n + c];
              want += t;
              scale += std::fabs(t);
            }
          }
          EXPECT_TRUE(close(out[cell], want, scale)) << n << " cell " << cell;
        }
      }
    }
    num_lanes_fill(0);
  }
}

// The lane table from a CPU word: each kernel family takes the widest path
// it has that the word allows, AVX-512 only where the family has it.
TEST(NumLanes, EachFamilyTakesItsWidestPathTheWordAllows) {
  struct Row {
    uint32_t word;
    LanePath wide;    // families with an AVX-512 path: exp, packed
    LanePath narrow;  // the others
  };
  const Row rows[] = {
      {0u, kLanesScalar, kLanesScalar},
      {kHostCpuAvx, kLanesAvx, kLanesAvx},
      {kHostCpuAvx | kHostCpuAvx512, kLanesAvx512, kLanesAvx},
  };
  const LaneTable saved = num_lanes;
  for (const Row& r : rows) {
    num_lanes_fill(r.word);
    EXPECT_EQ(num_lanes.exp, r.wide) << r.word;
    EXPECT_EQ(num_lanes.packed, r.wide) << r.word;
    EXPECT_EQ(num_lanes.normal_quantile, r.narrow) << r.word;
    EXPECT_EQ(num_lanes.row_dot, r.narrow) << r.word;
    EXPECT_EQ(num_lanes.mxl, r.narrow) << r.word;
    EXPECT_EQ(num_lanes.ghk, r.narrow) << r.word;
  }
  num_lanes = saved;
}

// The table of short vector work lowers AVX-512 to AVX and leaves every
// other path; the scope that puts it in place restores the table at its
// end, also when the scope is left by an exception, as a step ended inside
// a pass leaves it.
TEST(NumLanes, ShortWorkTableAndItsScope) {
  const LaneTable saved = num_lanes;
  for (uint32_t word : {0u, kHostCpuAvx, kHostCpuAvx | kHostCpuAvx512}) {
    num_lanes_fill(word);
    const LaneTable full = num_lanes;
    const LaneTable short_work = num_lanes_short(full);
    const LanePath want = (word & kHostCpuAvx) ? kLanesAvx : kLanesScalar;
    EXPECT_EQ(short_work.exp, want) << word;
    EXPECT_EQ(short_work.packed, want) << word;
    EXPECT_EQ(short_work.hev, want) << word;
    EXPECT_EQ(short_work.normal_quantile, full.normal_quantile) << word;
    EXPECT_EQ(short_work.row_dot, full.row_dot) << word;
    EXPECT_EQ(short_work.mxl, full.mxl) << word;
    EXPECT_EQ(short_work.ghk, full.ghk) << word;
    {
      const NumLanesScope scope(short_work);
      EXPECT_EQ(num_lanes.exp, want) << word;
    }
    EXPECT_EQ(num_lanes.exp, full.exp) << word;
    try {
      const NumLanesScope scope(short_work);
      throw 1;
    } catch (int) {
    }
    EXPECT_EQ(num_lanes.exp, full.exp) << word;
    EXPECT_EQ(num_lanes.packed, full.packed) << word;
    EXPECT_EQ(num_lanes.hev, full.hev) << word;
  }
  num_lanes = saved;
}

}  // namespace
