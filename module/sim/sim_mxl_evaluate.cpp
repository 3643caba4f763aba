// The mixed logit on the choice-set frame: its own utility (none: the frame
// must not form x'b), the error components in the usable-row test, and per
// closed set the draw block of its decision maker, the prediction records
// and the chosen row's probability with, when asked, its gradient.
#include <cmath>
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "lik/lik_eval.h"
#include "lik/lik_frame.h"
#include "model/mdl_passes.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"
#include "sim/sim_mxl.h"
#include "sim/sim_mxl_source.h"
#include "sim/sim_mxl_state.h"

namespace {

struct Pass {
  ProcContext* ctx;
  MdlDrawLayout layout;
  MxlState* w;
  MxlSource source;
  MxlSet set;
  bool value;
  bool gradient;
  bool rank;
  double* q;  // the set's gradient, behind the packed outer products
};

bool is_finite(double v) { return std::isfinite(v); }

// The frame forms no x'b for the mixed logit: two parameters per random
// column do not line up with x.
double no_utility(const LikPass*, const double*, void*) { return 0.0; }

// One record per row of the set, each row evaluated as the chosen one with
// the set's chosen row (if any) taken as not chosen.
void write_predictions(Pass* d, LikPass* pass, bool draws_ok) {
  const int32_t n = pass->n;
  if (!draws_ok) {
    for (int32_t i = 0; i < n; ++i) lik_write_prediction(pass, num_missing(), num_missing());
    return;
  }
  sim_mxl_set_linpred(&d->set, d->w->linpred);
  for (int32_t i = 0; i < n; ++i) {
    sim_mxl_row_flags(&d->set, pass->L, d->rank);
    if (pass->chosen >= 0) {
      d->w->chosen[pass->chosen] = 0;
      d->w->coefdiff[pass->chosen] = 1;
    }
    d->w->chosen[i] = 1;
    d->w->coefdiff[i] = 0;
    double p = 0.0;
    if (sim_mxl_set_prob(&d->set, i, &p, nullptr) != 0) {
      lik_write_prediction(pass, num_missing(), num_missing());
      continue;
    }
    const double lp = d->w->linpred[i];
    lik_write_prediction(pass, p, lp == lp ? lp : num_missing());
  }
}

int32_t close_set(LikPass* pass, void* data) {
  Pass* d = static_cast<Pass*>(data);
  if (pass->n < 1) return 1;
  if (pass->chosen < 0 && !pass->predict) return 0;
  d->set.x = pass->x;
  d->set.rows = pass->n;
  const double* block = sim_mxl_source_block(&d->source, pass->draw_block);
  if (block == nullptr) return 1;
  const bool draws_ok = sim_mxl_set_draws(&d->set, block) == 0;
  if (pass->predict) write_predictions(d, pass, draws_ok);
  if (pass->chosen < 0) return 0;
  if (!draws_ok) {
    // The evaluation fails here: which set, for the message that may follow.
    d->w->overflow_set = pass->x[0][pass->key_offset];
    d->w->overflowed = 1;
    return 1;
  }
  sim_mxl_row_flags(&d->set, pass->L, d->rank);
  double p = 0.0;
  if (sim_mxl_set_prob(&d->set, pass->chosen, &p, d->gradient ? d->q : nullptr) != 0) return 1;
  // A probability that is not finite fails the evaluation: passing the set
  // over would raise the log-likelihood.
  if (!is_finite(p) || p <= 0.0) return 1;
  ModelState* ms = d->ctx->mstate;
  if (d->value) {
    d->ctx->fit->choice_sets += 1.0;
    if (pass->fit_statistics) ms->null_loglik -= std::log(static_cast<double>(pass->n));
    if (p < kNumDblMin) return 1;
    pass->loglik += std::log(p);
  }
  if (d->gradient) {
    const int32_t n = d->set.n;
    num_axpy(ms->gradient, d->q, n, 1.0);
    if (pass->accumulate_outer) num_packed_add_vvt(d->q, n, 1.0, ms->outer_products);
  }
  return 0;
}

}  // namespace

bool sim_mxl_open(ProcContext* ctx, MdlDrawLayout* layout, MxlSet* set) {
  ModelState* ms = ctx->mstate;
  mdl_draws_layout(ctx, layout);
  const MdlDrawLayout& l = *layout;
  if (l.draw_count < 1 || (l.coef_count > 0 && l.coef_kind == nullptr)) return false;
  if (l.draw_kind == DRAWS_HALTON && l.halton_bases == nullptr && mdl_draws_halton_dims(&l) > 0) return false;
  *set = MxlSet{};
  set->layout = layout;
  set->scales = ms->data_scaled ? ms->data_scales : nullptr;
  set->ec_offset = mdl_pass_layout(ms).ec - 1;
  set->w = sim_mxl_state(ctx, layout);
  if (!sim_mxl_positions(&ms->param_table, layout, set->w)) return false;
  set->n = set->w->params;
  return true;
}

void sim_mxl_row_flags(const MxlSet* set, int32_t response, bool rank) {
  for (int32_t j = 0; j < set->rows; ++j) {
    const double y = set->x[j][response];
    // A missing response (prediction pass only) is not chosen and keeps
    // its coefficient differences.
    const bool known = y == y;
    set->w->chosen[j] = known && sim_mxl_chosen(y, rank);
    set->w->coefdiff[j] = !known || sim_mxl_coefdiff(y, rank);
  }
}

int32_t sim_mxl_evaluate(ProcContext* ctx, uint32_t mask) {
  ModelState* ms = ctx->mstate;
  ModelOptions* mo = ctx->mopts;
  Pass d{};
  d.ctx = ctx;
  d.value = (mask & kLikValue) != 0;
  d.gradient = (mask & kLikGradient) != 0;
  d.rank = ctx->mflags->rank != 0;
  if (d.value) mo->objective = num_missing();
  const MdlDrawLayout& l = d.layout;
  const int32_t n = lik_problem_n(ctx);
  if (!sim_mxl_open(ctx, &d.layout, &d.set)) return 1;
  d.w = d.set.w;
  d.w->overflowed = 0;
  if (!sim_mxl_load_params(&l, ms->params, n, d.w)) return 1;
  sim_mxl_source_start(ctx, &d.layout, d.w->block, &d.source);

  const bool predict = d.value && !d.gradient && mo->predict != 0;
  if (d.gradient) d.q = ms->outer_products + static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2;
  if (d.value) ctx->fit->choice_sets = 0.0;

  LikModel model{};
  model.close_set = close_set;
  model.utility = no_utility;
  model.data = &d;
  model.test_response = predict ? 0 : 1;
  model.writes_predictions = predict ? 1 : 0;
  model.work_n = n;
  model.tested_offset = d.set.ec_offset;
  model.tested_count = l.normal_ecs + l.uniform_ecs;
  model.mask = mask;
  model.null_term = 1;
  LikPass pass{};
  const int32_t failed = lik_frame_run(ctx, &model, &pass);
  if (!pass.completed) return 1;
  if (l.draw_kind == DRAWS_PSEUDO && d.source.storage == DRAWS_ON_THE_FLY)
    ms->random_state = sim_mxl_source_seed_after(&d.source, pass.draw_blocks);
  return failed;
}

double sim_mxl_loglik(ProcContext* ctx) {
  sim_mxl_evaluate(ctx, kLikValue);
  return ctx->mopts->objective;
}

int32_t sim_mxl_gradient(ProcContext* ctx) { return sim_mxl_evaluate(ctx, kLikGradient); }
