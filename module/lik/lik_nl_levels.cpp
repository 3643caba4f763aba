// One level of the set held in set_rows: its branch probability and the
// gradient of its logarithm, for callers that take the levels one by one.
// The set opens and builds through the pass's own steps.
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "lik/lik_nl.h"
#include "lik/lik_nl_sets.h"
#include "model/nest_tree.h"
#include "num/num_kernels.h"

namespace {

// The held set opened (lik_nl_open's result, 1 when there is no layout or
// the set does not fit its room) and, with its chosen row found, built up
// to level top.
int32_t open_to_level(ProcContext* ctx, int32_t top, LikNlSet* s, int32_t* chosen) {
  ModelState* ms = ctx->mstate;
  LikNlLayout* lay = lik_nl_layout(ctx);
  const int32_t m = ms->set_row_count;
  if (!lay || m < 1 || m > lay->alt_count || !ms->set_rows) return 1;
  for (int32_t r = 0; r < m; ++r) lay->rows[r] = ms->set_rows + static_cast<int64_t>(r) * ms->set_row_stride;
  const int32_t found =
      lik_nl_open(lay, lay->rows, m, 0, ms->params, ms->data_scaled ? ms->data_scales : nullptr, s, chosen);
  if (found != 0) return found;
  return lik_nl_forward(s, top) != 0 ? 1 : 0;
}

}  // namespace

int32_t lik_nl_branch_prob(ProcContext* ctx, int32_t k) {
  const NestTree* tree = ctx->run ? ctx->run->nest_cur : nullptr;
  if (!tree || k < 1 || k > tree->level_count || tree->level_count <= 1) return 1;
  ctx->mstate->set_prob = num_missing();
  LikNlSet s{};
  int32_t chosen = -1;
  const int32_t rc = open_to_level(ctx, k, &s, &chosen);
  if (rc != 0) return rc;
  ctx->mstate->set_prob = lik_nl_level_prob(&s, chosen, k);
  return 0;
}

int32_t lik_nl_set_gradient(ProcContext* ctx) {
  ModelOptions* mo = ctx->mopts;
  mo->nl_branch_flag = 0;
  const int32_t lambda = mo->nl_level_work;
  const NestTree* tree = ctx->run ? ctx->run->nest_cur : nullptr;
  if (!tree || lambda < 1 || lambda > tree->level_count || tree->level_count < 2) return 1;
  const LikNlLayout* lay = lik_nl_layout(ctx);
  if (!lay) return 1;
  double* g = ctx->mstate->set_gradient;
  std::memset(g, 0, static_cast<size_t>(lay->n) * sizeof(double));
  LikNlSet s{};
  int32_t chosen = -1;
  const int32_t rc = open_to_level(ctx, lambda, &s, &chosen);
  if (rc != 0) return rc;
  if (lambda == 1 && s.lay->members[s.lay->row_nest[chosen]] <= 0) {
    mo->nl_branch_flag = 1;
    return 0;
  }
  return lik_nl_backward(&s, chosen, lambda, g);
}
