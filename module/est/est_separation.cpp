// The separation check after a fit: when the fitted probability of the
// chosen alternative is numerically 1 in every choice set, or in some of
// them while estimates run away, the maximum-likelihood estimates may not
// exist, and the log says so, naming the estimates that run away. The
// estimates and the step's code stay as they are.
#include <cmath>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_model_types.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "model/mdl_name_list.h"
#include "msg_names.h"

namespace {

// An estimate runs away when its t value is below this while its effect is
// large: |estimate| times the spread of its column (or the estimate itself
// for a parameter without a design column) beyond kRunawayEffect, a
// utility difference that moves a probability to within e^-5 of 0 or 1.
constexpr double kRunawayT = 0.1;
constexpr double kRunawayEffect = 5.0;

// The spread of coefficient i's design column over the rows, or 0 when the
// type keeps no column statistics for it.
double column_spread(const ProcContext* ctx, int32_t i) {
  const ModelState* ms = ctx->mstate;
  const ModelKind& kind = est_model_type(ms->eval_model_type);
  if (kind.rank_check == 0 || i >= ms->n_coef || ms->corrected_ss == nullptr || ms->uncorrected_ss == nullptr)
    return 0.0;
  const int32_t slot = i + ctx->mflags->noint;
  const double rows = ms->uncorrected_ss[0];
  if (slot <= 0 || slot >= ms->design_dim || !(rows > 0.0)) return 0.0;
  const double v = ms->corrected_ss[slot] / rows;
  return v > 0.0 ? std::sqrt(v) : 0.0;
}

bool runs_away(const ProcContext* ctx, int32_t i) {
  const ModelState* ms = ctx->mstate;
  const double b = ms->params[i];
  const double se = ms->std_errors[i];
  if (!std::isfinite(b) || !std::isfinite(se) || !(se > 0.0) || std::fabs(b) >= kRunawayT * se) return false;
  const double spread = column_spread(ctx, i);
  const double effect = spread > 0.0 ? std::fabs(b) * spread : std::fabs(b);
  return effect > kRunawayEffect;
}

// The names of the estimates that run away, ", " between them, into text
// (room for n names); their count.
int32_t runaway_names(const ProcContext* ctx, char* text, int32_t& length) {
  const ModelState* ms = ctx->mstate;
  const int32_t n = ms->problem_n;
  int32_t count = 0;
  length = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!runs_away(ctx, i)) continue;
    mdl_name_list_add(ms, i, text, length);
    ++count;
  }
  return count;
}

}  // namespace

void est_separation_check(ProcContext* ctx) {
  const ModelState* ms = ctx->mstate;
  const FitStats* fit = ctx->fit;
  const double sets = fit->choice_sets;
  const double certain = fit->certain_sets;
  if (ms->params == nullptr || ms->std_errors == nullptr || ms->param_names == nullptr || !(sets > 0.0) ||
      !(certain > 0.0))
    return;
  const int32_t n = ms->problem_n;
  auto* text = static_cast<char*>(proc_alloc_or_end(ctx->by_pool, mdl_name_list_room(n), 0));
  int32_t length = 0;
  const int32_t count = runaway_names(ctx, text, length);
  if (certain >= sets) {
    if (count > 0)
      host_msg_issue(msg::separated_complete, length, text);
    else
      host_msg_issue(msg::separated_complete_unnamed);
  } else if (count > 0) {
    host_msg_issue(msg::separated_quasi, static_cast<int64_t>(certain), static_cast<int64_t>(sets), length, text);
  }
  rt_free(ctx->by_pool, text);
}
