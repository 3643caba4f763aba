// The mixed-logit kernel against its plain form (mxl_reference.h): on a
// table of sets of 1 to 9 rows, every coefficient kind and error component,
// draw counts that are not a multiple of the lane width, chosen, ranked and
// plain rows, scaled data and overflowing utilities, every CPU path gives the
// plain form's bits for the probability alone and with its gradient.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "abi/host_env.h"
#include "core/model_records.h"
#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "model/mdl_draws.h"
#include "mxl_param_table.h"
#include "mxl_reference.h"
#include "sim/sim_mxl_state.h"

namespace {

struct KernelCase {
  const char* name;
  std::vector<int32_t> kinds;  // CoefDist per coefficient column
  int32_t normal_ecs;
  int32_t uniform_ecs;
  int32_t R;
  // Per row: 'c' chosen, 'd' not chosen with its coefficient differences,
  // 'p' not chosen and without them (a rank below 1).
  const char* rows;
  bool scaled;
  double magnitude;  // of the parameters: large ones overflow
};

constexpr int32_t F = COEF_FIXED, N = COEF_NORMAL, U = COEF_UNIFORM, L = COEF_LOGNORMAL;

const KernelCase kCases[] = {
    {"the chosen row alone", {F, N}, 1, 0, 5, "c", false, 1.0},
    {"two rows, normal", {F, N}, 0, 0, 7, "cd", false, 1.0},
    {"three rows, uniform and an error component", {U, F}, 1, 0, 13, "dcd", false, 1.0},
    {"four rows, lognormal, scaled", {L, F, N}, 0, 1, 9, "ddcd", true, 1.0},
    {"five rows, every kind", {F, N, U, L}, 1, 1, 11, "dcddd", false, 1.0},
    {"six rows, every kind, scaled", {N, F, L, U}, 1, 1, 17, "dddcdd", true, 1.0},
    {"six rows ranked, two chosen and plain rows", {N, L, F}, 1, 0, 6, "cdpcdp", false, 1.0},
    {"five rows ranked", {U, N}, 0, 1, 3, "ccppd", false, 1.0},
    {"one draw", {N, L}, 1, 0, 1, "dcd", false, 1.0},
    {"draws a multiple of four", {N, U, L}, 0, 1, 8, "ddcdd", false, 1.0},
    {"error components only", {F}, 2, 1, 10, "dcdddd", false, 1.0},
    {"nine rows, every kind, scaled", {L, N, F, U}, 1, 1, 15, "dddpcdddd", true, 1.0},
    {"eight rows ranked, two chosen", {N, F, L}, 0, 1, 5, "dcpddcdd", false, 1.0},
    {"more terms than a group", {N, N, U, U, L, N, U}, 2, 1, 7, "cdd", false, 1.0},
    {"overflowing lognormal", {L, F}, 0, 0, 5, "dc", false, 900.0},
    {"overflowing utilities", {F, N}, 1, 0, 7, "dcdd", false, 900.0},
};

// The kernel's inputs and scratch, sized as the model's scratch is.
struct KernelSet {
  std::vector<int32_t> kinds;
  MdlDrawLayout layout{};
  std::vector<std::vector<double>> data;
  std::vector<const double*> x;
  std::vector<double> scales, params, block;
  std::vector<double> lognormal, exps, row_parts, diffs, row_weights, constant, location, spread, sigma;
  std::vector<uint8_t> chosen, coefdiff;
  std::vector<int32_t> rows, location_at, spread_at, sigma_at;
  MxlParamTable table;
  MxlState w{};
  MxlSet set{};
  int32_t c = 0;

