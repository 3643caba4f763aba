// The likelihood test harness (see lik_harness.h).
#include "lik_harness.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include "data/ds_object.h"
#include "data/library.h"
#include "host_test_library.h"
#include "host/host_vectors.h"
#include "host/rt_dsio.h"
#include "model/mdl_run.h"
#include "mem/memory_book.h"
#include "util/util_files.h"

namespace {

// Turns a LikSpec into the full set of linked state records that a likelihood evaluation reads.
// The constructor sizes the parameter and result arrays, lays out the observation rows and then
// either leaves them in memory or writes them to a library member and opens a reader on it.
// Afterwards records() reads back the predictions and pool_blocks() counts the model pool's live
// blocks. LikTest supplies the library directory and clears the shared host services after each
// test. The counter gives each reader-mode harness its own member name.
int member_counter = 0;

std::string cell(double v) {
  // NaN becomes a single period, the text form of a missing value. For other values, 17
  // significant digits let a double survive the trip through text unchanged.
  if (std::isnan(v)) return ".";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

HostDataSet* open_member(const std::string& member) {
  int32_t rc = 0;
  HostDataSet* ds = host_test_open_member("LIB", member, kDsOpenRead, &rc);
  EXPECT_EQ(rc, 0);
  return ds;
}

}  // namespace

LikHarness::LikHarness(const LikSpec& spec, bool reader, const std::filesystem::path& lib_dir) {
  n = spec.n_params > 0 ? spec.n_params : spec.k;
  if (!spec.alternatives.empty()) {
    // An HEV model: its alternatives, scale layout and rule.
    alternatives = spec.alternatives;
    unit_scales = spec.unit_scales;
    const int32_t J = static_cast<int32_t>(alternatives.size());
    ms.alternatives = alternatives.data();
    // Without unit scales one alternative serves as the reference: four alternatives give 3
    // scales. With two unit scales listed they give 4 - 2 = 2. The count is then added to n, so
    // the arrays below must be sized after this block.
    ms.scale_count = unit_scales.empty() ? J - 1 : J - static_cast<int32_t>(unit_scales.size());
    n += ms.scale_count;
    spec_record.model_type = MODEL_HEV;
    spec_record.alt_count = J;
    spec_record.alt_values = alternatives.data();
    spec_record.unit_scale_count = static_cast<int32_t>(unit_scales.size());
    spec_record.unit_scale_alts = unit_scales.empty() ? nullptr : unit_scales.data();
    entry.specs = &spec_record;
    entry.spec_count = 1;
    // run, entry and spec_record are linked by address within this harness, so it must stay where
    // it was built.
    run.model_cur = &entry;
    ms.integration_method = spec.integrate;
    if (spec.integrate == INTEGRATE_LAGUERRE) {
      nodes.assign(static_cast<size_t>(spec.nodes), 0.0);
      weights.assign(static_cast<size_t>(spec.nodes), 0.0);
      EXPECT_EQ(mdl_laguerre_nodes(spec.nodes, 1e-12, 50, nodes.data(), weights.data()), 0);
      ms.node_count = spec.nodes;
      ms.laguerre_nodes = ms.deriv_nodes = nodes.data();
      ms.laguerre_weights = weights.data();
    }
  }
  const int32_t cols = spec.k + 2 + (spec.nchoice ? 0 : spec.choice_vars) + spec.extra;
  // One extra slot in front holds the constant or alternative number. For k = 3, one choice
  // variable, no extras and no nchoice layout, cols is 6 and a row is 7 doubles wide.
  const int32_t width = cols + 1;
  ms.regressor_count = spec.k;
  ms.response_count = 1;
  ms.row_stride = width;
  ms.alt_count = spec.alt_count;
  ms.problem_n = n;
  ms.group_obs = static_cast<double>(spec.obs.size());
  ms.row_count = static_cast<int32_t>(spec.obs.size());
  mf.noint = 1;
  mf.rank = spec.rank;
  mf.nchoice_layout = spec.nchoice;
  mf.rows_in_memory = !reader;
  mo.predict = spec.predict;
  mo.eval_mode = spec.fit_statistics ? 1 : 0;
  mo.accumulate_outer = spec.outer ? 1 : 0;

  params = spec.b;
  params.resize(static_cast<size_t>(n), 0.0);
  // -7.0 marks entries the evaluation has not written, so a test can tell them from a computed
  // zero.
  gradient.assign(static_cast<size_t>(n), -7.0);
  hessian.assign(static_cast<size_t>(n * (n + 1) / 2), -7.0);
  // Room for a packed triangle plus one more vector of n: for n = 3 that is 6 + 3 = 9, against 6
  // for the Hessian.
  outer.assign(static_cast<size_t>(n * (n + 3) / 2), -7.0);
  set_gradient.assign(static_cast<size_t>(n), -7.0);
  ms.set_gradient = set_gradient.data();
  ms.param_count = n;
  set_rows.assign(static_cast<size_t>(spec.alt_count * width), 0.0);
  ms.params = params.data();
  ms.gradient = gradient.data();
  ms.covariance = hessian.data();
  ms.outer_products = outer.data();
  ms.set_rows = set_rows.data();
  if (!spec.scales.empty()) {
    ms.data_scaled = 1;
    // Points into the caller's spec, which must therefore outlive every use of this harness.
    ms.data_scales = const_cast<double*>(spec.scales.data());
  }

  // Memory mode: slot 0 is the constant or the alternative number as the
  // second data pass writes it; reader mode sets it itself.
  for (size_t i = 0; i < spec.obs.size(); ++i) {
    // The alternative number cycles through the rows: with three alternatives, rows 0 to 3 get 1,
    // 2, 3, 1.
    rows.push_back(spec.nchoice ? static_cast<double>(static_cast<int32_t>(i) % spec.alt_count + 1) : 1.0);
    std::vector<double> o = spec.obs[i];
    // Short observations are filled up with NaN, which reader mode writes out as missing values.
    o.resize(static_cast<size_t>(cols), NAN);
    rows.insert(rows.end(), o.begin(), o.end());
  }
  if (reader) {
    const std::string member = "lik" + std::to_string(++member_counter);
    std::ofstream csv(lib_dir / (member + ".csv"));
    for (int32_t c = 0; c < cols; ++c) csv << (c ? "," : "") << "v" << c + 1;
    csv << "\n";
    for (size_t i = 0; i < spec.obs.size(); ++i) {
      // The + 1 skips slot 0, which is not part of the member.
      for (int32_t c = 0; c < cols; ++c) csv << (c ? "," : "") << cell(rows[i * width + 1 + c]);
      csv << "\n";
    }
    // Closed before the member is opened, so that buffered lines have reached the file.
    csv.close();
    run.data = open_member(member);
    HostVarList* list = nullptr;
    EXPECT_EQ(host_ds_readlist_new(run.data, cols, &list), 0);
    // Variable c lands at byte 8 * c of the row, which leaves the first eight bytes free for slot
    // 0.
    for (int32_t c = 1; c <= cols; ++c) host_ds_readlist_add(list, c, 8 * c, nullptr, 8, 8, 0, 0);
    host_ds_readlist_end(list);
    run.reader = list;
    buffer.assign(static_cast<size_t>(width), 0.0);
    ms.design_rows = buffer.data();
  } else {
    // As the second data pass holds them: the first row one double past
    // the block's start.
    rows.insert(rows.begin(), 0.0);
    // Taken only after the insert, which may move the vector's storage. Row i starts at element 1
    // + i * width.
    ms.design_rows = rows.data();
  }
  if (spec.predict) {
    DsOpenDesc d;
    rt_utility_open_desc(&d);
    EXPECT_EQ(host_utility_open(&run.prediction_file, &d), 0);
  }
  ctx.mstate = &ms;
  ctx.mflags = &mf;
  ctx.mopts = &mo;
  ctx.run = &run;
  ctx.fit = &fit;
  ctx.model_pool = host_pool_create(nullptr, 1024, 0);
}

std::vector<PredictionRecord> LikHarness::records() {
  std::vector<PredictionRecord> out;
  if (!run.prediction_file) return out;
  // The evaluation leaves the file positioned after its last write, so reading has to start again
  // from the front.
  host_file_rewind(run.prediction_file, 0);
  PredictionRecord r;
  while (host_file_read(run.prediction_file, &r, sizeof r) == 0) out.push_back(r);
  return out;
}

int64_t LikHarness::pool_blocks() const {
  // Relies on the test host's pools being TrackedAllocator objects; with another pool type this
  // cast would not hold.
  return static_cast<int64_t>(reinterpret_cast<const TrackedAllocator*>(ctx.model_pool)->blocks.size());
}

void LikTest::SetUp() {
  HostStepTest::SetUp();
  dir_ = host_test_library("lik");
}

void LikTest::TearDown() {
  hs.begin_step(1);
  data_services().end_step(1012);
  utility_files().end_step();
  library_table().reset();
  // The directory goes last, after the data services, utility files and library table have let go
  // of the step's state.
  std::filesystem::remove_all(dir_);
}
