// The probit test harness (see sim_harness.h).
#include "sim_harness.h"

#include <cmath>

#include "host/host_vectors.h"
#include "host/rt_dsio.h"
#include "model/mdl_draws.h"
#include "model/mdl_setup.h"

// Builds the records of a probit model on top of the likelihood harness, ready for the simulator
// routines to run on. mnp_lik_spec passes on the part shared with other models; the constructor
// adds alternatives and parameter arrays, runs the model set-up, and then prepares the draws as
// the storage mode asks.
LikSpec mnp_lik_spec(const MnpSpec& spec) {
  LikSpec s;
  s.k = spec.k;
  s.obs = spec.obs;
  s.alt_count = static_cast<int32_t>(spec.codes.size());
  s.nchoice = spec.nchoice;
  s.predict = spec.predict;
  s.fit_statistics = spec.fit_statistics;
  s.outer = spec.outer;
  return s;
}

// The records point into this object's own members, so it must stay where it was built. At least
// two codes are needed.
MnpHarness::MnpHarness(const MnpSpec& s, bool reader, const std::filesystem::path& lib_dir)
    : lik(mnp_lik_spec(s), reader, lib_dir), codes(s.codes) {
  const int32_t J = static_cast<int32_t>(codes.size());
  unit = s.unit_variance;
  if (unit.empty()) unit = {codes[J - 2], codes[J - 1]};
  spec.unit_variance_alts = unit.data();
  spec.unit_variance_count = static_cast<int32_t>(unit.size());
  spec.unit_variance_given = s.unit_variance.empty() ? 0 : 1;
  spec.alt_count = J;
  spec.alt_values = codes.data();
  entry.specs = &spec;
  entry.spec_count = 1;
  lik.run.model_cur = &entry;

  ModelState& ms = lik.ms;
  ModelOptions& mo = lik.mo;
  mo.model_type = MODEL_MNP;
  mo.singular = s.singular;
  mo.draw_kind = s.kind;
  lik.mf.probit = 1;
  ms.n_coef = s.k;
  ms.alternatives = codes.data();
  ms.has_id = 1;
  ms.choice_cols = s.nchoice ? 0 : 1;
  ms.n_draws = s.draws;
  ms.seed = s.seed;
  ms.halton_start = s.halton_start;
  ms.n_std = J - spec.unit_variance_count;
  // With four codes, two of them of unit variance, and k = 1, there are 2 standard deviations and
  // 3 correlations, so n_ is 6.
  ms.n_corr = (J - 1) * (J - 2) / 2;
  n_ = s.k + ms.n_std + ms.n_corr;
  ms.problem_n = n_;
  ms.param_count = n_;
  params = s.params;
  params.resize(static_cast<size_t>(n_), 0.0);
  // The fill value makes entries that a routine never wrote recognizable.
  gradient.assign(static_cast<size_t>(n_), -7.0);
  outer.assign(static_cast<size_t>(n_ * (n_ + 3) / 2), -7.0);
  ms.params = params.data();
  ms.gradient = gradient.data();
  ms.outer_products = outer.data();
  EXPECT_EQ(mdl_probit_setup(&lik.ctx), 0);
  GhkState* g = ms.ghk_state;
  if (s.kind == DRAWS_HALTON && J > 2) {
    EXPECT_EQ(mdl_draws_make_bases(J - 2, g->halton_bases), 0);
  }

  // Memory storage needs the rows in memory; reader mode borrows a copy.
  const int32_t width = ms.row_stride;
  for (size_t i = 0; i < s.obs.size(); ++i) {
    memory_rows.push_back(s.nchoice ? static_cast<double>(static_cast<int32_t>(i) % J + 1) : 1.0);
    std::vector<double> o = s.obs[i];
    o.resize(static_cast<size_t>(width - 1), NAN);
    memory_rows.insert(memory_rows.end(), o.begin(), o.end());
  }
  // Row data starts at index 1. The element goes in before the pointer is taken below, since
  // inserting can move the array.
  memory_rows.insert(memory_rows.begin(), 0.0);
  const int64_t block = int64_t{8} * s.draws * (J - 2);
  if (s.storage == Storage::kFly || J <= 2) {
    mo.draw_storage = DRAWS_ON_THE_FLY;
    g->draw_kind = s.kind;
    g->use_stored_uniforms = 0;
    return;
  }
  mo.draw_storage = s.storage == Storage::kMemory ? DRAWS_IN_MEMORY : DRAWS_IN_FILE;
  // Memory storage holds the draws of all observations; file storage needs a buffer for one. With
  // R = 5 and J = 4 one observation takes 80 bytes.
  const int64_t bytes = s.storage == Storage::kMemory ? block * static_cast<int64_t>(s.obs.size()) : block;
  ms.stored_draws = mdl_alloc(&lik.ctx, bytes, kHostAllocBlock);
  if (s.storage == Storage::kFile) {
    DsOpenDesc d;
    rt_utility_open_desc(&d);
    EXPECT_EQ(host_utility_open(&lik.run.draws_file, &d), 0);
  }
  // Making the draws reads the rows from memory, so reader mode is switched over for this call and
  // then restored.
  const uint8_t in_memory = lik.mf.rows_in_memory;
  double* row_buffer = ms.design_rows;
  lik.mf.rows_in_memory = 1;
  ms.design_rows = memory_rows.data();
  EXPECT_EQ(mdl_draws_probit(&lik.ctx), 0);
  lik.mf.rows_in_memory = in_memory;
  ms.design_rows = row_buffer;
  // From here on the simulator takes the stored uniforms and generates none.
  g->draw_kind = 0;
  g->use_stored_uniforms = 1;
}