  explicit KernelSet(const KernelCase& k) : kinds(k.kinds), table(k.kinds, k.normal_ecs, k.uniform_ecs) {
    const int32_t K = static_cast<int32_t>(kinds.size());
    const int32_t E = k.normal_ecs + k.uniform_ecs;
    const int32_t m = static_cast<int32_t>(std::strlen(k.rows));
    const int32_t R = k.R;
    layout.draw_kind = DRAWS_PSEUDO;
    layout.draw_count = R;
    layout.width = K + E;
    layout.coef_count = K;
    layout.coef_kind = kinds.data();
    layout.normal_ecs = k.normal_ecs;
    layout.uniform_ecs = k.uniform_ecs;
    std::mt19937_64 gen(static_cast<uint64_t>(m * 1000 + R * 10 + K));
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // A row: K coefficients, two other columns, then the error components.
    const int32_t ec_offset = K + 2;
    for (int32_t j = 0; j < m; ++j) {
      std::vector<double> row(ec_offset + E);
      for (double& v : row) v = 2.0 * unit(gen);
      data.push_back(row);
    }
    for (const auto& row : data) x.push_back(row.data());
    if (k.scaled) {
      for (int32_t d = 0; d < K + E; ++d) scales.push_back(1.5 + unit(gen));
    }
    for (int32_t d = 0; d < R * (K + E); ++d) block.push_back(1.7 * unit(gen));
    // The parameters where the model run's layout puts them.
    location_at.assign(K, -1);
    spread_at.assign(K, -1);
    sigma_at.assign(E > 0 ? E : 1, -1);
    w.location_at = location_at.data();
    w.spread_at = spread_at.data();
    w.sigma_at = sigma_at.data();
    EXPECT_EQ(table.rc, 0);
    EXPECT_TRUE(sim_mxl_positions(&table.table, &layout, &w));
    for (int32_t d = 0; d < w.params; ++d) params.push_back(k.magnitude * (0.5 + 0.5 * unit(gen)));
    lognormal.assign(static_cast<size_t>(K) * R, 0.0);
    exps.assign(static_cast<size_t>(m) * R, 0.0);
    row_parts.assign(static_cast<size_t>(m) * kMxlSumLanes, 0.0);
    diffs.assign(static_cast<size_t>(m) * (K + E), 0.0);
    row_weights.assign(m, 0.0);
    constant.assign(m, 0.0);
    location.assign(K, 0.0);
    spread.assign(K, 0.0);
    sigma.assign(E > 0 ? E : 1, 0.0);
    chosen.assign(m, 0);
    coefdiff.assign(m, 0);
    rows.assign(2 * static_cast<size_t>(m), 0);
    for (int32_t j = 0; j < m; ++j) {
      chosen[j] = k.rows[j] == 'c';
      coefdiff[j] = k.rows[j] == 'd';
    }
    c = static_cast<int32_t>(std::strchr(k.rows, 'c') - k.rows);
    w.draw_count = R;
    w.width = K + E;
    w.alts = m;
    w.coefs = K;
    w.lognormal = lognormal.data();
    w.exps = exps.data();
    w.row_parts = row_parts.data();
    w.diffs = diffs.data();
    w.row_weights = row_weights.data();
    w.constant = constant.data();
    w.location = location.data();
    w.spread = spread.data();
    w.sigma = sigma.data();
    w.chosen = chosen.data();
    w.coefdiff = coefdiff.data();
    w.rows = rows.data();
    sim_mxl_load_params(&layout, params.data(), static_cast<int32_t>(params.size()), &w);
    set.layout = &layout;
    set.scales = k.scaled ? scales.data() : nullptr;
    set.x = x.data();
    set.rows = m;
    set.ec_offset = ec_offset;
    set.n = static_cast<int32_t>(params.size());
    set.w = &w;
  }
};

struct Outcome {
  int32_t rc = 0;
  double prob = 0.0;
  std::vector<double> q;
};

Outcome fast(KernelSet& s, bool gradient) {
  Outcome o;
  o.q.assign(s.params.size(), 0.0);
  o.rc = sim_mxl_set_draws(&s.set, s.block.data());
  if (o.rc == 0) o.rc = sim_mxl_set_prob(&s.set, s.c, &o.prob, gradient ? o.q.data() : nullptr);
  return o;
}

Outcome plain(KernelSet& s, bool gradient) {
  Outcome o;
  o.q.assign(s.params.size(), 0.0);
  o.rc = mxl_reference_prob(&s.set, s.block.data(), s.c, &o.prob, gradient ? o.q.data() : nullptr);
  return o;
}

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// A CPU path as the lane table is filled for it: the kernel's own lanes and
// those of the exponentials it calls.
struct CpuPath {
  const char* name;
  uint32_t features;
};

void PrintTo(const CpuPath& p, std::ostream* os) { *os << p.name; }

const CpuPath kPaths[] = {
    {"Generic", 0u},
    {"Avx", kHostCpuAvx},
    {"Avx512", kHostCpuAvx | kHostCpuAvx512},
};

class SimMxlKernelPath : public ::testing::TestWithParam<CpuPath> {};

TEST_P(SimMxlKernelPath, GivesThePlainFormsBits) {
  const CpuPath& path = GetParam();
  if ((path.features & kHostCpuAvx) && !__builtin_cpu_supports("avx")) GTEST_SKIP() << "this CPU has no AVX";
  if ((path.features & kHostCpuAvx512) && !__builtin_cpu_supports("avx512f"))
    GTEST_SKIP() << "this CPU has no AVX-512: its lane path was not run";
  const LaneTable saved = num_lanes;
  int32_t failed_sets = 0;
  for (const KernelCase& k : kCases) {
    SCOPED_TRACE(k.name);
    for (bool gradient : {false, true}) {
      SCOPED_TRACE(gradient ? "with the gradient" : "the probability alone");
      KernelSet ref_set(k);
      const Outcome want = plain(ref_set, gradient);
      if (want.rc != 0) ++failed_sets;
      KernelSet s(k);
      num_lanes_fill(path.features);
      const Outcome got = fast(s, gradient);
      num_lanes = saved;
      ASSERT_EQ(got.rc, want.rc);
      if (want.rc != 0) continue;
      EXPECT_TRUE(same_bits(got.prob, want.prob)) << got.prob << " " << want.prob;
      EXPECT_GT(want.prob, 0.0);
      EXPECT_LE(want.prob, 1.0);
      for (size_t i = 0; i < want.q.size(); ++i) {
        EXPECT_TRUE(same_bits(got.q[i], want.q[i])) << "q[" << i << "] " << got.q[i] << " " << want.q[i];
      }
    }
  }
  // The two overflow cases fail in both calls; nothing else fails.
  EXPECT_EQ(failed_sets, 4);
}

INSTANTIATE_TEST_SUITE_P(EveryCpuPath, SimMxlKernelPath, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<CpuPath>& info) { return std::string(info.param.name); });

