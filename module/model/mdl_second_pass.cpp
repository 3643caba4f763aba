// The second data pass over a BY group: the rows kept in memory when the
// host has room for them, the choice sets (one per decision maker, by ID
// value) with their checks, the frequencies of the chosen alternatives,
// the column maxima of DATASCALE=INFNORM, the constant-regressor warning of
// the conditional logit, then the draws, the design rank and the starting
// statistics. One routine serves every processor.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "abi/host_types.h"
#include "abi/missing.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_convert.h"
#include "host/rt_dsio.h"
#include "host/step_codes.h"
#include "model/mdl_pass_nl.h"
#include "model/mdl_passes.h"
#include "model/mdl_run.h"
#include "model/mdl_setup.h"
#include "msg_names.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"

namespace {

// The host allocator's largest block.
constexpr int64_t kLargestBlock = int64_t{1} << 40;

struct Pass {
  ProcContext* ctx;
  ModelState* ms;
  ModelFlags* mf;
  FitStats* fit;
  PassLayout l;
  int32_t type;
  int32_t J;
  const int32_t* alternatives;
  bool nchoice;
  bool nested;
  // Error components with a scale factor: linear_ec_count holds p of them
  // for the regressors.
  int32_t scaled_ec;
  // The current choice set.
  int32_t set_rows = 0;
  int32_t set_chosen = 0;
  // The first response of the set that is not 0 but whose integer part is:
  // it marks no row, and a set left without a chosen row names it.
  double set_fraction = 0.0;
  bool set_has_fraction = false;
  double set_id = 0.0;
  bool set_open = false;
  double single_sets = 0.0;
  bool rank_below_one = false;
  // Rows read and rows placed in a choice set: the others were passed over.
  double rows_seen = 0.0;
  double rows_placed = 0.0;
  // A CHOICE= value with a fraction is read by its integer part: said once.
  bool fraction_noted = false;
  // Conditional logit: per design column the previous row's value, the
  // rows of the set equal to their predecessor, and the sets in which the
  // column was constant; sets of two or more rows evaluated.
  double* previous = nullptr;
  double* equal = nullptr;
  double* constant = nullptr;
  double evaluated = 0.0;
};

// The row block when the rows fit: need = (e·n + 1)·8 bytes in 64 bits,
// kept when need/1024 is at most half the kilobytes the host reports and
// the host allocator can hand out a block that large.
double* row_block(ProcContext* ctx, int64_t e, double n) {
  const double need_d = (static_cast<double>(e) * n + 1.0) * 8.0;
  if (!(need_d <= static_cast<double>(kLargestBlock))) return nullptr;
  const int64_t need = static_cast<int64_t>(need_d);
  int32_t kb = 0;
  host_mem_available(&kb, 0, need_d);
  if (need / 1024 > kb / 2) return nullptr;
  return static_cast<double*>(rt_alloc(ctx->model_pool, need, kHostAllocBlock));
}

double* zeroed_doubles(ProcContext* ctx, int32_t n) {
  return static_cast<double*>(proc_alloc_or_end(ctx->model_pool, static_cast<int64_t>(n > 0 ? n : 1) * 8, kHostAllocZeroed));
}

// Counts, per design column, the rows of the set equal to their
// predecessor (when the row has one), then keeps the row as the next one's
// predecessor. Two columns at a time: a count gains 1 or 0, and adding 0
// leaves a count's bits as they are.
void count_equal(const double* x, double* previous, double* equal, int32_t p, bool has_predecessor) {
  int32_t c = 0;
  if (has_predecessor) {
    const __m128d one = _mm_set1_pd(1.0);
    for (; c + 2 <= p; c += 2) {
      const __m128d same = _mm_and_pd(_mm_cmpeq_pd(_mm_loadu_pd(x + c), _mm_loadu_pd(previous + c)), one);
      _mm_storeu_pd(equal + c, _mm_add_pd(_mm_loadu_pd(equal + c), same));
    }
    for (; c < p; ++c)
      if (x[c] == previous[c]) equal[c] += 1.0;
  }
  std::memcpy(previous, x, static_cast<size_t>(p) * sizeof(double));
}

// Whether the ascending set holds a, by a search whose steps depend on the
// set's size alone: the alternatives of consecutive rows differ, which
// defeats the branches of an ordinary binary search.
bool in_ascending_set(const int32_t* set, int32_t n, int32_t a) {
  if (n <= 0) return false;
  const int32_t* base = set;
  for (int32_t len = n; len > 1;) {
    const int32_t half = len / 2;
    base = base[half] <= a ? base + half : base;
    len -= half;
  }
  return *base == a;
}

// Conditional logit: at the close of a set of two or more rows, a column
// whose rows all agree is constant in that set.
void evaluate_constant(Pass& s) {
  if (!s.previous) return;
  if (s.set_rows >= 2) {
    s.evaluated += 1.0;
    for (int32_t c = 0; c < s.l.p; ++c)
      if (s.equal[c] == s.set_rows - 1) s.constant[c] += 1.0;
  }
  std::memset(s.equal, 0, static_cast<size_t>(s.l.p) * sizeof(double));
}

// The likelihood of a conditional logit differences every regressor within
// its choice set, so one with a single value in every set carries no
// information at all: its row and column of the cross-products are cleared,
// the design rank then declares it dependent and the fit holds it at 0, as
// it does a collinear one, instead of reporting a standard error made of
// rounding.
void hold_set_constant(Pass& s) {
  double* a = s.ms->xpx;
  for (int32_t c = 0; c < s.l.p; ++c) {
    if (s.constant[c] == 0.0) continue;
    for (int32_t j = 0; j < s.l.w; ++j) a[rt_packed_index(c + 1, j)] = 0.0;
  }
  s.ms->set_constant = s.constant;
}

// The input's name of variable `number`, appended to out at *at (at most
// cap characters in all, names apart by ", "). A failed look-up ends the
// step: a message under no name would point nowhere.
void append_var_name(const Pass& s, int32_t number, char* out, int32_t cap, int32_t* at) {
  HostDataSet* data = s.ctx && s.ctx->run ? s.ctx->run->data : nullptr;
  if (!data || number <= 0) return;
  HostVarDesc d{};
  const int32_t rc = host_var_info(data, number, &d);
  if (rc < 0) {
    host_status_print(nullptr, rc);
    host_step_end(kStepServiceFailed, 0);
  }
  if (rc != 0 || !d.name) return;
  if (*at > 0 && *at + 2 <= cap) {
    std::memcpy(out + *at, ", ", 2);
    *at += 2;
  }
  const int32_t n = std::min<int32_t>(d.name_length, cap - *at);
  if (n > 0) std::memcpy(out + *at, d.name, static_cast<size_t>(n));
  *at += n > 0 ? n : 0;
}

// Variable numbers of the regressors and of the error components, in the
// order of the design columns and of the components' scale factors.
// 0 when the model has no such list.
int32_t regressor_var(const ModelSpec* spec, int32_t c) {
  return spec && spec->vars ? spec->vars[spec->response_count + c] : 0;
}
int32_t error_component_var(const ModelSpec* spec, int32_t c) {
  if (!spec) return 0;
  if (c < spec->normal_ec_count) return spec->normal_ec_vars ? spec->normal_ec_vars[c] : 0;
  return spec->uniform_ec_vars ? spec->uniform_ec_vars[c - spec->normal_ec_count] : 0;
}

constexpr int32_t kNamesCapacity = 400;

// Simulated values per evaluation of the probit likelihood above which a
// fit may run for hours: the user hears the figure before it starts.
constexpr double kProbitDrawsNoted = 4294967296.0;

// Only the probit has error standard deviations or correlations.
void warn_probit_draws(const Pass& s) {
  if (s.ms->n_std <= 0 && s.ms->n_corr <= 0) return;
  const double draws = static_cast<double>(s.ms->n_draws) * s.fit->choice_sets * static_cast<double>(s.J - 1);
  if (draws > kProbitDrawsNoted) host_msg_issue(msg::probit_draws_many, draws, s.ms->n_draws, s.fit->choice_sets);
}

// The first variable of the row whose value take_row passes the row over
// for (a regressor, then a CHOICE= variable), or 0 when the row is placed or
// is passed over for another reason.
int32_t missing_var(const Pass& s, const double* row) {
  const ModelSpec* spec = mdl_spec(s.ctx);
  for (int32_t c = 0; c < s.l.p; ++c)
    if (std::isnan(row[1 + c])) return regressor_var(spec, c);
  if (s.nchoice || !spec || !spec->choice_vars) return 0;
  const int32_t checked = s.nested ? s.l.k : 1;
  for (int32_t c = 0; c < checked && c < spec->choice_var_count; ++c)
    if (rt_missing_or_inf(row[s.l.choice + c])) return spec->choice_vars[c];
  return 0;
}

// Whether take_row puts the row into a choice set: only such rows open
// and close sets.
bool row_placed(const Pass& s, const double* row) {
  if (num_any_nan(row + 1, s.l.p) || rt_missing_or_inf(row[s.l.id])) return false;
  if (!s.nchoice)
    for (int32_t c = 0; c < (s.nested ? s.l.k : 1); ++c)
      if (rt_missing_or_inf(row[s.l.choice + c])) return false;
  return !rt_missing_or_inf(row[s.l.response]);
}

// Why the set of ID value s.set_id has no chosen row, when the group's rows
// show it: its rows stand in more than one block (data not sorted by ID), or
// its chosen row was passed over for a missing value. The group is read
// again from its first row, so a failing pass pays for the reading alone.
// True after the message that says so.
bool explain_no_chosen(Pass& s) {
  if (s.l.id < 0) return false;
  RunState* run = s.ctx->run;
  host_ds_pass_start(run->data, kPassGroup);
  double* row = s.ms->pass_work + 1;
  HostRecordIo io;
  std::memset(&io, 0, sizeof io);
  io.data_set = run->data;
  io.operation = kIoReadNext;
  int32_t blocks = 0;
  bool in_block = false;
  double passed_at = 0.0;
  int32_t passed_var = 0;
  const auto n = static_cast<int64_t>(s.ms->group_obs);
  for (int64_t i = 0; i < n && rt_ds_read_obs(&io, run->reader, row); ++i) {
    const bool mine = row[s.l.id] == s.set_id;
    const double y = row[s.l.response];
    const bool chosen = !rt_missing_or_inf(y) && (s.mf->rank ? mdl_rank_first(y) : mdl_row_chosen(y, false));
    if (mine && chosen && passed_var == 0 && (passed_var = missing_var(s, row)) != 0) passed_at = static_cast<double>(i + 1);
    if (!row_placed(s, row)) continue;
    if (mine && !in_block) ++blocks;
    in_block = mine;
  }
  char name[kNamesCapacity];
  int32_t at = 0;
  const ModelSpec* spec = mdl_spec(s.ctx);
  if (blocks >= 2 && spec) {
    append_var_name(s, spec->id_var, name, kNamesCapacity, &at);
    host_msg_issue(msg::set_rows_apart, s.set_id, blocks, at, static_cast<const char*>(name));
    return true;
  }
  if (passed_var == 0) return false;
  append_var_name(s, passed_var, name, kNamesCapacity, &at);
  host_msg_issue(msg::set_chosen_passed_over, s.set_id, passed_at, at, static_cast<const char*>(name));
  return true;
}

// The checks and the count of a closed set: 0, or 108.
int32_t close_set(Pass& s) {
  if (s.set_rows == 0) return kStepDataError;
  if (s.set_chosen == 0) {
    if (s.set_has_fraction)
      host_msg_issue(msg::response_not_whole, s.set_id, s.set_fraction);
    else if (!explain_no_chosen(s))
      host_msg_issue(msg::set_no_chosen, s.set_id);
    return kStepDataError;
  }
  if (s.set_chosen > 1) {
    host_msg_issue(msg::set_several_chosen, s.set_id);
    return kStepDataError;
  }
  if (s.nchoice && s.set_rows != s.J) {
    host_msg_issue(msg::set_incomplete_nchoice, s.set_id);
    return kStepDataError;
  }
  ModelState* ms = s.ms;
  int32_t failed;
  if (s.nested) {
    mdl_nl_pass_set_closed(s.ctx, s.set_id);
    failed = mdl_nl_pass_count(s.ctx, ms->set_rows, s.set_rows, s.l.e, ms->choice_freq);
  } else {
    failed = mdl_count_chosen(s.mf->rank, s.alternatives, s.J, ms->set_rows, s.set_rows, s.l.e, s.l.response,
                              s.nchoice ? 0 : s.l.choice, ms->choice_freq, 1.0);
  }
  if (failed) return kStepDataError;
  if (s.set_rows == 1) s.single_sets += 1.0;
  s.fit->choice_sets += 1.0;
  return 0;
}

// One row read (row points at its position 0): 0, or 108 to leave the pass.
int32_t take_row(Pass& s, double* row, bool last_row) {
  const PassLayout& l = s.l;
  ModelState* ms = s.ms;
  if (num_any_nan(row + 1, l.p)) return 0;
  if (s.mf->datascale) {
    for (int32_t c = 0; c < l.p; ++c) ms->data_scales[c] = std::fmax(ms->data_scales[c], std::fabs(row[1 + c]));
    for (int32_t c = 0; c < s.scaled_ec; ++c) {
      double& m = ms->data_scales[l.p + c];
      double v = std::fabs(row[l.ec + c]);
      if (v > m) m = v;
    }
  }
  if (l.id >= 0 && rt_missing_or_inf(row[l.id])) return 0;
  if (!s.nchoice) {
    const int32_t checked = s.nested ? l.k : 1;
    for (int32_t c = 0; c < checked; ++c)
      if (rt_missing_or_inf(row[l.choice + c])) return 0;
    for (int32_t c = 0; c < checked && !s.fraction_noted; ++c) {
      const double v = row[l.choice + c];
      if (v == std::trunc(v)) continue;
      host_msg_issue(msg::alt_value_truncated, v, std::trunc(v));
      s.fraction_noted = true;
    }
  }
  if (s.nested) {
    if (mdl_nl_pass_alternative(s.ctx, row)) return kStepDataError;
  } else {
    // A non-nested row's alternative is its first CHOICE= value, as in the
    // alternative set; a value with no int32 integer part is none.
    const double value = row[s.nchoice ? 0 : l.choice];
    int32_t a = 0;
    // The set is ascending: a search in halves keeps wide sets cheap.
    const bool known = rt_trunc_to_int32(value, &a) && in_ascending_set(s.alternatives, s.J, a);
    if (!known) {
      host_msg_issue(msg::alternative_unknown, value);
      return kStepDataError;
    }
  }
  const double y = row[l.response];
  if (rt_missing_or_inf(y)) return 0;

  const double id = l.id >= 0 ? row[l.id] : 0.0;
  const bool opens = !s.set_open || id != s.set_id;
  if (opens) {
    if (s.set_open) {
      evaluate_constant(s);
      if (close_set(s)) return kStepDataError;
    }
    s.set_open = true;
    s.set_rows = 0;
    s.set_chosen = 0;
    s.set_has_fraction = false;
  }
  // Without RANK a row is chosen by the integer part of its response, as
  // the count of the chosen alternative and the likelihoods read it.
  const double whole = std::trunc(y);
  if (s.mf->rank ? mdl_rank_first(y) : mdl_row_chosen(y, false)) ++s.set_chosen;
  if (!s.mf->rank && whole == 0.0 && y != 0.0 && !s.set_has_fraction) {
    s.set_has_fraction = true;
    s.set_fraction = y;
  }
  if (s.mf->rank && y < 1.0) s.rank_below_one = true;
  if (s.set_rows == s.J) {
    host_msg_issue(msg::set_too_many_rows);
    return kStepDataError;
  }
  if (s.previous) count_equal(row + 1, s.previous, s.equal, l.p, !opens);
  if (s.nested && mdl_nl_pass_place(s.ctx, row, last_row ? 1 : 0)) return kStepDataError;
  std::memcpy(ms->set_rows + static_cast<int64_t>(s.set_rows) * l.e, row, static_cast<size_t>(l.e) * sizeof(double));
  ++s.set_rows;
  s.rows_placed += 1.0;
  s.set_id = id;
  return 0;
}

// Reads the group and closes its last set: 0, or 108.
int32_t read_sets(Pass& s, double* block) {
  ProcContext* ctx = s.ctx;
  ModelState* ms = s.ms;
  RunState* run = ctx->run;
  const PassLayout& l = s.l;
  host_ds_pass_start(run->data, kPassGroup);
  double* row = ms->pass_work + 1;
  HostRecordIo io;
  std::memset(&io, 0, sizeof io);
  io.data_set = run->data;
  io.operation = kIoReadNext;
  io.flags = kIoCountObservations;
  // The first pass counted the rows it read; no more are read here, so a
  // pass that NOMISS ended stops at the same row.
  const int64_t n = static_cast<int64_t>(ms->group_obs);
  int32_t counter = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!rt_ds_read_obs(&io, run->reader, row)) break;
    if (s.nchoice) {
      counter = counter % s.J + 1;
      row[0] = counter;
    } else {
      row[0] = 1.0;
    }
    if (block) std::memcpy(block + 1 + i * l.e, row, static_cast<size_t>(l.e) * sizeof(double));
    s.rows_seen += 1.0;
    if (take_row(s, row, i + 1 == n)) return kStepDataError;
  }
  if (s.set_open) evaluate_constant(s);
  if (s.previous && s.evaluated > 0.0) {
    bool constant = false;
    for (int32_t c = 0; c < l.p; ++c) {
      s.constant[c] = s.constant[c] == s.evaluated ? 1.0 : 0.0;
      if (s.constant[c] != 0.0) constant = true;
    }
    if (constant) {
      char names[kNamesCapacity];
      int32_t at = 0;
      for (int32_t c = 0; c < l.p; ++c)
        if (s.constant[c] != 0.0) append_var_name(s, regressor_var(mdl_spec(s.ctx), c), names, kNamesCapacity, &at);
      host_msg_issue(msg::regressor_constant_in_sets, at, static_cast<const char*>(names));
      hold_set_constant(s);
    }
  }
  if (s.mf->datascale) {
    for (int32_t c = 0; c < l.p; ++c) {
      ms->scale_flags[c] = 0;
      if (ms->data_scales[c] < kNumSqrtDblMin) {
        char name[kNamesCapacity];
        int32_t at = 0;
        append_var_name(s, regressor_var(mdl_spec(s.ctx), c), name, kNamesCapacity, &at);
        host_msg_issue(msg::design_column_zero, at, static_cast<const char*>(name));
        ms->data_scales[c] = 1.0;
        ms->scale_flags[c] = 1;
      }
    }
    // An error component that is 0 throughout would divide 0 by 0.
    for (int32_t c = 0; c < s.scaled_ec; ++c) {
      ms->scale_flags[l.p + c] = 0;
      if (ms->data_scales[l.p + c] < kNumSqrtDblMin) {
        char name[kNamesCapacity];
        int32_t at = 0;
        append_var_name(s, error_component_var(mdl_spec(s.ctx), c), name, kNamesCapacity, &at);
        host_msg_issue(msg::error_component_zero, at, static_cast<const char*>(name));
        ms->data_scales[l.p + c] = 1.0;
        ms->scale_flags[l.p + c] = 1;
      }
    }
  }
  if (close_set(s)) return kStepDataError;
  // The fit summary's observations are the rows of the choice sets, the
  // rows its cases are made of; the rows left out are counted once here.
  if (s.rows_seen > s.rows_placed) host_msg_issue(msg::rows_passed_over, s.rows_seen - s.rows_placed);
  ms->rows_used = s.rows_placed;
  if (s.single_sets == s.fit->choice_sets) {
    host_msg_issue(msg::sets_single_rows);
    return kStepDataError;
  }
  if (s.rank_below_one) {
    host_msg_issue(msg::rank_below_one);
    return kStepDataError;
  }
  return 0;
}

