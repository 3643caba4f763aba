// The records a model's callbacks read, pointed at one another as a step's
// set-up leaves them, for the benchmarks that call the callbacks without
// the step runner: a long-layout design in memory (one leading slot, then
// per row the intercept slot, K regressors, the response, the ID and the
// alternative's code), Halton draws from index 11 held in memory, and a
// per-model pool on the C heap.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "abi/host_types.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"

inline void* bench_allocate(HostAllocator*, int64_t size, int32_t) { return std::calloc(1, static_cast<size_t>(size)); }
inline void bench_free(HostAllocator*, void* p, int64_t, int32_t) { std::free(p); }
inline const HostAllocatorOps kBenchPoolOps = {bench_allocate, bench_free};

struct BenchModel {
  std::vector<double> rows, params, gradient, outer, set_rows;
  ProcContext ctx{};
  ModelState ms{};
  ModelFlags mf{};
  ModelOptions mo{};
  RunState run{};
  FitStats fit{};
  ModelSpec spec{};
  ModelChainEntry entry{};
  HostAllocator pool{&kBenchPoolOps};

  BenchModel() = default;
  // The records point at one another.
  BenchModel(const BenchModel&) = delete;
  BenchModel& operator=(const BenchModel&) = delete;

  // Wires the records over the n rows read into rows and the parameters in
  // params, sizing the gradient, the outer products and the set's rows.
  void wire(int32_t model_type, int32_t K, int32_t width, int32_t alts, int32_t* alternatives, int64_t n,
            int32_t draws) {
    const int32_t np = static_cast<int32_t>(params.size());
    gradient.assign(np, 0.0);
    outer.assign(static_cast<size_t>(np) * (np + 3) / 2, 0.0);
    set_rows.assign(static_cast<size_t>(alts) * width, 0.0);
    spec.model_type = model_type;
    entry.specs = &spec;
    entry.spec_count = 1;
    run.model_cur = &entry;
    ms.regressor_count = K;
    ms.n_coef = K;
    ms.response_count = 1;
    ms.row_stride = width;
    ms.alt_count = alts;
    ms.alternatives = alternatives;
    ms.has_id = 1;
    ms.choice_cols = 1;
    ms.row_count = static_cast<int32_t>(n);
    ms.group_obs = static_cast<double>(n);
    ms.design_rows = rows.data();
    ms.set_rows = set_rows.data();
    ms.params = params.data();
    ms.gradient = gradient.data();
    ms.outer_products = outer.data();
    ms.problem_n = np;
    ms.n_draws = draws;
    ms.seed = 1;
    ms.halton_start = 11;
    mf.noint = 1;
    mf.rows_in_memory = 1;
    mo.model_type = model_type;
    mo.draw_kind = DRAWS_HALTON;
    mo.draw_storage = DRAWS_IN_MEMORY;
    ctx.mstate = &ms;
    ctx.mflags = &mf;
    ctx.mopts = &mo;
    ctx.run = &run;
    ctx.fit = &fit;
    ctx.model_pool = &pool;
  }
};
