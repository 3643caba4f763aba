// Random searches around the bridge's current point: for a starting point
// under RANDINIT= and for a restart point under ADDRANDOM=. Both draw from
// the model's seed, so two searches of one model see the same uniforms.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_model_types.h"
#include "est/est_setup_values.h"
#include "num/num_random.h"

namespace {

// Searches within +-range of the current point for a point whose objective
// beats the one the bridge holds; else keeps the best point tried.
int32_t random_search(ProcContext* ctx, double range) {
  ModelState* ms = ctx->mstate;
  NloResults* results = ctx->run->bridge->results;
  NloIterationState* it = results->eval_state;
  NloPoint* point = results->point;
  const NloConstraintState* cs = results->bound_state;
  const bool bounded = cs != nullptr && cs->bounds_present != 0;
  const int32_t n = ms->problem_n;
  const int32_t listed = est_model_type(ms->eval_model_type).random_tries;
  const int32_t tries = listed > 0 ? listed : kEstRandomTries;
  double* x = it->current_point;
  double* centre = ctx->work_vector;
  std::memcpy(centre, x, sizeof(double) * static_cast<size_t>(n));
  const double reference = point->objective;
  double best = DBL_MAX;
  bool found = false;
  int32_t seed = ms->seed;

  for (int32_t i = 1; i <= tries; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      const double step = 2 * range * num_uniform(&seed) - range;
      const double y = centre[j] + step;
      x[j] = bounded ? est_into_bounds(y, cs->lower[j], cs->upper[j], std::fabs(step)) : y;
    }
    const int32_t rc = est_eval_loglik(ctx);
    if (rc != 0) continue;
    const double f = -ctx->mopts->objective;
    point->objective = f;
    if (!found || f < best) {
      std::memcpy(it->best_point, x, sizeof(double) * static_cast<size_t>(n));
      best = f;
    }
    found = true;
    if (f < reference) {
      ms->random_state = seed;
      return 0;
    }
  }
  std::memcpy(x, it->best_point, sizeof(double) * static_cast<size_t>(n));
  point->objective = best;
  ms->random_state = seed;
  return found ? 0 : 1;
}

}  // namespace

int32_t est_random_start(ProcContext* ctx) { return random_search(ctx, ctx->mstate->randinit_range); }

int32_t est_random_restart(ProcContext* ctx) { return random_search(ctx, ctx->mstate->addrandom_range); }
