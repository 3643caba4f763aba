// One objective-and-gradient evaluation of a nested logit, lik_nl_loglik
// plus lik_nl_gradient, against a plain reference over the same rows: per
// set one upward pass for every W, S and P with std::exp and one downward
// pass for the gradient, no frame, no guards. Data: 100,000 choice sets of
// 6 alternatives and 5 regressors from a fixed seed, held in memory; two
// trees: three nests of two under the root, and three levels (nests 1 2 |
// 3 4 under two level-2 nodes) with utilities at every level. The counters
// give both rates in choice sets per second of thread CPU time and the
// ratio of the routines' time to the reference's (the goal at two levels:
// at most 3).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <time.h>
#include <vector>

#include "abi/host_types.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "env/host_system.h"
#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "lik/lik_nl.h"
#include "model/nest_tree.h"

namespace {

constexpr int32_t kSets = 100000;
constexpr int32_t kAlts = 6;
constexpr int32_t kK = 5;
// Counted from the row's start, x is in slots 1 to 5, the response in 6, the ID in 7 and the
// alternative in 8.
constexpr int32_t kWidth = 1 + kK + 3;  // slot 0, x, response, ID, alternative

void* bench_allocate(HostAllocator*, int64_t size, int32_t) { return std::calloc(1, static_cast<size_t>(size)); }
void bench_free(HostAllocator*, void*, int64_t, int32_t) {}
const HostAllocatorOps kBenchPoolOps = {bench_allocate, bench_free};

// A node as both sides see it: its level, parent (index in the next
// level), members, utility columns.
struct NodeSpec {
  int32_t level;
  // Counted from 0, with -1 for the root, whereas members count from 1: alternatives at level 1,
  // node ids of the level below higher up. Columns are row slots, so 1 is the first regressor.
  int32_t parent;
  std::vector<int32_t> members;
  std::vector<int32_t> columns;
};

struct Bench {
  // Nodes must be listed level by level from the bottom, with the root last. The position in this
  // list is the global node number that U and reference use, and it must match the numbering built
  // from base.
  std::vector<NodeSpec> spec;
  int32_t L = 0;
  std::vector<std::vector<NestNode>> nodes;
  std::vector<NestLevel> levels;
  std::vector<int32_t> index, alternatives, alternative_nest;
  NestTree tree{};
  // The reference's view: per node its global parent, offset, iv index.
  std::vector<int32_t> level_of, gparent, offset, iv, nest_of_alt;
  std::vector<double> rows, params, gradient, outer, set_rows, work;
  ProcContext ctx{};
  ModelState ms{};
  ModelFlags mf{};
  ModelOptions mo{};
  RunState run{};
  FitStats fit{};
  HostAllocator pool{&kBenchPoolOps};

