// One heteroscedastic extreme value evaluation on the choice-set frame: per
// set with a chosen row its probability (and derivatives), per row of every
// set in the prediction pass a record formed by making that row the chosen
// one. The rows' alternatives and scales are looked up once per set.
#include <cmath>
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "lik/lik_eval.h"
#include "lik/lik_frame.h"
#include "lik/lik_hev.h"
#include "lik/lik_hev_set.h"
#include "model/mdl_passes.h"
#include "num/num_blas.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"

namespace {

// The response a prediction gives the rows that are not being predicted
// (a not-chosen value), and the one it gives the row being predicted.
constexpr double kNotChosen = 0.0;
constexpr double kNotChosenRank = 9.0;
constexpr double kChosen = 1.0;

// The adaptive integrator's request as every integral of the model uses it.
constexpr double kIntegralEps = 0.0001;
constexpr double kIntegralStart = 0.001;
constexpr double kIntegralStep = 0.3;
constexpr int32_t kIntegralPasses = 10;
constexpr int32_t kIntegralNodeMap = 2;  // x = a + u over (a, inf)

struct HevPassData {
  HevSetContext set;
  HevWork* work;
  const double* b;
  const int32_t* alternatives;
  int32_t alt_count;
  int32_t L;
  int32_t n;            // parameters of the gradient, 0 for the log-likelihood
  int32_t alt_slot;     // where a row's alternative value sits relative to x
  bool rank;
  bool failed_stray;
  HevRuleCheck* check;  // the rule's check of lik_hev_rule_check, else NULL
};

const ModelSpec* current_spec(const ProcContext* ctx) {
  const ModelChainEntry* e = ctx->run ? ctx->run->model_cur : nullptr;
  if (!e || !e->specs || e->spec_index < 0 || e->spec_index >= e->spec_count) return nullptr;
  return &e->specs[e->spec_index];
}

// trunc(v) as an int32, saturating.
int32_t saturate(double v) {
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

// The scale parameter of a row's alternative, kHevUnitScale or kHevStray.
int32_t row_param(const HevPassData* d, const double* x) {
  const double v = x[d->alt_slot];
  if (v != v) return kHevStray;
  const int32_t code = saturate(v);
  int32_t lo = 0, hi = d->alt_count;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (d->alternatives[mid] < code) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= d->alt_count || d->alternatives[lo] != code) return kHevStray;
  return d->work->alt_param[lo];
}

// A row among the "other" rows of a probability: a finite response that
// truncates to 0, or under RANK to anything but 1.
bool other_row(double y, bool rank) { return std::isfinite(y) && !mdl_row_chosen(y, rank); }

// Looks the set's rows up: each row's scale parameter and scale.
void look_up_rows(HevPassData* d, const LikPass* pass) {
  HevWork* w = d->work;
  for (int32_t j = 0; j < pass->n; ++j) {
    const int32_t m = row_param(d, pass->x[j]);
    w->row_param[j] = m;
    w->row_scale[j] = m >= 0 ? d->b[d->L + m] : 1.0;
  }
}

// Makes row i with utility v the chosen row of the set context.
void prepare(HevPassData* d, const LikPass* pass, int32_t i, double v) {
  HevWork* w = d->work;
  HevSetContext& c = d->set;
  const int32_t mi = w->row_param[i];
  c.stray = mi == kHevStray;
  c.chosen_param = mi >= 0 ? mi : kHevUnitScale;
  c.chosen_utility = v;
  c.chosen_x = pass->x[i];
  c.a = lik_hev_inverse_scale(w->row_scale[i], c.has_unit_scales != 0, &c.own_rate);
  int32_t count = 0;
  const int32_t L = d->L;
  for (int32_t j = 0; j < pass->n; ++j) {
    if (!other_row(pass->x[j][L], d->rank)) continue;
    if (w->row_param[j] == kHevStray) c.stray = 1;
    w->other_v[count] = pass->utilities[j];
    w->other_s[count] = w->row_scale[j];
    w->other_m[count] = w->row_param[j];
    w->other_x[count] = pass->x[j];
    ++count;
  }
  c.other_count = count;
}

int32_t set_probability(HevPassData* d, double* p) {
  d->set.raise_first = 1;
  return lik_hev_set_prob(&d->set, p);
}

// The set's records: every row r made the chosen row (response 1, the
// chosen row's or, without one, every row's response set to the
// not-chosen value), always with the adaptive integrator.
void write_predictions(HevPassData* d, LikPass* pass) {
  const int32_t L = d->L;
  const double not_chosen = d->rank ? kNotChosenRank : kNotChosen;
  // Prediction passes copy the set's rows, so they may be rewritten.
  auto response = [&](int32_t j) -> double& { return const_cast<double*>(pass->x[j])[L]; };
  const int32_t chosen = pass->chosen;
  double chosen_y = 0.0;
  if (chosen >= 0) {
    chosen_y = response(chosen);
    response(chosen) = not_chosen;
  } else {
    for (int32_t j = 0; j < pass->n; ++j) response(j) = not_chosen;
  }
  const int32_t method = d->set.method;
  d->set.method = kHevAdaptive;
  for (int32_t r = 0; r < pass->n; ++r) {
    const double v = num_ddot(pass->x[r], d->b, L);
    const double y = response(r);
    response(r) = kChosen;
    prepare(d, pass, r, v);
    double p = 0.0;
    const bool ok = set_probability(d, &p) == 0 && p > 0.0;
    response(r) = y;
    lik_write_prediction(pass, ok ? p : num_missing(), ok ? v : num_missing());
  }
  d->set.method = method;
  if (chosen >= 0) response(chosen) = chosen_y;
}

int32_t loglik_close(LikPass* pass, void* data) {
  auto* d = static_cast<HevPassData*>(data);
  look_up_rows(d, pass);
  if (pass->chosen >= 0) {
    prepare(d, pass, pass->chosen, pass->utilities[pass->chosen]);
    double p = 0.0;
    // A NaN fails like an underflow: it must not reach the logarithm.
    if (set_probability(d, &p) != 0 || !(p >= kNumDblMin)) return 1;
    pass->loglik += std::log(p);
  }
  if (pass->predict) write_predictions(d, pass);
  return 0;
}

// The rule's probabilities of every row of the set made the chosen one,
// summed; the rows are rewritten as the prediction records rewrite them.
int32_t check_close(LikPass* pass, void* data) {
  auto* d = static_cast<HevPassData*>(data);
  if (pass->chosen < 0) return 0;
  look_up_rows(d, pass);
  const int32_t L = d->L;
  const double not_chosen = d->rank ? kNotChosenRank : kNotChosen;
  auto response = [&](int32_t j) -> double& { return const_cast<double*>(pass->x[j])[L]; };
  const int32_t chosen = pass->chosen;
  const double chosen_y = response(chosen);
  response(chosen) = not_chosen;
  double sum = 0.0;
  int32_t rc = 0;
  for (int32_t r = 0; r < pass->n && rc == 0; ++r) {
    const double y = response(r);
    response(r) = kChosen;
    prepare(d, pass, r, pass->utilities[r]);
    double p = 0.0;
    rc = set_probability(d, &p);
    sum += p;
    response(r) = y;
  }
  response(chosen) = chosen_y;
  if (rc != 0) return 1;
  HevRuleCheck* check = d->check;
  ++check->sets;
  const double miss = std::fabs(sum - 1.0);
  if (miss > check->tolerance) ++check->missed;
  if (check->sets == 1 || miss > std::fabs(check->worst_sum - 1.0)) check->worst_sum = sum;
  return 0;
}

int32_t gradient_close(LikPass* pass, void* data) {
  auto* d = static_cast<HevPassData*>(data);
  // A set without a chosen row adds nothing to the log-likelihood.
  if (pass->chosen < 0) return 0;
  look_up_rows(d, pass);
  prepare(d, pass, pass->chosen, pass->utilities[pass->chosen]);
  HevSetContext& c = d->set;
  const int32_t n = d->n;
  double* sums = d->work->sums;
  double p = 0.0;
  if (c.method != kHevAdaptive) {
    if (lik_hev_laguerre_all(&c, n, &p, sums) != 0) return 1;
  } else {
    // The set's integrals walk the same nodes: each node's values are
    // formed once for all of them.
    c.memo = &d->work->memo;
    const int32_t rc = lik_hev_adaptive_all(&c, n, &p, sums);
    c.memo = nullptr;
    if (rc != 0) return 1;
  }
  if (!(p >= kNumDblMin)) return 1;
  pass->loglik += std::log(p);
  ModelState* ms = pass->ctx->mstate;
  double* g = ms->outer_products + static_cast<int64_t>(n) * (n + 1) / 2;
  for (int32_t k = 0; k < n; ++k) g[k] = sums[k] / p;
  num_daxpy_into(ms->gradient, ms->gradient, g, n, 1.0);
  if (pass->accumulate_outer) num_packed_add_vvt(g, n, 1.0, ms->outer_products);
  return 0;
}

}  // namespace