int32_t run_pass(Pass& s) {
  ProcContext* ctx = s.ctx;
  ModelState* ms = s.ms;
  const PassLayout& l = s.l;

  // The first pass's cross-products lead the second pass's packed matrix.
  const int32_t W = ms->xpx_dim > ms->design_dim ? ms->xpx_dim : ms->design_dim;
  std::memset(ms->xpx, 0, static_cast<size_t>(W) * (W + 1) / 2 * sizeof(double));
  std::memcpy(ms->xpx, ms->pass_crossproducts, static_cast<size_t>(l.w) * (l.w + 1) / 2 * sizeof(double));

  double* block = row_block(ctx, l.e, ms->group_obs);
  const int64_t set_bytes = static_cast<int64_t>(s.J) * l.e * 8;
  ms->set_rows = static_cast<double*>(rt_alloc(ctx->model_pool, set_bytes, kHostAllocWork));
  if (!ms->set_rows) {
    if (block) rt_free(ctx->model_pool, block);
    block = nullptr;
    ms->set_rows = static_cast<double*>(proc_alloc_or_end(ctx->model_pool, set_bytes, kHostAllocWork));
  }
  s.mf->rows_in_memory = block ? 1 : 0;
  if (block) {
    rt_free(ctx->model_pool, ms->design_rows);
    ms->design_rows = block;
  }

  std::memset(ms->choice_freq, 0, static_cast<size_t>(s.J) * sizeof(double));
  s.fit->choice_sets = 0.0;
  if (s.mf->datascale)
    for (int32_t c = 0; c < l.p + s.scaled_ec; ++c) ms->data_scales[c] = -1.7976931348623157e308;
  if (s.type == MODEL_CL) {
    s.previous = zeroed_doubles(ctx, l.p);
    s.equal = zeroed_doubles(ctx, l.p);
    s.constant = zeroed_doubles(ctx, l.p);
  }
  if (read_sets(s, block)) return kStepDataError;

  if (s.type == MODEL_MXL || s.type == MODEL_MNP) {
    warn_probit_draws(s);
    if (mdl_draws_prepare(ctx)) return ctx->status != 0 ? ctx->status : kStepDataError;
  }
  if (s.type == MODEL_NL) return 0;
  if (s.type != MODEL_MXL) mdl_design_rank(ctx);
  mdl_start_statistics(ctx);
  return 0;
}

}  // namespace