  explicit Bench(std::vector<NodeSpec> s) : spec(std::move(s)) {
    // The CPU's paths, as the host reports them.
    host_cpu_features = host_cpu_feature_word();
    num_lanes_fill(host_cpu_features);
    for (const NodeSpec& n : spec) L = std::max(L, n.level);
    nodes.resize(L);
    levels.resize(L);
    index.resize(L);
    std::vector<int32_t> base(L + 1, 0);
    // The nodes borrow their member and column lists from spec, which must therefore stay
    // unchanged as long as the tree is in use.
    for (const NodeSpec& n : spec) {
      NestNode node{};
      node.members = const_cast<int32_t*>(n.members.data());
      node.member_count = static_cast<int32_t>(n.members.size());
      node.utility_columns = const_cast<int32_t*>(n.columns.data());
      node.utility_count = static_cast<int32_t>(n.columns.size());
      node.parent = n.parent;
      // Ids count from 1 within a level, as the member lists of the level above name them.
      node.id = static_cast<int32_t>(nodes[n.level - 1].size()) + 1;
      nodes[n.level - 1].push_back(node);
    }
    for (int32_t l = 0; l < L; ++l) {
      index[l] = l;
      // Taken only now that all nodes are in place; a later push_back could move them.
      levels[l].nodes = nodes[l].data();
      levels[l].node_count = static_cast<int32_t>(nodes[l].size());
      // base[l] is the global number of the first node of level l + 1. The three-level tree has 4,
      // 2 and 1 nodes, giving 0, 4, 6, 7.
      base[l + 1] = base[l] + levels[l].node_count;
    }
    for (size_t j = 0; j < nodes[0].size(); ++j)
      for (int32_t m = 0; m < nodes[0][j].member_count; ++m) {
        // Both trees list their alternatives in ascending order across the nests, so this list
        // comes out sorted without a sort.
        alternatives.push_back(nodes[0][j].members[m]);
        alternative_nest.push_back(static_cast<int32_t>(j));
      }
    tree.levels = levels.data();
    tree.level_order = index.data();
    tree.level_count = L;
    tree.sorted_alts = alternatives.data();
    tree.alt_leaf_node = alternative_nest.data();
    tree.alt_count = kAlts;
    tree.choice_column = kK + 1;
    tree.alt_column = kK + 3;
    tree.alt_key_kind = 1;
    // The parameter layout is read from the tree, so all tree fields above must be set before this
    // call and the offset calls below.
    const int32_t n = mdl_nest_param_total(&tree, L);
    for (int32_t l = 1; l <= L; ++l)
      for (int32_t j = 0; j < levels[l - 1].node_count; ++j) {
        level_of.push_back(l);
        // With l counted from 1, base[l] is the start of the parent's level. Nest {5} of the
        // three-level tree has parent 1, so its global parent is 4 + 1 = 5.
        gparent.push_back(l < L ? base[l] + nodes[l - 1][j].parent : -1);
        offset.push_back(mdl_nest_param_offset(&tree, l, j));
        iv.push_back(l < L ? mdl_nest_iv_param_index(&tree, l, j) : -1);
      }
    // Indexed by the alternative's number from 1 to 6; slot 0 stays -1.
    nest_of_alt.assign(kAlts + 1, -1);
    for (size_t a = 0; a < alternatives.size(); ++a) nest_of_alt[alternatives[a]] = alternative_nest[a];

    std::mt19937_64 gen(20261216);
    std::uniform_real_distribution<double> u(-1, 1), tau(0.4, 0.9);
    params.assign(n, 0.0);
    // Every slot gets a draw in [-0.5, 0.5) first, then the inclusive value parameters are
    // overwritten with draws in [0.4, 0.9). The order of the two loops matters.
    for (double& p : params) p = 0.5 * u(gen);
    for (int32_t i : iv)
      if (i >= 0) params[i] = tau(gen);
    rows.reserve(static_cast<size_t>(kSets) * kAlts * kWidth + 1);
    rows.push_back(0.0);
    for (int32_t s = 0; s < kSets; ++s) {
      const int32_t chosen = static_cast<int32_t>(gen() % kAlts);
      for (int32_t j = 0; j < kAlts; ++j) {
        rows.push_back(1.0);
        for (int32_t i = 0; i < kK; ++i) rows.push_back(u(gen));
        rows.push_back(j == chosen ? 1.0 : 0.0);
        rows.push_back(s + 1);
        rows.push_back(j + 1);
      }
    }
    gradient.assign(n, 0.0);
    outer.assign(static_cast<size_t>(n) * (n + 3) / 2, 0.0);
    set_rows.assign(kAlts * kWidth, 0.0);
    work.assign(2 * (n + 1), 0.0);
    ms.regressor_count = kK;
    ms.response_count = 1;
    ms.row_stride = kWidth;
    ms.problem_n = n;
    ms.param_count = n;
    ms.row_count = kSets * kAlts;
    ms.group_obs = kSets * kAlts;
    ms.design_rows = rows.data();
    ms.set_rows = set_rows.data();
    ms.params = params.data();
    ms.gradient = gradient.data();
    ms.outer_products = outer.data();
    mf.noint = 1;
    mf.rows_in_memory = 1;
    // The tree reaches the routines through the run state, not through the model state.
    run.nest_cur = &tree;
    ctx.mstate = &ms;
    ctx.mflags = &mf;
    ctx.mopts = &mo;
    ctx.run = &run;
    ctx.fit = &fit;
    ctx.work_vector = work.data();
    ctx.model_pool = &pool;
  }
  // The tree, model state and context point into this object, so a copy would still refer to the
  // original. Deleting the copy constructor also keeps an implicit move from being made.
  Bench(const Bench&) = delete;

  // Utility that node g assigns to one of its members, read from the given row. A node without
  // columns gives 0, as the root of the two-level tree does.
  double U(int32_t g, const double* row) const {
    double u = 0;
    const std::vector<int32_t>& cols = spec[g].columns;
    for (size_t j = 0; j < cols.size(); ++j) u += params[offset[g] + j] * row[cols[j]];
    return u;
  }

