// The mixed logit's scratch (see sim_mxl_state.h): O(R (K + E + J))
// doubles, made once per model run from the per-model pool.
#include "host/step_codes.h"
#include "msg_names.h"
#include "sim/sim_mxl_state.h"

#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"

namespace {

// At least one element, so that an empty array is still a block.
void* take(HostAllocator* pool, int64_t count, int64_t size) {
  return proc_pool_zeroed(pool, count > 0 ? count : 1, size);
}

}  // namespace

MxlState* sim_mxl_state(ProcContext* ctx, const MdlDrawLayout* layout) {
  ModelState* ms = ctx->mstate;
  const int32_t R = layout->draw_count;
  const int32_t width = layout->width;
  const int32_t alts = ms->alt_count > 0 ? ms->alt_count : 1;
  const int32_t K = layout->coef_count;
  MxlState* w = ms->mxl;
  // Strides follow R and the width, so the scratch is made for exactly those.
  if (w && w->draw_count == R && w->width == width && w->alts >= alts && w->coefs >= K) return w;
  HostAllocator* pool = ctx->model_pool;
  if (!w) w = static_cast<MxlState*>(take(pool, 1, sizeof(MxlState)));
  const int64_t by_draw = int64_t{width} * R;
  w->block = static_cast<double*>(take(pool, by_draw, sizeof(double)));
  w->lognormal = static_cast<double*>(take(pool, int64_t{K} * R, sizeof(double)));
  w->exps = static_cast<double*>(take(pool, int64_t{alts} * R, sizeof(double)));
  w->row_parts = static_cast<double*>(take(pool, int64_t{alts} * kMxlSumLanes, sizeof(double)));
  w->diffs = static_cast<double*>(take(pool, int64_t{alts} * width, sizeof(double)));
  w->row_weights = static_cast<double*>(take(pool, alts, sizeof(double)));
  w->constant = static_cast<double*>(take(pool, alts, sizeof(double)));
  w->location = static_cast<double*>(take(pool, K, sizeof(double)));
  w->spread = static_cast<double*>(take(pool, K, sizeof(double)));
  w->sigma = static_cast<double*>(take(pool, width - K, sizeof(double)));
  w->location_at = static_cast<int32_t*>(take(pool, K, sizeof(int32_t)));
  w->spread_at = static_cast<int32_t*>(take(pool, K, sizeof(int32_t)));
  w->sigma_at = static_cast<int32_t*>(take(pool, width - K, sizeof(int32_t)));
  w->mean_beta = static_cast<double*>(take(pool, K, sizeof(double)));
  w->linpred = static_cast<double*>(take(pool, alts, sizeof(double)));
  w->chosen = static_cast<uint8_t*>(take(pool, alts, 1));
  w->coefdiff = static_cast<uint8_t*>(take(pool, alts, 1));
  w->rows = static_cast<int32_t*>(take(pool, 2 * int64_t{alts}, sizeof(int32_t)));
  w->draw_count = R;
  w->width = width;
  w->alts = alts;
  w->coefs = K;
  ms->mxl = w;
  return w;
}
