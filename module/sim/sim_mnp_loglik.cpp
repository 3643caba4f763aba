// The probit's one pass over the BY group (see sim_mnp.h): per closed set,
// the simulated probability of its chosen alternative, its log into the
// log-likelihood and, when asked, the gradient of that log; in the
// prediction pass one record per row of every set.
//
// Common random numbers: set k (its decision maker's draw block, counted
// over the rows usable without their response) uses block k of the draws in
// every pass, whichever storage holds them: the k-th block in memory, the
// k-th record of the draws file, or on the fly the generator state that
// making k blocks leaves. So every pass at any parameters sees the same
// uniforms, and a decision maker whose rows lack responses does not shift
// the later sets onto other blocks.
#include <cmath>
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "lik/lik_eval.h"
#include "lik/lik_frame.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"
#include "sim/sim_ghk.h"
#include "sim/sim_mnp.h"

namespace {

// The code column is known once the frame has laid out the pass.
constexpr int32_t kCodeUnset = -2;

struct MnpPass {
  ProcContext* ctx;
  bool value;
  bool gradient;
  int32_t J;
  int32_t code_column;  // relative to x: -1 (slot 0) under NCHOICE=
  int32_t n;            // parameters
  int32_t width;        // uniforms per replication, J - 2
  int32_t R;
  int32_t storage;      // DrawStorage
  int32_t kind;         // DrawKind
  int64_t blocks;       // stored blocks
  const double* memory; // DRAWS_IN_MEMORY: all blocks
  HostFile* file;       // DRAWS_IN_FILE
  double* buffer;       // its one-block buffer
  int64_t next_record;  // the next record the file gives
  int32_t record_bytes;
  double* gs;           // the set's gradient
  double singular;
  double choice_sets;
};

double or_missing(double v) { return v != v ? num_missing() : v; }

// The simulator at block k: its uniforms, or the generator state that
// starts them. False when the block cannot be had.
bool use_block(MnpPass* e, int64_t k) {
  GhkState* g = e->ctx->mstate->ghk_state;
  if (e->width < 1) return true;
  if (e->storage == DRAWS_ON_THE_FLY) {
    const ModelState* ms = e->ctx->mstate;
    g->gen_state = sim_mnp_block_state(e->kind, ms->seed, ms->halton_start, e->R, e->width, k);
    return true;
  }
  if (k < 0 || k >= e->blocks) return false;
  if (e->storage == DRAWS_IN_MEMORY) {
    g->stored_uniforms = const_cast<double*>(e->memory) + k * e->R * e->width;
    return true;
  }
  // The file is read forward; sets come in block order, so the blocks of
  // decision makers without a set are read past.
  if (k < e->next_record - 1) return false;
  while (e->next_record <= k) {
    const int32_t rc = host_file_read(e->file, e->buffer, e->record_bytes);
    // A fit on the draws read so far would pass for a fit on all of them.
    if (rc != 0) {
      host_status_print(nullptr, rc);
      host_step_end(kStepServiceFailed, 0);
      return false;
    }
    ++e->next_record;
  }
  g->stored_uniforms = e->buffer;
  return true;
}

int32_t close_set(LikPass* pass, void* data) {
  auto* e = static_cast<MnpPass*>(data);
  ProcContext* ctx = e->ctx;
  GhkState* g = ctx->mstate->ghk_state;
  int32_t n = pass->n;
  if (n < 1) return 1;
  const double** rows = pass->x;
  if (e->code_column == kCodeUnset) e->code_column = ctx->mflags->nchoice_layout ? -1 : pass->key_offset + 1;
  const bool has_chosen = pass->chosen >= 0;
  // Fits have a chosen row in every set; a derivative without one is not
  // the derivative of anything.
  if (e->gradient && !has_chosen) return 1;
  if (!has_chosen && !pass->predict) return 0;
  if (!use_block(e, pass->draw_block)) return 1;
  const double start = g->gen_state;

  if (pass->predict) {
    g->want_gradient = 0;
    for (int32_t j = 0; j < n; ++j) {
      g->gen_state = start;
      g->keep_state = j == n - 1 && !has_chosen ? 1 : 0;
      double p = num_missing();
      const int32_t pos = sim_mnp_alt_position(ctx->mstate->alternatives, e->J, rows[j][e->code_column]);
      if (pos >= 0 && sim_mnp_set_setup(ctx, rows, n, e->code_column, pos) == 0 && sim_ghk_prob(g) == 0)
        p = g->probability;
      lik_write_prediction(pass, p, or_missing(pass->utilities[j]));
    }
  }
  if (!has_chosen) return 0;

  int32_t chosen = pass->chosen;
  if (pass->predict) {
    // The log-likelihood of the prediction pass is the fit's: its sets hold
    // the rows that have a response. The row pointers are the frame's
    // scratch for this set, so they are narrowed in place.
    int32_t kept = 0;
    for (int32_t j = 0; j < n; ++j) {
      const double y = rows[j][pass->L];
      if (y != y) continue;
      if (j == pass->chosen) chosen = kept;
      rows[kept++] = rows[j];
    }
    n = kept;
  }
  g->gen_state = start;
  g->keep_state = 1;
  const int32_t c = sim_mnp_alt_position(ctx->mstate->alternatives, e->J, rows[chosen][e->code_column]);
  if (c < 0) return 1;
  if (e->gradient) {
    if (sim_mnp_set_gradient(ctx, rows, n, e->code_column, c, e->value ? e->singular : 0.0, e->gs) != 0) return 1;
    ModelState* ms = ctx->mstate;
    num_axpy(ms->gradient, e->gs, e->n, 1.0);
    if (pass->accumulate_outer) num_packed_add_vvt(e->gs, e->n, 1.0, ms->outer_products);
  } else {
    g->want_gradient = 0;
    if (sim_mnp_set_setup(ctx, rows, n, e->code_column, c) != 0 || sim_ghk_prob(g) != 0) return 1;
  }
  if (e->value) {
    double p = g->probability;
    p = p < kNumSqrtDblMin ? kNumSqrtDblMin : (p > 1.0 ? 1.0 : p);
    e->choice_sets += 1.0;
    if (pass->fit_statistics) ctx->mstate->null_loglik -= std::log(static_cast<double>(n));
    pass->loglik += std::log(p);
  }
  return 0;
}

}  // namespace

