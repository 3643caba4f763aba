// The draws of the current model: its draw layout and rows taken from the
// model records, the generator state every evaluation starts from, and the
// stored draws of a mixed logit or probit model. The simulated likelihoods
// regenerate a block with mdl_draws_block from the same state, so stored
// and regenerated draws are one computation.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_vectors.h"
#include "model/mdl_passes.h"
#include "model/mdl_draws.h"

namespace {

int32_t count_kind(const ModelState* ms, int32_t kind) {
  int32_t n = 0;
  if (ms->draw_codes == nullptr) return 0;
  for (int32_t c = 0; c < ms->regressor_count; ++c) n += ms->draw_codes[c] == kind ? 1 : 0;
  return n;
}

// The stored draws of either model type, into ModelState.stored_draws or through
// it into the draws file. 0 or 1.
int32_t store_draws(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  if (!ctx->mflags->rows_in_memory || ms->design_rows == nullptr) return 1;
  MdlDrawLayout layout;
  mdl_draws_layout(ctx, &layout);
  MdlDrawRows rows;
  mdl_draws_rows(ctx, &rows);
  const MdlDrawSink sink{static_cast<double*>(ms->stored_draws),
                         ctx->mopts->draw_storage == DRAWS_IN_FILE ? ctx->run->draws_file : nullptr};
  if (sink.out == nullptr || (ctx->mopts->draw_storage == DRAWS_IN_FILE && sink.file == nullptr)) return 1;
  if (sink.file != nullptr) host_file_rewind(sink.file, 0);
  MdlDrawGen gen = mdl_draws_start(ctx);
  int64_t blocks = 0;
  const int32_t rc = mdl_draws_store(&layout, &rows, &gen, &sink, &blocks);
  ms->draw_block_count = blocks;
  if (ctx->mopts->draw_kind == DRAWS_PSEUDO) ms->random_state = gen.seed;
  return rc;
}

// The model's specification, which holds the error-component counts.
const ModelSpec* model_spec(const ProcContext* ctx) {
  const ModelChainEntry* entry = ctx->run != nullptr ? ctx->run->model_cur : nullptr;
  return entry != nullptr ? entry->specs : nullptr;
}

}  // namespace

void mdl_draws_layout(const ProcContext* ctx, MdlDrawLayout* layout) {
  const ModelState* ms = ctx->mstate;
  *layout = MdlDrawLayout{};
  layout->draw_kind = ctx->mopts->draw_kind;
  layout->draw_count = ms->n_draws;
  if (ctx->mopts->model_type == MODEL_MNP) {
    // The simulator's dimension is J - 1; it draws one uniform fewer.
    layout->probit = 1;
    if (ms->ghk_state == nullptr) return;
    layout->width = ms->ghk_state->dim - 1;
    layout->halton_bases = ms->ghk_state->halton_bases;
    return;
  }
  layout->coef_count = ms->draw_codes != nullptr ? ms->regressor_count : 0;
  layout->coef_kind = ms->draw_codes;
  layout->normal_coefs = count_kind(ms, COEF_NORMAL);
  layout->uniform_coefs = count_kind(ms, COEF_UNIFORM);
  layout->lognormal_coefs = count_kind(ms, COEF_LOGNORMAL);
  const ModelSpec* spec = model_spec(ctx);
  layout->normal_ecs = spec != nullptr ? spec->normal_ec_count : 0;
  layout->uniform_ecs = spec != nullptr ? spec->uniform_ec_count : 0;
  layout->width = ms->regressor_count + layout->normal_ecs + layout->uniform_ecs;
  layout->halton_bases = ms->halton_bases;
}

void mdl_draws_rows(const ProcContext* ctx, MdlDrawRows* rows) {
  const ModelState* ms = ctx->mstate;
  const int32_t p = ms->regressor_count;
  *rows = MdlDrawRows{};
  rows->first = ms->design_rows + 1;
  rows->count = static_cast<int64_t>(ms->group_obs);
  rows->stride = ms->row_stride;
  rows->design_first = 1;
  rows->design_count = p;
  const PassLayout l = mdl_pass_layout(ms);
  rows->id_pos = l.id;
  rows->choice_pos = ctx->mflags->nchoice_layout || ms->choice_cols < 1 ? -1 : l.choice;
  const ModelSpec* spec = model_spec(ctx);
  if (ctx->mopts->model_type != MODEL_MNP && spec != nullptr) {
    rows->ec_count = spec->normal_ec_count + spec->uniform_ec_count;
    rows->ec_first = ms->row_stride - rows->ec_count;
  }
}

MdlDrawGen mdl_draws_start(const ProcContext* ctx) {
  return MdlDrawGen{ctx->mstate->seed, static_cast<double>(ctx->mstate->halton_start)};
}

int32_t mdl_draws_block(const ProcContext* ctx, MdlDrawGen* state, double* out) {
  MdlDrawLayout layout;
  mdl_draws_layout(ctx, &layout);
  return mdl_draws_layout_block(&layout, state, out);
}

int32_t mdl_draws_halton(ProcContext* ctx, double* index, double* out) {
  MdlDrawLayout layout;
  mdl_draws_layout(ctx, &layout);
  layout.draw_kind = DRAWS_HALTON;
  MdlDrawGen gen{0, *index};
  const int32_t rc = mdl_draws_layout_block(&layout, &gen, out);
  *index = gen.index;
  return rc;
}

int32_t mdl_draws_mixed(ProcContext* ctx) { return store_draws(ctx); }

int32_t mdl_draws_probit(ProcContext* ctx) { return store_draws(ctx); }
