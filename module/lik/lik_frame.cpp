// The choice-set frame (see lik_frame.h).
#include "host/step_codes.h"
#include "lik/lik_frame.h"
#include "msg_names.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/model_records.h"
#include "core/prediction_record.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_dsio.h"
#include "lik/lik_eval.h"
#include "model/mdl_passes.h"
#include "num/num_blas.h"
#include "num/num_expow.h"
#include "num/num_kernels.h"

int32_t lik_problem_n(const ProcContext* ctx) { return ctx->mstate->problem_n; }

LikWork* lik_work(ProcContext* ctx, int32_t n) { return lik_work_alts(ctx, n, 0); }

LikWork* lik_work_alts(ProcContext* ctx, int32_t n, int32_t alts) {
  ModelState* ms = ctx->mstate;
  if (alts <= 0) alts = ms->alt_count > 0 ? ms->alt_count : 1;
  if (n < 1) n = 1;
  LikWork* w = ms->lik_work;
  if (w && w->alt_capacity == alts && w->n >= n) return w;
  HostAllocator* pool = ctx->model_pool;
  if (!w) w = static_cast<LikWork*>(proc_pool_zeroed(pool, 1, sizeof(LikWork)));
  const bool new_alts = w->alt_capacity != alts;
  if (new_alts) {
    w->utilities = static_cast<double*>(proc_pool_zeroed(pool, alts, sizeof(double)));
    w->exp_utilities = static_cast<double*>(proc_pool_zeroed(pool, alts, sizeof(double)));
    w->rows = static_cast<const double**>(proc_pool_zeroed(pool, alts, sizeof(double*)));
    w->row_weights = static_cast<double*>(proc_pool_zeroed(pool, alts, sizeof(double)));
    w->alt_capacity = alts;
  }
  const bool new_n = w->n < n;
  if (new_n) {
    w->mean = static_cast<double*>(proc_pool_zeroed(pool, n, sizeof(double)));
    w->deviation = static_cast<double*>(proc_pool_zeroed(pool, n, sizeof(double)));
    w->n = n;
  }
  if (new_alts || new_n)
    w->row_block = static_cast<double*>(proc_pool_zeroed(pool, static_cast<int64_t>(alts) * w->n, sizeof(double)));
  ms->lik_work = w;
  return w;
}

void lik_write_prediction(const LikPass* pass, double probability, double linear_predictor) {
  if (!pass->prediction_file) return;
  const PredictionRecord record{probability, linear_predictor};
  const int32_t rc = host_file_write(pass->prediction_file, &record, static_cast<int32_t>(sizeof record));
  if (rc != 0) {
    host_status_print(nullptr, rc);
    host_step_end(kStepServiceFailed, 0);
  }
}

