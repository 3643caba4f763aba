// The data-pass fixture (see pass_fixture.h).
#include "abi/host_types.h"
#include "pass_fixture.h"

#include <cstring>
#include <fstream>
#include <unistd.h>

#include "data/library.h"
#include "host_test_library.h"
#include "host/host_vectors.h"
#include "model/mdl_run.h"
#include "util/util_files.h"

void PassTest::SetUp() {
  HostStepTest::SetUp();
  dir_ = host_test_library("pass");
}

void PassTest::TearDown() {
  hs.begin_step(1);
  utility_files().end_step();
  library_table().reset();
  std::filesystem::remove_all(dir_);
}

// The temporary stream is closed at the end of the statement, so the text is on disk before run
// opens the member. Writing again replaces the old contents, which lets one test go through
// several data sets.
void PassTest::write_csv(const std::string& text) { std::ofstream(dir_ / "lib" / "in.csv") << text; }

namespace {

HostDataSet* open_input() {
  int32_t rc = 0;
  HostDataSet* ds = host_test_open_member("LIB", "in", kDsOpenRead, &rc);
  EXPECT_EQ(rc, 0);
  return ds;
}

// Zero-filled, from the per-model pool as the MODEL statement's set-up does.
template <typename T>
T* block(HostAllocator* pool, int64_t n) {
  const int64_t bytes = n * static_cast<int64_t>(sizeof(T));
  // A count of zero still asks for 8 bytes, so the pool never gets a request for an empty block.
  return static_cast<T*>(pool->ops->allocate(pool, bytes > 0 ? bytes : 8, kHostAllocZeroed));
}

}  // namespace

