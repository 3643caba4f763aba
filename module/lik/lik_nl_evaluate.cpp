// The nested-logit pass over the BY group (see lik_nl.h): the frame groups
// the rows; each closed set is built upward once, then gives its levels'
// probabilities to the log-likelihood, one record per row to the
// prediction file (that row as the chosen one) and its gradient over all
// levels. Rows stay where the frame has them: the prediction records take
// each row as the chosen one without rewriting response values.
#include <cmath>
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "lik/lik_eval.h"
#include "lik/lik_frame.h"
#include "lik/lik_nl.h"
#include "lik/lik_nl_sets.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"

namespace {

struct NlPass {
  LikNlLayout* lay;
  uint32_t mask;
  int32_t n;
  double* set_gradient;   // behind the packed outer products
  int32_t x_offset;       // slot of x[0]
};

double no_utility(const LikPass*, const double*, void*) { return 0.0; }

// ln P of the set with row chosen as the chosen one into *ll: false when a
// level's probability cannot be formed or is not above 0.
bool set_loglik(const LikNlSet* s, int32_t chosen, LikPass* pass, double* ll) {
  double sum = 0.0;
  for (int32_t k = 1; k <= s->lay->L; ++k) {
    const double p = lik_nl_level_prob(s, chosen, k);
    if (!std::isfinite(p) || p <= 0.0) return false;
    if (k == 1 && pass->fit_statistics) pass->ctx->mstate->null_loglik -= std::log(static_cast<double>(s->m));
    if (p < kNumDblMin) return false;
    sum += std::log(p);
  }
  *ll = sum;
  return true;
}

void write_predictions(const LikNlSet* s, const LikPass* pass, bool built) {
  for (int32_t i = 0; i < s->m; ++i) {
    double p = built && !lik_nl_repeat_up_to(s, i) ? 1.0 : num_missing();
    for (int32_t k = 1; k <= s->lay->L && std::isfinite(p); ++k) {
      const double level = lik_nl_level_prob(s, i, k);
      p = std::isfinite(level) ? p * level : num_missing();
    }
    lik_write_prediction(pass, p, num_missing());
  }
}

int32_t close_set(LikPass* pass, void* data) {
  NlPass* np = static_cast<NlPass*>(data);
  if (pass->n < 1) return 1;
  LikNlSet s{};
  int32_t chosen = -1;
  const int32_t found = lik_nl_open(np->lay, pass->x, pass->n, np->x_offset, pass->b, pass->scales, &s, &chosen);
  if (found == kLikNlRepeat) return 1;
  const bool has_chosen = found == 0;
  if (!has_chosen && !pass->predict) return 0;
  const bool built = lik_nl_forward(&s, np->lay->L) == 0;
  if (has_chosen) {
    if (!built) return 1;
    if (np->mask & kLikValue) {
      double ll = 0.0;
      if (!set_loglik(&s, chosen, pass, &ll)) return 1;
      pass->loglik += ll;
      pass->ctx->fit->choice_sets += 1.0;
    }
    if (np->mask & kLikGradient) {
      double* g = np->set_gradient;
      std::memset(g, 0, static_cast<size_t>(np->n) * sizeof(double));
      if (lik_nl_backward(&s, chosen, 0, g) != 0) return 1;
      ModelState* ms = pass->ctx->mstate;
      num_axpy(ms->gradient, g, np->n, 1.0);
      if (pass->accumulate_outer) num_packed_add_vvt(g, np->n, 1.0, ms->outer_products);
    }
  }
  if (pass->predict) write_predictions(&s, pass, built);
  return 0;
}

}  // namespace

int32_t lik_nl_evaluate(ProcContext* ctx, uint32_t mask) {
  ModelState* ms = ctx->mstate;
  ModelOptions* mo = ctx->mopts;
  const bool value = (mask & kLikValue) != 0;
  const bool gradient = (mask & kLikGradient) != 0;
  if (value) mo->objective = num_missing();
  LikNlLayout* lay = lik_nl_layout(ctx);
  if (!lay || (mask & kLikHessian)) return 1;
  const int32_t n = lay->n;
  NlPass np{};
  np.lay = lay;
  np.mask = mask;
  np.n = n;
  np.x_offset = ctx->mflags->noint ? 1 : 0;
  if (gradient) np.set_gradient = ms->outer_products + static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2;
  if (value) ctx->fit->choice_sets = 0.0;
  LikModel model{};
  model.close_set = close_set;
  model.utility = no_utility;
  model.data = &np;
  // One usable-row test for the log-likelihood, the gradient and the
  // records: rows to predict take part only in a pass that forms no
  // derivative.
  model.test_response = gradient || mo->predict == 0 ? 1 : 0;
  model.writes_predictions = value ? 1 : 0;
  model.key_count = 1 + (lay->key_kind > 1 ? lay->key_kind : 1);
  model.work_n = 1;
  model.alt_count = lay->alt_count;
  model.mask = mask;
  model.null_term = 1;
  LikPass pass{};
  ms->set_row_stride = ms->row_stride;
  return lik_frame_run(ctx, &model, &pass);
}

double lik_nl_loglik(ProcContext* ctx) {
  lik_nl_evaluate(ctx, kLikValue);
  return ctx->mopts->objective;
}

int32_t lik_nl_gradient(ProcContext* ctx) { return lik_nl_evaluate(ctx, kLikGradient); }