namespace {

// log(1 - 1e-8): a set's log-likelihood above this gives its chosen
// alternative a probability that is numerically 1.
constexpr double kCertainLog = -1.0000000050000001e-08;

// Where the rows of a pass come from and how they are laid out.
struct RowSource {
  const double* memory;   // all rows of the BY group, or NULL in reader mode
  double* buffer;         // reader mode: the one-row buffer
  double* copies;         // set_rows: J rows of stride doubles
  int64_t rows;           // rows to visit or observations to read
  int32_t stride;
  int32_t x_offset;       // slot of x[0] in a row
  int32_t nchoice;        // reader mode under NCHOICE=: slot 0 counts 1..J
  HostRecordIo io;
  HostVarList* reader;
};

// x'b in the order num_dot sums, for a length known when compiled: the
// sum written out in full, without a loop's bookkeeping.
template <int32_t N>
[[gnu::always_inline]] inline double fixed_utility(const double* x, const double* b) {
  double sum = 0.0;
  [&]<int32_t... I>(std::integer_sequence<int32_t, I...>) { ((sum += x[I] * b[I]), ...); }(
      std::make_integer_sequence<int32_t, N>{});
  return sum;
}

// x'b in the order num_dot sums: written out in full up to 16 terms, else
// unrolled (the loop's own bookkeeping cost as much as the products). Kept
// out of the row loop: inlined there, the running sum lost its register and
// went through the stack on every add.
[[gnu::noinline]] double plain_utility(const LikPass* pass, const double* x) {
  if (pass->scales) return num_dot_div(pass->L, x, pass->b, pass->scales);
  const double* b = pass->b;
  const int32_t n = pass->L;
  switch (n) {
    case 2: return fixed_utility<2>(x, b);
    case 3: return fixed_utility<3>(x, b);
    case 4: return fixed_utility<4>(x, b);
    case 5: return fixed_utility<5>(x, b);
    case 6: return fixed_utility<6>(x, b);
    case 7: return fixed_utility<7>(x, b);
    case 8: return fixed_utility<8>(x, b);
    case 9: return fixed_utility<9>(x, b);
    case 10: return fixed_utility<10>(x, b);
    case 11: return fixed_utility<11>(x, b);
    case 12: return fixed_utility<12>(x, b);
    case 13: return fixed_utility<13>(x, b);
    case 14: return fixed_utility<14>(x, b);
    case 15: return fixed_utility<15>(x, b);
    case 16: return fixed_utility<16>(x, b);
    default: break;
  }
  double sum = 0.0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    sum += x[i] * b[i];
    sum += x[i + 1] * b[i + 1];
    sum += x[i + 2] * b[i + 2];
    sum += x[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) sum += x[i] * b[i];
  return sum;
}

// No NaN among v[0..count): one pass over the exponent fields, without a
// branch per value (every missing value is a NaN).
bool nan_bits(double v) { return (std::bit_cast<uint64_t>(v) << 1) > (0x7FFULL << 53); }
[[gnu::always_inline]] inline bool nan_free(const double* v, int32_t count) {
  // Two values, the keys of most layouts (ID and CHOICE=), in line: the
  // loop's own bookkeeping cost more than they.
  if (count == 2) return !(nan_bits(v[0]) | nan_bits(v[1]));
  uint64_t nan = 0;
  for (int32_t i = 0; i < count; ++i) nan |= nan_bits(v[i]);
  return nan == 0;
}

// A missing response chooses nothing.
bool is_chosen(double y, bool rank) { return y == y && mdl_row_chosen(y, rank); }

// What every pass starts from: the objective missing until a finite sum is
// handed over, the null-model term and the gradient sums at 0.
void start_books(ProcContext* ctx, const LikModel* model) {
  ModelState* ms = ctx->mstate;
  ModelOptions* mo = ctx->mopts;
  if (model->mask & kLikValue) {
    mo->objective = num_missing();
    if (model->null_term && mo->eval_mode != 0) ms->null_loglik = 0.0;
  }
  if (model->mask & kLikGradient) {
    const size_t n = static_cast<size_t>(lik_problem_n(ctx));
    std::memset(ms->gradient, 0, n * sizeof(double));
    if (mo->accumulate_outer) std::memset(ms->outer_products, 0, n * (n + 1) / 2 * sizeof(double));
  }
}

// The pass's end: 1 when it failed or its log-likelihood is not finite.
int32_t close_books(ProcContext* ctx, const LikModel* model, const LikPass* pass, int32_t failed) {
  if (failed) return 1;
  if (!(model->mask & kLikValue)) return 0;
  if (!std::isfinite(pass->loglik)) return 1;
  ctx->mopts->objective = pass->loglik;
  return 0;
}

// Reader mode: the next observation into the row buffer, slot 0 set here.
// False when no record came (the read status has gone to host_io_status).
bool read_row(RowSource& src, int64_t index) {
  if (!rt_ds_read_obs(&src.io, src.reader, src.buffer)) return false;
  src.buffer[0] = src.nchoice > 0 ? static_cast<double>(index % src.nchoice + 1) : 1.0;
  return true;
}

}  // namespace