// The gradient the plain form gives is that of ln P: central differences
// of its own probability agree, so the oracle is not merely self-consistent.
TEST(SimMxlKernel, PlainFormsGradientIsTheDerivativeOfLnP) {
  for (const KernelCase& k : kCases) {
    if (k.magnitude != 1.0) continue;
    SCOPED_TRACE(k.name);
    KernelSet s(k);
    const Outcome at = plain(s, true);
    ASSERT_EQ(at.rc, 0);
    for (size_t i = 0; i < s.params.size(); ++i) {
      const double h = 1e-5;
      const double p0 = s.params[i];
      double lnp[2];
      for (int side = 0; side < 2; ++side) {
        s.params[i] = p0 + (side ? h : -h);
        sim_mxl_load_params(&s.layout, s.params.data(), static_cast<int32_t>(s.params.size()), &s.w);
        double p = 0.0;
        ASSERT_EQ(mxl_reference_prob(&s.set, s.block.data(), s.c, &p, nullptr), 0);
        lnp[side] = std::log(p);
      }
      s.params[i] = p0;
      sim_mxl_load_params(&s.layout, s.params.data(), static_cast<int32_t>(s.params.size()), &s.w);
      const double numeric = (lnp[1] - lnp[0]) / (2 * h);
      EXPECT_NEAR(at.q[i], numeric, 1e-6 * (1.0 + std::fabs(numeric))) << "parameter " << i;
    }
  }
}

// The kernel takes its positions from a table only when the table describes
// the layout's columns; the layout's own table gives statement order, a
// random one's spread right after its location, the error component last.
TEST(SimMxlKernel, PositionsComeOnlyFromATableOfTheLayoutsColumns) {
  struct TableCase {
    const char* what;
    std::vector<int32_t> kinds;
    int32_t normal_ecs;
    int32_t uniform_ecs;
    bool fits;
  };
  const TableCase cases[] = {
      {"the layout's own", {F, N, L}, 1, 0, true},
      {"a random column made fixed", {F, F, L}, 1, 0, false},
      {"a fixed column made random", {U, N, L}, 1, 0, false},
      {"a coefficient fewer", {F, N}, 1, 0, false},
      {"a coefficient more", {F, N, L, F}, 1, 0, false},
      {"an error component fewer", {F, N, L}, 0, 0, false},
      {"an error component more", {F, N, L}, 1, 1, false},
  };
  std::vector<int32_t> kinds{F, N, L};
  MdlDrawLayout layout{};
  layout.coef_count = 3;
  layout.coef_kind = kinds.data();
  layout.normal_ecs = 1;
  layout.width = 4;
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    MxlParamTable table(c.kinds, c.normal_ecs, c.uniform_ecs);
    ASSERT_EQ(table.rc, 0);
    std::vector<int32_t> location_at(3, -7), spread_at(3, -7), sigma_at(1, -7);
    MxlState w{};
    w.location_at = location_at.data();
    w.spread_at = spread_at.data();
    w.sigma_at = sigma_at.data();
    EXPECT_EQ(sim_mxl_positions(&table.table, &layout, &w), c.fits);
    if (!c.fits) continue;
    EXPECT_EQ(w.params, 6);
    EXPECT_EQ(location_at, (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(spread_at, (std::vector<int32_t>{-1, 2, 4}));
    EXPECT_EQ(sigma_at, (std::vector<int32_t>{5}));
  }
}

}  // namespace
