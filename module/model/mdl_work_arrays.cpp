// The per-model work arrays sized by the model's dimensions. All sizes are
// computed in 64 bits before anything is allocated, so a model refused by
// the 2^31-byte rule leaves nothing behind.
#include <algorithm>
#include <cstring>

#include "abi/host_types.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "model/mdl_nl_setup.h"
#include "model/mdl_setup.h"
#include "model/mdl_sizing.h"
#include "model/nest_tree.h"

namespace {

// Allocates a model's numeric work arrays and name buffers from the per-model pool and hangs them
// on the ModelState, the run state and the context. The dimensions, K and the response, choice and
// alternative counts must be settled beforehand, since the sizes follow from them. Failed requests
// are mostly not handled one by one: mdl_alloc leaves its code in ctx->status, the work goes on,
// and that status is returned at the end. It must therefore be 0 on entry for a 0 result to mean
// success.
template <typename T>
T* take(ProcContext* ctx, int64_t count, int32_t flags = kHostAllocWork) {
  return static_cast<T*>(mdl_alloc(ctx, count * static_cast<int64_t>(sizeof(T)), flags));
}

}  // namespace

int32_t mdl_work_arrays(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const ModelSpec* spec = mdl_spec(ctx);
  const int32_t type = ctx->mopts->model_type;
  const int32_t ec = spec->normal_ec_count + spec->uniform_ec_count;
  const MdlWorkSizes sizes = mdl_work_sizes(ms->design_dim, ms->xpx_dim, ms->param_count, ec);
  const int32_t code = mdl_work_sizes_check(sizes, ctx->run->by_var_count);
  if (code != 0) {
    ctx->status = code;
    return code;
  }
  const int64_t w = std::max(ms->design_dim, ms->xpx_dim);
  const int64_t k = ms->param_count;
  const int64_t ext = ms->xpx_dim;
  const int64_t j = ms->alt_count;
  const NestTree* tree = ctx->run->nest_cur;

  ms->pass_work = take<double>(ctx, std::max(w + 2, int64_t{ms->row_stride} + 1));
  // One block serves two arrays: the packed triangle, then W + 1 doubles at xpx_start. With W = 4
  // the triangle takes elements 0 to 9 and xpx_start begins at 10. Only the first W doubles of
  // xpx_start are cleared here.
  if (double* block = take<double>(ctx, sizes.crossproduct_block)) {
    ms->xpx = block;
    ms->xpx_start = block + w * (w + 1) / 2;
    std::memset(ms->xpx_start, 0, static_cast<size_t>(w) * 8);
  }
  // Three runs of K doubles in one block: with K = 4, params starts at element 0 and gradient at
  // 8, so the two share one allocation.
  if (double* params = take<double>(ctx, 3 * k)) {
    ms->params = params;
    ms->gradient = params + 2 * k;
  }
  ms->covariance = take<double>(ctx, k * (k + 1) / 2);
  ms->xpx_swept = take<double>(ctx, sizes.xpx_swept);
  ms->outer_products = take<double>(ctx, sizes.outer_products);
  ms->cp_vector = take<double>(ctx, sizes.cp_vector);
  int32_t levels = std::max(ms->response_count, ms->choice_cols);
  if (type == MODEL_NL && tree) levels = std::max(levels, tree->level_count);
  ms->profile_cells = take<int32_t>(ctx, levels);
  ms->param_status_work = take<int32_t>(ctx, k);
  if (type == MODEL_NL) {
    if (mdl_nl_arrays(ctx) != 0) return ctx->status;
  }
  if (type == MODEL_MXL) {
    // With no random effects and no error components the count is 0, and halton_bases becomes NULL
    // without a failure.
    const int64_t drawn = int64_t{spec->normal_count} + spec->uniform_count + spec->lognormal_count + ec;
    ms->halton_bases = take<int32_t>(ctx, drawn);
  }
  ms->start_std_errors = take<double>(ctx, w);
  ms->corrected_ss = take<double>(ctx, w);
  ms->uncorrected_ss = take<double>(ctx, w);
  ms->choice_freq = take<double>(ctx, (type == MODEL_NL && tree) ? tree->alt_count : j);
  ctx->run->column_descs = take<double>(ctx, ms->design_dim);

  ms->column_names = take<TextBuffer>(ctx, ext + 1, kHostAllocZeroed);
  ms->param_names_aligned = take<TextBuffer>(ctx, ext + 1, kHostAllocZeroed);
  ms->param_names = take<char>(ctx, k * kParamNameEntry, kHostAllocZeroed);
  ms->response_names = take<TextBuffer>(ctx, ms->response_count, kHostAllocZeroed);
  ms->choice_var_names = take<TextBuffer>(ctx, ctx->mflags->nchoice_layout ? 1 : ms->choice_cols, kHostAllocZeroed);
  ms->xpx_status = take<char>(ctx, ext + 1);
  ctx->work_vector = take<double>(ctx, sizes.work_vector);
  ms->max_format_width = 0;
  return ctx->status;
}
