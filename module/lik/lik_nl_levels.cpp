// One level of the set held in set_rows: its branch probability and the
// gradient of its logarithm, for callers that take the levels one by one.
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "lik/lik_frame.h"
#include "lik/lik_nl.h"
#include "lik/lik_nl_sets.h"
#include "model/nest_tree.h"
#include "num/num_kernels.h"

namespace {

// The set in set_rows as the per-set steps see it: false when there is no
// layout or the set does not fit its room.
bool held_set(ProcContext* ctx, LikNlSet* s) {
  ModelState* ms = ctx->mstate;
  LikNlLayout* lay = lik_nl_layout(ctx);
  if (!lay) return false;
  const int32_t m = ms->set_row_count;
  if (m < 1 || m > lay->alt_count || !ms->set_rows) return false;
  for (int32_t r = 0; r < m; ++r) lay->rows[r] = ms->set_rows + static_cast<int64_t>(r) * ms->set_row_stride;
  *s = LikNlSet{lay, lay->rows, m, ms->params, ms->data_scaled ? ms->data_scales : nullptr};
  return true;
}

}  // namespace

int32_t lik_nl_branch_prob(ProcContext* ctx, int32_t k) {
  LikNlSet s{};
  const NestTree* tree = ctx->run ? ctx->run->nest_cur : nullptr;
  if (!tree || k < 1 || k > tree->level_count || tree->level_count <= 1) return 1;
  ctx->mstate->set_prob = num_missing();
  if (!held_set(ctx, &s)) return 1;
  int32_t chosen = -1;
  const int32_t found = lik_nl_chosen(&s, &chosen);
  if (found != 0) return found;
  if (lik_nl_forward(&s, k) != 0) return 1;
  ctx->mstate->set_prob = lik_nl_level_prob(&s, chosen, k);
  return 0;
}

int32_t lik_nl_set_gradient(ProcContext* ctx) {
  ModelOptions* mo = ctx->mopts;
  mo->nl_branch_flag = 0;
  const int32_t lambda = mo->nl_level_work;
  const NestTree* tree = ctx->run ? ctx->run->nest_cur : nullptr;
  if (!tree || lambda < 1 || lambda > tree->level_count || tree->level_count < 2) return 1;
  LikNlSet s{};
  if (!held_set(ctx, &s)) return 1;
  double* g = ctx->mstate->set_gradient;
  std::memset(g, 0, static_cast<size_t>(s.lay->n) * sizeof(double));
  int32_t chosen = -1;
  const int32_t found = lik_nl_chosen(&s, &chosen);
  if (found != 0) return found;
  if (lik_nl_forward(&s, lambda) != 0) return 1;
  if (lambda == 1 && s.lay->members[s.lay->row_nest[chosen]] <= 0) {
    mo->nl_branch_flag = 1;
    return 0;
  }
  return lik_nl_backward(&s, chosen, lambda, g);
}
