// The per-set routines over the rows held in ModelState.set_rows: the
// chosen row's simulated probability and the gradient of its log, with the
// draws stored or made from the caller's generator state. They open the
// set and run the kernel through the evaluation's own steps, so a set
// gives the same bits either way.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "lik/lik_frame.h"
#include "num/num_kernels.h"
#include "sim/sim_mxl.h"
#include "sim/sim_mxl_state.h"

namespace {

// What a call asks of the held set.
struct HeldCall {
  int32_t rows;
  const double* chosen_row;
  const double* draws;  // the stored block
  int32_t ec_offset;
  bool halton;
  double* q;            // the gradient, or NULL for the probability
  int32_t n;            // the caller's parameter count (gradient)
};

// The held set's probability (and gradient into call.q) at the caller's
// generator state, which moves on when the draws are made on the fly: 0,
// or 1 when the set cannot be evaluated. *p is left 0 when no probability
// was formed.
int32_t run_held(ProcContext* ctx, const HeldCall& call, MdlDrawGen* gen, double* p) {
  ModelState* ms = ctx->mstate;
  MdlDrawLayout layout{};
  MxlSet set{};
  if (!sim_mxl_open(ctx, &layout, &set) || call.rows < 1 || call.rows > set.w->alts) return 1;
  if (call.q && call.n != set.n) return 1;
  set.ec_offset = call.ec_offset;
  const int32_t stride = ms->row_stride;
  const int64_t at = call.chosen_row - ms->set_rows;
  if (at < 0 || at % stride != 0 || at / stride >= call.rows) return 1;
  const int32_t c = static_cast<int32_t>(at / stride);
  LikWork* work = lik_work(ctx, 1);
  const int32_t x0 = ctx->mflags->noint ? 1 : 0;
  for (int32_t j = 0; j < call.rows; ++j) work->rows[j] = ms->set_rows + int64_t{j} * stride + x0;
  set.x = work->rows;
  set.rows = call.rows;
  sim_mxl_row_flags(&set, ms->regressor_count, ctx->mflags->rank != 0);
  set.w->chosen[c] = 1;
  set.w->coefdiff[c] = 0;
  if (!sim_mxl_load_params(&layout, ms->params, set.n, set.w)) return 1;
  layout.draw_kind = call.halton ? DRAWS_HALTON : DRAWS_PSEUDO;
  const double* block = call.draws;
  if (ctx->mopts->draw_storage == DRAWS_ON_THE_FLY) {
    if (mdl_draws_layout_block(&layout, gen, set.w->block) != 0) return 1;
    block = set.w->block;
  }
  if (sim_mxl_set_draws(&set, block) != 0) return 1;
  if (sim_mxl_set_prob(&set, c, p, call.q) != 0) return 1;
  if (!call.q) sim_mxl_set_linpred(&set, set.w->linpred);
  return 0;
}

// The probability into set_prob; the generator state moves on with commit
// for Halton, and for pseudo-random draws only with a probability formed.
int32_t probability(ProcContext* ctx, const HeldCall& call, int32_t commit, MdlDrawGen* state) {
  MdlDrawGen gen = *state;
  double p = 0.0;
  const int32_t rc = run_held(ctx, call, &gen, &p);
  if (rc == 0) ctx->mstate->set_prob = p;
  if (commit && (call.halton || (rc == 0 && p == p))) *state = gen;
  return rc;
}

int32_t gradient(ProcContext* ctx, const HeldCall& call, MdlDrawGen* state) {
  double p = 0.0;
  if (run_held(ctx, call, state, &p) != 0 || p != p) return 1;
  return 0;
}

}  // namespace

int32_t sim_mxl_prob_pseudo(ProcContext* ctx, int32_t rows, int32_t commit, int32_t* seed, const double* chosen_row,
                            double*, const double* draws, int32_t ec_offset) {
  MdlDrawGen gen{*seed, 0.0};
  const int32_t rc = probability(ctx, HeldCall{rows, chosen_row, draws, ec_offset, false, nullptr, 0}, commit, &gen);
  *seed = gen.seed;
  return rc;
}

int32_t sim_mxl_prob_halton(ProcContext* ctx, int32_t rows, int32_t commit, double* index, const double* chosen_row,
                            double*, const double* draws, int32_t ec_offset) {
  MdlDrawGen gen{0, *index};
  const int32_t rc = probability(ctx, HeldCall{rows, chosen_row, draws, ec_offset, true, nullptr, 0}, commit, &gen);
  *index = gen.index;
  return rc;
}

int32_t sim_mxl_grad_pseudo(ProcContext* ctx, int32_t rows, int32_t n, const double* chosen_row, double*,
                            const double* draws, double* q, int32_t* seed, int32_t ec_offset) {
  MdlDrawGen gen{*seed, 0.0};
  const int32_t rc = gradient(ctx, HeldCall{rows, chosen_row, draws, ec_offset, false, q, n}, &gen);
  *seed = gen.seed;
  return rc;
}

int32_t sim_mxl_grad_halton(ProcContext* ctx, int32_t rows, int32_t n, const double* chosen_row, double*,
                            const double* draws, double* q, double* index, int32_t ec_offset) {
  MdlDrawGen gen{0, *index};
  const int32_t rc = gradient(ctx, HeldCall{rows, chosen_row, draws, ec_offset, true, q, n}, &gen);
  *index = gen.index;
  return rc;
}
