// The per-set routines over the rows held in ModelState.set_rows: the
// chosen row's simulated probability and the gradient of its log, with the
// draws stored or made from the caller's generator state. They share the
// kernel of the evaluation, so a set gives the same bits either way.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "lik/lik_frame.h"
#include "num/num_kernels.h"
#include "sim/sim_mxl.h"
#include "sim/sim_mxl_state.h"

namespace {

struct SetCall {
  MdlDrawLayout layout;
  MxlSet set;
  int32_t c;
};

// The set's rows, flags and chosen index from set_rows; false when the
// chosen row is not one of them or the layout cannot be evaluated.
bool prepare(ProcContext* ctx, SetCall* call, int32_t rows, const double* chosen_row, int32_t ec_offset) {
  ModelState* ms = ctx->mstate;
  mdl_draws_layout(ctx, &call->layout);
  if (call->layout.draw_count < 1 || rows < 1) return false;
  MxlState* w = sim_mxl_state(ctx, &call->layout);
  if (rows > w->alts) return false;
  const int32_t stride = ms->row_stride;
  const int32_t x0 = ctx->mflags->noint ? 1 : 0;
  const int64_t at = chosen_row - ms->set_rows;
  if (at < 0 || at % stride != 0 || at / stride >= rows) return false;
  call->c = static_cast<int32_t>(at / stride);
  LikWork* work = lik_work(ctx, 1);
  const bool rank = ctx->mflags->rank != 0;
  for (int32_t j = 0; j < rows; ++j) {
    const double* x = ms->set_rows + int64_t{j} * stride + x0;
    work->rows[j] = x;
    const double y = x[ms->regressor_count];
    w->chosen[j] = y == y && sim_mxl_chosen(y, rank);
    w->coefdiff[j] = y != y || sim_mxl_coefdiff(y, rank);
  }
  w->chosen[call->c] = 1;
  w->coefdiff[call->c] = 0;
  call->set.layout = &call->layout;
  call->set.scales = ms->data_scaled ? ms->data_scales : nullptr;
  call->set.x = work->rows;
  call->set.rows = rows;
  call->set.ec_offset = ec_offset;
  call->set.n = sim_mxl_param_count(&call->layout);
  call->set.w = w;
  return sim_mxl_load_params(&call->layout, ms->params, call->set.n, w);
}

// The set's block: the stored one, or one made from gen.
const double* block_of(ProcContext* ctx, SetCall* call, const double* draws, MdlDrawGen* gen, bool* made) {
  *made = false;
  if (ctx->mopts->draw_storage != DRAWS_ON_THE_FLY) return draws;
  *made = true;
  if (mdl_draws_layout_block(&call->layout, gen, call->set.w->block) != 0) return nullptr;
  return call->set.w->block;
}

int32_t probability(ProcContext* ctx, int32_t rows, int32_t commit, MdlDrawGen* state, bool halton,
                    const double* chosen_row, const double* draws, int32_t ec_offset) {
  SetCall call{};
  if (!prepare(ctx, &call, rows, chosen_row, ec_offset)) return 1;
  MdlDrawGen gen = *state;
  call.layout.draw_kind = halton ? DRAWS_HALTON : DRAWS_PSEUDO;
  bool made = false;
  const double* block = block_of(ctx, &call, draws, &gen, &made);
  if (block == nullptr) {
    if (commit && halton) *state = gen;
    return 1;
  }
  ModelState* ms = ctx->mstate;
  double p = 0.0;
  int32_t rc = sim_mxl_set_draws(&call.set, block);
  if (rc == 0) rc = sim_mxl_set_prob(&call.set, call.c, &p, nullptr);
  if (rc == 0) {
    ms->set_prob = p;
    sim_mxl_set_linpred(&call.set, call.set.w->linpred);
  }
  // The pseudo-random state moves on only with a probability formed.
  if (commit && (halton || (rc == 0 && p == p))) *state = gen;
  return rc;
}

int32_t gradient(ProcContext* ctx, int32_t rows, int32_t n, MdlDrawGen* state, bool halton, const double* chosen_row,
                 const double* draws, double* q, int32_t ec_offset) {
  SetCall call{};
  if (!prepare(ctx, &call, rows, chosen_row, ec_offset) || n != call.set.n) return 1;
  call.layout.draw_kind = halton ? DRAWS_HALTON : DRAWS_PSEUDO;
  bool made = false;
  const double* block = block_of(ctx, &call, draws, state, &made);
  if (block == nullptr) return 1;
  double p = 0.0;
  if (sim_mxl_set_draws(&call.set, block) != 0) return 1;
  if (sim_mxl_set_prob(&call.set, call.c, &p, q) != 0 || p != p) return 1;
  return 0;
}

}  // namespace

int32_t sim_mxl_prob_pseudo(ProcContext* ctx, int32_t rows, int32_t commit, int32_t* seed, const double* chosen_row,
                            double*, const double* draws, int32_t ec_offset) {
  MdlDrawGen gen{*seed, 0.0};
  const int32_t rc = probability(ctx, rows, commit, &gen, false, chosen_row, draws, ec_offset);
  *seed = gen.seed;
  return rc;
}

int32_t sim_mxl_prob_halton(ProcContext* ctx, int32_t rows, int32_t commit, double* index, const double* chosen_row,
                            double*, const double* draws, int32_t ec_offset) {
  MdlDrawGen gen{0, *index};
  const int32_t rc = probability(ctx, rows, commit, &gen, true, chosen_row, draws, ec_offset);
  *index = gen.index;
  return rc;
}

int32_t sim_mxl_grad_pseudo(ProcContext* ctx, int32_t rows, int32_t n, const double* chosen_row, double*,
                            const double* draws, double* q, int32_t* seed, int32_t ec_offset) {
  MdlDrawGen gen{*seed, 0.0};
  const int32_t rc = gradient(ctx, rows, n, &gen, false, chosen_row, draws, q, ec_offset);
  *seed = gen.seed;
  return rc;
}

int32_t sim_mxl_grad_halton(ProcContext* ctx, int32_t rows, int32_t n, const double* chosen_row, double*,
                            const double* draws, double* q, double* index, int32_t ec_offset) {
  MdlDrawGen gen{0, *index};
  const int32_t rc = gradient(ctx, rows, n, &gen, true, chosen_row, draws, q, ec_offset);
  *index = gen.index;
  return rc;
}
