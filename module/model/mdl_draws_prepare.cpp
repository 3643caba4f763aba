// The draws' preparation at the end of the second pass: the Halton bases,
// where the draws are kept, the stored draws themselves and the probit
// simulator's switches. Sizes are exact 64-bit byte counts: a realistic fit
// (300000 rows, 1000 draws, 10 dimensions) needs 2.4e10 bytes, far past
// what a 32-bit count can hold.
#include <cmath>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_dsio.h"
#include "host/step_codes.h"
#include "model/mdl_draws.h"
#include "model/mdl_run.h"

namespace {

// A draws-file record is written and read with a 32-bit length.
constexpr int64_t kDrawRecordMaxBytes = 2147483647;
// Rows beyond this cannot be counted exactly in a double.
constexpr double kRowsExact = 9007199254740992.0;

// a * b, or -1 when either is negative or the product passes int64.
int64_t checked_product(int64_t a, int64_t b) {
  int64_t p = 0;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &p)) return -1;
  return p;
}

// Opens the draws utility file into the run state, closing one a previous
// model left behind. 0, or the failing host status (printed).
int32_t open_draws_file(RunState* run) {
  if (run->draws_file != nullptr) {
    const int32_t rc = host_file_close(run->draws_file, 0);
    run->draws_file = nullptr;
    if (rc < 0) {
      host_status_print(nullptr, rc);
      return rc;
    }
  }
  DsOpenDesc desc;
  rt_utility_open_desc(&desc);
  const int32_t rc = host_utility_open(&run->draws_file, &desc);
  if (rc < 0) {
    run->draws_file = nullptr;
    host_status_print(nullptr, rc);
    return rc;
  }
  return 0;
}

// The bases the model's Halton draws use. 0, 108, or 1016 when the primes
// find no memory.
int32_t prepare_bases(ProcContext* ctx, const MdlDrawLayout* layout) {
  const int32_t dims = mdl_draws_halton_dims(layout);
  if (dims < 1) return 0;
  int32_t* bases =
      ctx->mopts->model_type == MODEL_MNP ? ctx->mstate->ghk_state->halton_bases : ctx->mstate->halton_bases;
  if (dims > kDrawMaxHaltonDims || bases == nullptr) return kStepDataError;
  return mdl_draws_make_bases(dims, bases);
}

// The rows the storage decision counted (at least 1).
int64_t rows_of(const ModelState* ms) {
  const int64_t n = ms->group_obs >= 1 && ms->group_obs < kRowsExact ? static_cast<int64_t>(ms->group_obs) : 1;
  return n;
}

// Runs of rows usable for the draws with one ID value: the blocks the
// stored draws will hold (at least 1).
int64_t decision_makers(const ProcContext* ctx) {
  MdlDrawRows rows;
  mdl_draws_rows(ctx, &rows);
  int64_t runs = 0;
  bool open = false;
  double id = 0.0;
  for (int64_t i = 0; i < rows.count; ++i) {
    const double* row = rows.first + i * rows.stride;
    if (!mdl_draws_row_usable(&rows, row)) continue;
    const double row_id = rows.id_pos >= 0 ? row[rows.id_pos] : 0.0;
    if (open && row_id == id) continue;
    ++runs;
    open = true;
    id = row_id;
  }
  return runs > 0 ? runs : 1;
}

int32_t fail(ProcContext* ctx) {
  ctx->status = kStepDataError;
  return 1;
}

}  // namespace

MdlDrawPlan mdl_draws_plan(int32_t rows_in_memory, int64_t k, int64_t draw_count, double rows_read, int32_t kb) {
  const MdlDrawPlan on_the_fly{DRAWS_ON_THE_FLY, 0};
  if (!rows_in_memory) return on_the_fly;
  const int64_t block = checked_product(checked_product(8, k), draw_count);
  // Nothing to keep: a vector without entries.
  if (block <= 0) return on_the_fly;
  const int64_t half = kb / 2;
  int64_t need = -1;
  if (rows_read >= 0 && rows_read < kRowsExact) need = checked_product(block, static_cast<int64_t>(rows_read));
  if (need >= 0 && need <= kHostAllocMaxBytes && need / 1024 < half) return {DRAWS_IN_MEMORY, need};
  if (block <= kHostAllocMaxBytes && block <= kDrawRecordMaxBytes && block / 1024 <= half) return {DRAWS_IN_FILE, block};
  return on_the_fly;
}

int32_t mdl_draws_prepare(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  ModelOptions* mo = ctx->mopts;
  const bool probit = mo->model_type == MODEL_MNP;
  ms->draw_block_count = 0;
  ms->stored_draws = nullptr;
  if (probit && ms->ghk_state == nullptr) return fail(ctx);
  MdlDrawLayout layout;
  mdl_draws_layout(ctx, &layout);
  if (mo->draw_kind == DRAWS_HALTON) {
    if (const int32_t rc = prepare_bases(ctx, &layout); rc != 0) {
      ctx->status = rc;
      return 1;
    }
  }

  int32_t kb = 0;
  const double wanted = 8.0 * layout.width * layout.draw_count * ms->group_obs;
  host_mem_available(&kb, 0, wanted);
  const MdlDrawPlan plan =
      mdl_draws_plan(ctx->mflags->rows_in_memory, layout.width, layout.draw_count, ms->group_obs, kb);
  mo->draw_storage = plan.storage;
  int64_t bytes = plan.bytes;
  // The decision goes by rows, but the array holds one block per decision
  // maker: a fraction of the rows when sets have several alternatives.
  if (plan.storage == DRAWS_IN_MEMORY) bytes = decision_makers(ctx) * (plan.bytes / rows_of(ms));
  if (plan.storage != DRAWS_ON_THE_FLY) {
    ms->stored_draws = static_cast<double*>(rt_alloc(ctx->model_pool, bytes, kHostAllocBlock));
    if (ms->stored_draws == nullptr) mo->draw_storage = DRAWS_ON_THE_FLY;
  }
  if (mo->draw_storage == DRAWS_IN_FILE && open_draws_file(ctx->run) != 0) return fail(ctx);
  if (mo->draw_storage != DRAWS_ON_THE_FLY) {
    const int32_t rc = probit ? mdl_draws_probit(ctx) : mdl_draws_mixed(ctx);
    if (rc != 0) return fail(ctx);
  }
  if (probit) {
    GhkState* ghk = ms->ghk_state;
    const bool stored = mo->draw_storage != DRAWS_ON_THE_FLY;
    ghk->draw_kind = stored ? 0 : mo->draw_kind;
    ghk->use_stored_uniforms = stored ? 1 : 0;
  }
  mdl_draws_dump(ctx);
  return 0;
}