PassResult PassTest::run(const PassModel& m, bool second, int32_t repeat) {
  PassResult r;
  r.code = step([&] {
    HostDataSet* ds = open_input();
    host_ds_pass_start(ds, kPassRestart);
    host_ds_next_group(ds);
    // Positions 1 to p hold the regressors, w - 1 the response, w the ID, then the CHOICE= and
    // error-component columns; e is one past the last and also the row stride. With p = 1 and k =
    // 1, w is 3 and e is 5: x1, y, id and c1 sit at 1 to 4.
    const int32_t p = m.p, h = 1, w = 1 + p + h, e = w + 1 + m.k + m.ec;
    HostVarList* list = nullptr;
    ASSERT_EQ(host_ds_readlist_new(ds, e - 1, &list), 0);
    for (int32_t pos = 1; pos < e; ++pos) host_ds_readlist_add(list, pos, 8 * pos, nullptr, 8, 8, 0, 0);
    host_ds_readlist_end(list);
    HostAllocator* pool = host_pool_create(nullptr, 1024, 0);

    std::vector<int32_t> declared = m.declared;
    if (m.nchoice)
      for (int32_t a = 1; a <= m.nchoice; ++a) declared.push_back(a);
    // The passes get pointers to these local copies because they may rewrite the lists, while the
    // PassModel is const and may be reused.
    std::vector<int32_t> scales = m.unit_scales;
    // With no list given, two zero slots stand in and unit_variance_given stays 0; for codes 1, 4
    // and 7 the tests expect 4 and 7 back.
    std::vector<int32_t> variances = m.unit_variances.empty() ? std::vector<int32_t>{0, 0} : m.unit_variances;

    ModelOptions opts{};
    opts.model_type = m.type;
    opts.singular = m.singular;
    ModelSpec spec{};
    spec.model_type = m.type;
    spec.alt_count = spec.choice_alt_count = static_cast<int32_t>(declared.size());
    spec.alt_values = spec.choice_alt_values = declared.data();
    spec.choice_var_count = m.k;
    spec.unit_scale_count = static_cast<int32_t>(scales.size());
    spec.unit_scale_alts = scales.data();
    spec.unit_variance_count = static_cast<int32_t>(variances.size());
    spec.unit_variance_alts = variances.data();
    spec.unit_variance_given = m.unit_variances.empty() ? 0 : 1;
    ModelChainEntry entry{};
    entry.specs = &spec;
    entry.spec_count = 1;
    RunState run{};
    run.data = ds;
    run.reader = list;
    run.model_cur = &entry;
    ProcContext ctx{};
    ctx.run = &run;
    ctx.mopts = &opts;
    ctx.model_pool = pool;

    for (int32_t rep = 0; rep < repeat; ++rep) {
      // State, flags and statistics start afresh in every repeat, but spec and its lists carry
      // over from the one before.
      ModelState ms{};
      ModelFlags mf{};
      FitStats fit{};
      ctx.mstate = &ms;
      ctx.mflags = &mf;
      ctx.fit = &fit;
      mf.noint = 1;
      mf.probit = m.type == MODEL_MNP;
      mf.check_variables = m.check_variables && m.k > 0;
      mf.nchoice_layout = m.nchoice ? 1 : 0;
      mf.nomiss = m.nomiss;
      mf.rank = m.rank;
      mf.datascale = m.infnorm;
      ms.regressor_count = ms.n_coef = p;
      ms.response_count = h;
      ms.design_dim = w;
      ms.xpx_dim = w;
      ms.row_stride = e;
      ms.has_id = 1;
      ms.choice_cols = m.k;
      ms.linear_ec_count = p + m.ec;
      const int32_t W = w;
      ms.design_rows = block<double>(pool, e + 1);
      ms.pass_crossproducts = block<double>(pool, w * (w + 1) / 2);
      ms.pass_offdiag = block<double>(pool, w * (w - 1) / 2);
      ms.pass_flags = block<uint8_t>(pool, w - 1);
      ms.pass_work = block<double>(pool, std::max(W + 2, e + 1));
      // The packed triangle and the start vector share this block. For W = 3 the triangle takes
      // elements 0 to 5 and xpx_start points at element 6.
      ms.xpx = block<double>(pool, W * (W + 1) / 2 + W + 1);
      ms.xpx_start = ms.xpx + W * (W + 1) / 2;
      ms.xpx_swept = block<double>(pool, W * (W + 1) / 2);
      ms.start_std_errors = block<double>(pool, W);
      ms.corrected_ss = block<double>(pool, W);
      ms.uncorrected_ss = block<double>(pool, W);
      ms.xpx_status = block<char>(pool, W + 1);
      // The status codes are characters, so the zero-filled block has to be set to the digit '0'.
      std::memset(ms.xpx_status, '0', static_cast<size_t>(W + 1));
      ms.data_scales = block<double>(pool, p + m.ec);
      ms.scale_flags = block<int32_t>(pool, p + m.ec);
      ctx.work_vector = block<double>(pool, std::max(5, 2 * W));

      r.first = mdl_first_pass(&ctx);
      r.max_open_files = std::max(r.max_open_files, utility_files().open_files());
      r.rows_read = ms.group_obs;
      r.rows_used = ms.rows_used;
      r.rows_read_int = ms.row_count;
      r.rows_used_int = ms.rows_used_int;
      r.pass_cp.assign(ms.pass_crossproducts, ms.pass_crossproducts + w * (w + 1) / 2);
      r.alternatives.assign(ms.alternatives, ms.alternatives + (ms.alternatives ? ms.alt_count : 0));
      if (m.type == MODEL_HEV) r.unit_list.assign(spec.unit_scale_alts, spec.unit_scale_alts + spec.unit_scale_count);
      if (m.type == MODEL_MNP)
        r.unit_list.assign(spec.unit_variance_alts, spec.unit_variance_alts + spec.unit_variance_count);
      r.fit = fit;
      if (r.first != 0 || !second) continue;

      // Sized here because alt_count is known only after the first pass.
      ms.choice_freq = block<double>(pool, ms.alt_count);
      if (m.before_second) m.before_second(ctx);
      mdl_second_pass(&ctx);
      r.second = ctx.status;
      if (m.after_second) m.after_second(ctx);
      r.rows_in_memory = mf.rows_in_memory != 0;
      r.row_buffer_null = ms.design_rows == nullptr;
      r.design_rows_null = ms.set_rows == nullptr;
      r.row_block.clear();
      if (mf.rows_in_memory && ms.design_rows)
        r.row_block.assign(ms.design_rows + 1, ms.design_rows + 1 + static_cast<int64_t>(ms.group_obs) * e);
      r.choice_sets = fit.choice_sets;
      r.chosen_freq.assign(ms.choice_freq, ms.choice_freq + ms.alt_count);
      r.scale_factors.assign(ms.data_scales, ms.data_scales + p);
      r.scale_flags.assign(ms.scale_flags, ms.scale_flags + p);
      r.rank = fit.xpx_rank;
      r.free_params = fit.free_params;
      r.B.assign(ms.xpx_start, ms.xpx_start + w - 1);
      r.E.assign(ms.start_std_errors, ms.start_std_errors + w - 1);
      r.fit = fit;
      r.loglik = ms.loglik;
    }
    host_pool_destroy(pool);
    host_ds_readlist_free(list);
    host_step_end(0, 0);
  });
  return r;
}