namespace {

int32_t evaluate(ProcContext* ctx, uint32_t mask, HevRuleCheck* check) {
  ModelState* ms = ctx->mstate;
  ModelOptions* mo = ctx->mopts;
  const ModelFlags* mf = ctx->mflags;
  const bool value = (mask & kLikValue) != 0;
  const bool gradient = (mask & kLikGradient) != 0;
  if (value) mo->objective = num_missing();
  if ((mask & kLikHessian) != 0) return 1;
  if (!value && !gradient && !check) return 0;

  const int32_t noint = mf->noint ? 1 : 0;
  const int32_t L = ms->regressor_count + 1 - noint;
  const int32_t n = gradient ? lik_problem_n(ctx) : 0;
  if (gradient) {
    // The problem holds the coefficients and one parameter per free scale.
    if (n - L != ms->scale_count || n < L) return 1;
  }

  const ModelSpec* spec = current_spec(ctx);
  const int32_t unit_count = spec ? spec->unit_scale_count : 0;
  HevPassData d{};
  d.work = lik_hev_work(ctx, n > 0 ? n : 1);
  d.b = ms->params;
  d.alternatives = ms->alternatives;
  d.alt_count = ms->alt_count;
  d.L = L;
  d.n = n;
  d.rank = mf->rank != 0;
  d.check = check;
  d.alt_slot = (mf->nchoice_layout ? 0 : mdl_pass_layout(ms).alternative) - noint;
  lik_hev_scale_layout(ms->alternatives, ms->alt_count, unit_count > 0 ? spec->unit_scale_alts : nullptr,
                       unit_count, d.work->alt_param);

  HevSetContext& c = d.set;
  c.has_unit_scales = unit_count > 0 ? 1 : 0;
  c.method = ms->integration_method;
  c.n_coef = L;
  c.node_count = ms->node_count;
  c.nodes = ms->deriv_nodes;
  c.weights = ms->laguerre_weights;
  c.data_scales = ms->data_scaled ? ms->data_scales : nullptr;
  if (c.method != kHevAdaptive && c.node_count > 0) {
    lik_hev_log_nodes(ctx, d.work, c.nodes, c.node_count);
    c.log_nodes = d.work->log_nodes;
  }
  if (c.method != kHevAdaptive) {
    lik_hev_node_work(ctx, d.work, c.node_count);
    c.block_f = d.work->block_f;
    c.block_d = d.work->block_d;
    c.block_g = d.work->block_g;
    c.block_ok = d.work->block_ok;
    c.coef_diff = d.work->coef_diff;
    c.block_sf = d.work->block_sf;
    c.block_t = d.work->block_t;
    c.block_w = d.work->block_w;
    c.block_gu = d.work->block_gu;
  }
  c.other_v = d.work->other_v;
  c.other_s = d.work->other_s;
  c.other_m = d.work->other_m;
  c.other_x = d.work->other_x;
  c.node_f = d.work->node_f;
  c.node_d = d.work->node_d;
  c.node_z = d.work->node_z;

  const bool predict = value && !gradient && mo->predict != 0;
  IntegratorRequest request{};
  if (ms->integration_method == kHevAdaptive || predict) {
    request.eps = kIntegralEps;
    request.lower = 0.0;
    request.failed = 0;
    request.strict_boundary = 1;
    request.start = kIntegralStart;
    request.step = kIntegralStep;
    request.max_passes = kIntegralPasses;
    request.node_map = kIntegralNodeMap;
    request.stop_rule = 0;
    request.user_data = &c;
    request.node_limit = 0;
    c.request = &request;
  }

  LikModel model{};
  model.close_set = check ? check_close : gradient ? gradient_close : loglik_close;
  model.data = &d;
  model.test_response = gradient || !predict ? 1 : 0;
  model.writes_predictions = gradient || check ? 0 : 1;
  model.copy_rows = predict || check ? 1 : 0;
  model.work_n = n;
  model.mask = mask;
  LikPass pass{};
  return lik_frame_run(ctx, &model, &pass);
}

}  // namespace

int32_t lik_hev_evaluate(ProcContext* ctx, uint32_t mask) { return evaluate(ctx, mask, nullptr); }

int32_t lik_hev_rule_check(ProcContext* ctx, HevRuleCheck* check) {
  check->sets = check->missed = 0;
  check->worst_sum = num_missing();
  if (ctx->mstate->integration_method == kHevAdaptive) return 1;
  return evaluate(ctx, 0, check);
}

double lik_hev_loglik(ProcContext* ctx) {
  return lik_hev_evaluate(ctx, kLikValue) == 0 ? ctx->mopts->objective : num_missing();
}

int32_t lik_hev_gradient(ProcContext* ctx) { return lik_hev_evaluate(ctx, kLikValue | kLikGradient); }