  // The reference: log-likelihood, and with g the gradient.
  double reference(double* g) const {
    // With g null the downward pass is skipped and only the log-likelihood is returned.
    const int32_t nodes_total = static_cast<int32_t>(spec.size()), n = static_cast<int32_t>(params.size());
    std::vector<double> S(nodes_total), e(nodes_total), omega(nodes_total), er(kAlts);
    std::vector<int32_t> lead(nodes_total), path(L + 1);
    if (g)
      for (int32_t i = 0; i < n; ++i) g[i] = 0;
    double ll = 0;
    for (int32_t s = 0; s < kSets; ++s) {
      const double* set = rows.data() + 1 + static_cast<size_t>(s) * kAlts * kWidth;
      // S accumulates and lead keeps a minimum, so both must be reset for every set.
      std::fill(S.begin(), S.end(), 0.0);
      std::fill(lead.begin(), lead.end(), -1);
      int32_t chosen = 0;
      for (int32_t r = 0; r < kAlts; ++r) {
        const double* row = set + r * kWidth;
        const int32_t w = nest_of_alt[static_cast<int32_t>(row[kK + 3])];
        er[r] = std::exp(U(w, row));
        S[w] += er[r];
        // lead is the first row below a node. The regressors differ from row to row, so utilities
        // above level 1 depend on which row stands for the node.
        if (lead[w] < 0) lead[w] = r;
        if (row[kK + 1] != 0) chosen = r;
      }
      // Children have lower global numbers than their parents, so S[c] is complete when its
      // logarithm is taken. The exponent is the parent's utility for c plus c's inclusive value
      // parameter times ln S[c].
      for (int32_t c = 0; c < nodes_total; ++c) {
        const int32_t p = gparent[c];
        if (p < 0) continue;
        e[c] = std::exp(U(p, set + lead[c] * kWidth) + (iv[c] >= 0 ? params[iv[c]] * std::log(S[c]) : 0.0));
        S[p] += e[c];
        if (lead[p] < 0 || lead[c] < lead[p]) lead[p] = lead[c];
      }
      path[1] = nest_of_alt[static_cast<int32_t>(set[chosen * kWidth + kK + 3])];
      // The nodes above the chosen row, indexed by level from 1. With alternative 5 chosen in the
      // three-level tree, the path is nodes 2, 5, 6.
      for (int32_t l = 2; l <= L; ++l) path[l] = gparent[path[l - 1]];
      ll += std::log(er[chosen] / S[path[1]]);
      // ln P is a sum of conditional terms, one per level: the row within its nest, then each path
      // node within its parent.
      for (int32_t l = 2; l <= L; ++l) ll += std::log(e[path[l - 1]] / S[path[l]]);
      if (!g) continue;
      // Runs from the root down, because omega[c] needs omega of its parent. omega[c] is the
      // derivative of the set's ln P by the exponent of e[c].
      for (int32_t c = nodes_total - 1; c >= 0; --c) {
        const int32_t p = gparent[c];
        if (p < 0) {
          omega[c] = 0;
          continue;
        }
        const int32_t l = level_of[c];
        const double pc = e[c] / S[p];
        // The direct term exists only where the parent is on the chosen path: 1 or 0 minus the
        // conditional probability. With nest probabilities 0.5, 0.3 and 0.2 and the first one
        // chosen, the terms are 0.5, -0.3 and -0.2.
        double o = p == path[l + 1] ? (c == path[l] ? 1.0 : 0.0) - pc : 0.0;
        // A change in c also shifts ln S[p], by pc, and so p's own exponent. This term can be
        // nonzero off the chosen path; at the root it drops out.
        if (gparent[p] >= 0 && iv[p] >= 0) o += params[iv[p]] * pc * omega[p];
        omega[c] = o;
        const double* row = set + lead[c] * kWidth;
        for (size_t j = 0; j < spec[p].columns.size(); ++j) g[offset[p] + j] += o * row[spec[p].columns[j]];
        if (iv[c] >= 0) g[iv[c]] += o * std::log(S[c]);
      }
      for (int32_t r = 0; r < kAlts; ++r) {
        const double* row = set + r * kWidth;
        const int32_t w = nest_of_alt[static_cast<int32_t>(row[kK + 3])];
        // A row acts through its nest's inclusive value and, in the chosen nest, directly as well.
        // With parameter 0.6, omega 0.5 and a chosen row of conditional probability 0.7, the
        // weight is 0.6 * 0.5 * 0.7 + 0.3 = 0.51; the other row, at 0.3, gets 0.09 - 0.3 = -0.21.
        double weight = iv[w] >= 0 ? params[iv[w]] * omega[w] * er[r] / S[w] : 0.0;
        if (w == path[1]) weight += (r == chosen ? 1.0 : 0.0) - er[r] / S[w];
        for (size_t j = 0; j < spec[w].columns.size(); ++j) g[offset[w] + j] += weight * row[spec[w].columns[j]];
      }
    }
    return ll;
  }
};

// Three nests of two under the root; every x at level 1 (one shared list
// would need a carrier, so each nest has its own).
Bench& two_levels() {
  // Built on first use and kept for the process, so repeated runs of the benchmark share the same
  // rows.
  static Bench b({{1, 0, {1, 2}, {1, 2, 3, 4, 5}},
                  {1, 0, {3, 4}, {1, 2, 3, 4, 5}},
                  {1, 0, {5, 6}, {1, 2, 3, 4, 5}},
                  {2, -1, {1, 2, 3}, {}}});
  return b;
}

// Nests 1 2 | 3 4 | 5 | 6 under two level-2 nodes with x4, the root with x5.
Bench& three_levels() {
  // Each regressor enters at one level only: x1 to x3 in the nests, x4 at level 2, x5 at the root.
  // Nests {5} and {6} hold a single row, whose conditional probability is 1.
  static Bench b({{1, 0, {1, 2}, {1, 2, 3}},
                  {1, 0, {3, 4}, {1, 2, 3}},
                  {1, 1, {5}, {1, 2, 3}},
                  {1, 1, {6}, {1, 2, 3}},
                  {2, 0, {1, 2}, {4}},
                  {2, 0, {3, 4}, {4}},
                  {3, -1, {1, 2}, {5}}});
  return b;
}

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The absolute floor of 1 keeps gradient elements near 0 from failing on rounding alone, while a
// log-likelihood of -180,000 may differ by 1.8e-5.
bool agree(double a, double b) { return std::fabs(a - b) <= 1e-10 * std::max(1.0, std::fabs(b)); }

void run(benchmark::State& state, Bench& b) {
  const size_t n = b.params.size();
  std::vector<double> g_ref(n);
  const double ll = lik_nl_loglik(&b.ctx);
  if (lik_nl_gradient(&b.ctx) != 0) {
    state.SkipWithError("lik_nl_gradient failed");
    return;
  }
  // Compared before any timing, so no ratio is reported for two sides that compute different
  // things.
  bool ok = agree(ll, b.reference(g_ref.data()));
  for (size_t i = 0; i < n; ++i) ok = ok && agree(b.gradient[i], g_ref[i]);
  if (!ok) {
    state.SkipWithError("the routines and the reference disagree beyond 1e-10");
    return;
  }
  double routines = 0, reference = 0;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    benchmark::DoNotOptimize(lik_nl_loglik(&b.ctx));
    benchmark::DoNotOptimize(lik_nl_gradient(&b.ctx));
    benchmark::ClobberMemory();
    const double t1 = thread_seconds();
    // Two calls, to match the two routines: one for the value alone and one for the gradient. The
    // second computes the value again on its way.
    benchmark::DoNotOptimize(b.reference(nullptr));
    benchmark::DoNotOptimize(b.reference(g_ref.data()));
    benchmark::ClobberMemory();
    const double t2 = thread_seconds();
    routines += t1 - t0;
    reference += t2 - t1;
  }
  const double sets = static_cast<double>(state.iterations()) * kSets;
  state.counters["routines_sets_per_s"] = benchmark::Counter(sets / routines);
  state.counters["reference_sets_per_s"] = benchmark::Counter(sets / reference);
  // Seconds against seconds for the same number of sets; 2 means the routines take twice the
  // reference's time.
  state.counters["ratio"] = benchmark::Counter(routines / reference);
}

void BM_lik_nl_two_levels(benchmark::State& state) { run(state, two_levels()); }
void BM_lik_nl_three_levels(benchmark::State& state) { run(state, three_levels()); }
BENCHMARK(BM_lik_nl_two_levels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lik_nl_three_levels)->Unit(benchmark::kMillisecond);

}  // namespace