int32_t lik_frame_run(ProcContext* ctx, const LikModel* model, LikPass* pass) {
  ModelState* ms = ctx->mstate;
  const ModelFlags* mf = ctx->mflags;
  const ModelOptions* mo = ctx->mopts;
  RunState* run = ctx->run;

  start_books(ctx, model);
  LikWork* work = lik_work_alts(ctx, model->work_n, model->alt_count);
  ++work->pass_count;
  const int32_t noint = mf->noint ? 1 : 0;
  const int32_t L = ms->regressor_count + 1 - noint;
  pass->ctx = ctx;
  pass->work = work;
  pass->b = ms->params;
  pass->scales = ms->data_scaled ? ms->data_scales : nullptr;
  pass->L = L;
  pass->key_offset = mdl_pass_layout(ms).key - noint;
  pass->alt_count = work->alt_capacity;
  pass->fit_statistics = mo->eval_mode != 0;
  pass->predict = model->writes_predictions && mo->predict;
  pass->prediction_file = pass->predict ? run->prediction_file : nullptr;
  pass->accumulate_outer = mo->accumulate_outer != 0;
  pass->n = 0;
  pass->chosen = -1;
  pass->x = work->rows;
  pass->utilities = work->utilities;
  pass->draw_block = 0;
  pass->draw_blocks = 0;
  pass->loglik = 0.0;
  pass->completed = 0;
  const int32_t key_count = model->key_count > 0 ? model->key_count : (mf->nchoice_layout ? 1 : 2);
  const int32_t response_tested = model->test_response ? 1 : 0;
  const bool rank = mf->rank != 0;
  const int32_t J = pass->alt_count;

  RowSource src{};
  src.stride = ms->row_stride;
  src.x_offset = noint;
  src.copies = ms->set_rows;
  if (mf->rows_in_memory) {
    // The block's first row starts one double past the pointer.
    src.memory = ms->design_rows + 1;
    src.rows = ms->row_count;
  } else {
    src.buffer = ms->design_rows;
    // A count that is no count (missing, negative, absurd) reads nothing,
    // which fails the pass as a group without usable rows.
    const double count = ms->group_obs;
    src.rows = count >= 0.0 && count < 9e15 ? static_cast<int64_t>(count) : 0;
    src.nchoice = mf->nchoice_layout ? ms->alt_count : 0;
    src.io.data_set = run->data;
    src.io.operation = kIoReadNext;
    src.io.flags = kIoCountObservations;
    src.reader = run->reader;
    host_ds_pass_start(run->data, 66);
  }
  const bool copy = !src.memory || model->copy_rows;
  if (pass->prediction_file) host_file_rewind(pass->prediction_file, 0);

  // The open set lives in locals and goes to pass when it closes.
  double* const utilities = work->utilities;
  const double** const xs = work->rows;
  const int32_t key_offset = pass->key_offset;
  const bool own_utility = model->utility != nullptr;
  const int32_t tested_count = model->tested_count;
  int64_t ordinal = -1;
  int64_t set_block = 0;
  bool run_open = false;
  double run_key = 0.0;
  pass->draw_block = 0;
  pass->draw_blocks = 0;
  // A pass with fit statistics counts the sets whose chosen alternative
  // comes out certain, which the separation check reads.
  const bool count_certain = pass->fit_statistics && (model->mask & kLikValue) != 0;
  double certain = 0.0;
  auto close = [&](int32_t n, int32_t chosen) {
    pass->n = n;
    pass->chosen = chosen;
    pass->draw_block = set_block;
    const double before = pass->loglik;
    const int32_t rc = model->close_set(pass, model->data);
    if (count_certain && chosen >= 0 && pass->loglik - before > kCertainLog) certain += 1.0;
    return rc;
  };
  int32_t failed = 0;
  int32_t n = 0;
  int32_t chosen = -1;
  bool opened = false;
  double previous_key = 0.0;
  // One floating-point bracket for the whole pass; the kernels inside take none.
  const NumFpBracket bracket;
  for (int64_t i = 0; i < src.rows; ++i) {
    const double* row;
    if (src.memory) {
      row = src.memory + i * src.stride;
    } else {
      if (!read_row(src, i)) {
        failed = 1;
        break;
      }
      row = src.buffer;
    }
    const double* x = row + src.x_offset;
    if (!nan_free(x + key_offset, key_count)) continue;
    // A NaN in x makes x'b NaN, so x itself is looked at only then.
    double v = own_utility ? 0.0 : plain_utility(pass, x);
    if ((own_utility || v != v) && !nan_free(x, L)) continue;
    if (tested_count > 0 && !nan_free(x + model->tested_offset, tested_count)) continue;
    const double key = x[key_offset];
    // The response is not looked at for the runs of decision makers.
    if (!run_open || key != run_key) {
      ++ordinal;
      run_key = key;
      run_open = true;
    }
    if (response_tested && x[L] != x[L]) continue;
    if (opened && key != previous_key) {
      failed = close(n, chosen);
      if (failed) break;
      n = 0;
      chosen = -1;
    }
    if (n == 0) set_block = ordinal;
    if (n >= J) {
      // The second data pass rejects such sets; nothing is written past J rows.
      if (pass->predict) {
        host_msg_issue(msg::set_too_many_rows);
        host_step_end(kStepServiceFailed, 0);
      }
      failed = 1;
      break;
    }
    if (copy) {
      double* slot = src.copies + static_cast<int64_t>(n) * src.stride;
      std::memcpy(slot, row, static_cast<size_t>(src.stride) * sizeof(double));
      x = slot + src.x_offset;
    }
    if (own_utility) v = model->utility(pass, x, model->data);
    if (is_chosen(x[L], rank)) chosen = n;
    utilities[n] = v;
    xs[n] = x;
    ++n;
    previous_key = key;
    opened = true;
  }
  if (!failed) failed = opened ? close(n, chosen) : 1;
  pass->draw_blocks = ordinal + 1;
  pass->completed = failed ? 0 : 1;
  if (count_certain) ctx->fit->certain_sets = certain;
  return close_books(ctx, model, pass, failed);
}