int32_t sim_mnp_evaluate(ProcContext* ctx, uint32_t mask) {
  ModelState* ms = ctx->mstate;
  ModelOptions* mo = ctx->mopts;
  const bool value = (mask & kLikValue) != 0;
  const bool gradient = (mask & kLikGradient) != 0;
  if (value) mo->objective = num_missing();
  // The probit has no analytic Hessian.
  if ((mask & kLikHessian) != 0 || ms->ghk_state == nullptr || ms->std_corr == nullptr) return 1;
  if (!value && !gradient) return 0;

  MnpPass e{};
  e.ctx = ctx;
  e.value = value;
  e.gradient = gradient;
  e.J = ms->alt_count;
  e.code_column = kCodeUnset;
  e.n = ms->n_coef + ms->n_std + ms->n_corr;
  e.width = e.J - 2;
  e.R = ms->n_draws;
  e.storage = mo->draw_storage;
  e.kind = mo->draw_kind;
  e.blocks = ms->draw_block_count;
  e.singular = mo->singular;
  GhkState* g = ms->ghk_state;
  if (e.width >= 1 && e.storage != DRAWS_ON_THE_FLY) {
    const int64_t bytes = int64_t{8} * e.R * e.width;
    if (ms->stored_draws == nullptr || bytes > INT32_MAX) return 1;
    if (e.storage == DRAWS_IN_MEMORY) {
      e.memory = static_cast<const double*>(ms->stored_draws);
    } else {
      e.file = ctx->run->draws_file;
      if (e.file == nullptr) return 1;
      e.buffer = static_cast<double*>(ms->stored_draws);
      e.record_bytes = static_cast<int32_t>(bytes);
      host_file_rewind(e.file, 0);
    }
  }
  g->want_gradient = gradient ? 1 : 0;
  sim_mnp_std_corr(ctx);
  if (gradient) {
    // The problem's parameters are the probit's.
    if (lik_problem_n(ctx) != e.n) return 1;
    e.gs = ms->outer_products + static_cast<size_t>(e.n) * static_cast<size_t>(e.n + 1) / 2;
  }

  LikModel model{};
  model.close_set = close_set;
  model.data = &e;
  model.test_response = gradient || !mo->predict ? 1 : 0;
  // Records come from the pass that forms the log-likelihood alone.
  model.writes_predictions = value && !gradient ? 1 : 0;
  model.work_n = e.n;
  model.mask = mask;
  model.null_term = 1;
  LikPass pass{};
  const int32_t failed = lik_frame_run(ctx, &model, &pass);
  if (!pass.completed) return 1;
  if (e.storage == DRAWS_ON_THE_FLY && e.kind == DRAWS_PSEUDO) {
    // As storing the blocks leaves it.
    ms->random_state = static_cast<int32_t>(sim_mnp_block_state(e.kind, ms->seed, 0.0, e.R, e.width, pass.draw_blocks));
  }
  if (value) ctx->fit->choice_sets = e.choice_sets;
  return failed;
}

double sim_mnp_loglik(ProcContext* ctx) {
  sim_mnp_evaluate(ctx, kLikValue);
  return ctx->mopts->objective;
}