void mdl_second_pass(ProcContext* ctx) {
  Pass s;
  s.ctx = ctx;
  s.ms = ctx->mstate;
  s.mf = ctx->mflags;
  s.fit = ctx->fit;
  s.l = mdl_pass_layout(s.ms);
  s.type = ctx->mopts->model_type;
  s.nchoice = s.mf->nchoice_layout != 0;
  s.nested = s.type == MODEL_NL;
  s.J = s.ms->alt_count;
  s.scaled_ec = s.ms->linear_ec_count - s.l.p;
  if (s.scaled_ec > s.l.ec_count) s.scaled_ec = s.l.ec_count;
  if (s.scaled_ec < 0) s.scaled_ec = 0;
  s.alternatives = s.ms->alternatives;
  ctx->status = 0;
  if (s.nested) ctx->status = mdl_nl_pass_begin(ctx, &s.J, &s.alternatives);
  if (ctx->status == 0) ctx->status = run_pass(s);
  if (ctx->status != 0) {
    ModelState* ms = s.ms;
    if (ms->set_rows) rt_free(ctx->model_pool, ms->set_rows);
    if (ms->design_rows) rt_free(ctx->model_pool, ms->design_rows);
    ms->set_rows = nullptr;
    ms->design_rows = nullptr;
    s.mf->rows_in_memory = 0;
  }
  mdl_pass_dump(ctx, 2);
  if (s.nested) mdl_nest_dump(ctx);
}
