// The draw source of a pass (see sim_mxl_source.h).
#include "sim/sim_mxl_source.h"

#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "host/step_codes.h"
#include "num/num_random.h"

namespace {

// Both factors must be below 2^32 so that the product fits in 64 bits before the remainder is
// taken.
uint32_t mul_mod(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a * b % kNumUniformModulus); }

// Squares the base once per bit of power and multiplies it in where the bit is set, so power 5
// (binary 101) takes base^1 times base^4. Power 0 gives 1, which leaves a seed multiplied by it
// where it was.
uint32_t pow_mod(uint64_t base, uint64_t power) {
  uint64_t result = 1;
  base %= kNumUniformModulus;
  while (power > 0) {
    if (power & 1) result = mul_mod(result, base);
    base = mul_mod(base, base);
    power >>= 1;
  }
  return static_cast<uint32_t>(result);
}

// Uniforms one draw vector takes: one per random column and error component.
int64_t uniforms_per_vector(const MdlDrawLayout* l) {
  return int64_t{l->normal_coefs} + l->uniform_coefs + l->lognormal_coefs + l->normal_ecs + l->uniform_ecs;
}

// Sets take their blocks in order, and a set's work hides the next
// block's way from memory.
constexpr int64_t kCacheLineDoubles = 8;

// One read hint per cache line of eight doubles. The hints change timing only, not results.
void prefetch_block(const double* at, int64_t doubles) {
  for (int64_t i = 0; i < doubles; i += kCacheLineDoubles) __builtin_prefetch(at + i, 0, 3);
}

}  // namespace

int32_t sim_mxl_seed_jump(int32_t seed, uint64_t power) {
  return static_cast<int32_t>(mul_mod(static_cast<uint32_t>(seed), pow_mod(kNumUniformMultiplier, power)));
}

void sim_mxl_source_start(ProcContext* ctx, const MdlDrawLayout* layout, double* buffer, MxlSource* src) {
  const ModelState* ms = ctx->mstate;
  *src = MxlSource{};
  src->layout = layout;
  src->storage = ctx->mopts->draw_storage;
  src->block_doubles = int64_t{layout->draw_count} * layout->width;
  src->blocks = ms->draw_block_count;
  src->buffer = buffer;
  src->start = mdl_draws_start(ctx);
  src->gen = src->start;
  // One block uses draw_count vectors of uniforms, so 100 draws over 3 random columns make this
  // the multiplier to the power 300, and one product with it passes a whole block.
  src->jump = pow_mod(kNumUniformMultiplier, static_cast<uint64_t>(layout->draw_count) * uniforms_per_vector(layout));
  if (src->storage == DRAWS_IN_MEMORY) {
    src->memory = static_cast<const double*>(ms->stored_draws);
  } else if (src->storage == DRAWS_IN_FILE) {
    src->file = ctx->run->draws_file;
    // File storage reads into the model's stored_draws and drops the caller's buffer. The rewind
    // matches next being 0.
    src->buffer = static_cast<double*>(ms->stored_draws);
    if (src->file) host_file_rewind(src->file, 0);
  }
}

const double* sim_mxl_source_block(MxlSource* src, int64_t k) {
  if (k < 0) return nullptr;
  if (src->storage == DRAWS_IN_MEMORY || src->storage == DRAWS_IN_FILE) {
    if (k >= src->blocks) return nullptr;
    if (src->storage == DRAWS_IN_MEMORY) {
      if (!src->memory) return nullptr;
      if (k + 1 < src->blocks) prefetch_block(src->memory + (k + 1) * src->block_doubles, src->block_doubles);
      return src->memory + k * src->block_doubles;
    }
    // The buffer holds block next - 1, and the file is only read forward. With next at 3, block 2
    // is returned again without a read, while block 1 gives NULL.
    if (!src->file || !src->buffer || k < src->next - 1) return nullptr;
    if (k == src->next - 1) return src->buffer;
    const int32_t bytes = static_cast<int32_t>(src->block_doubles * 8);
    while (src->next <= k) {
      const int32_t rc = host_file_read(src->file, src->buffer, bytes);
      // A fit on the draws read so far would pass for a fit on all of them.
      if (rc != 0) {
        host_status_print(nullptr, rc);
        host_step_end(kStepServiceFailed, 0);
        return nullptr;
      }
      ++src->next;
    }
    return src->buffer;
  }
  // On the fly: the state of block k, then the block itself.
  if (k == src->next - 1) return src->buffer;
  // A pseudo-random seed moves by one product per skipped block, so going from next 2 to block 5
  // takes three. An earlier block starts over from the saved start state.
  if (k != src->next) {
    if (src->layout->draw_kind == DRAWS_PSEUDO) {
      if (k < src->next) src->gen = src->start, src->next = 0;
      for (; src->next < k; ++src->next) src->gen.seed = static_cast<int32_t>(mul_mod(static_cast<uint32_t>(src->gen.seed), src->jump));
    } else {
      // A Halton index is computed directly in either direction: with 100 draws, block 3 begins at
      // start + 300.
      src->gen.index = src->start.index + static_cast<double>(src->layout->draw_count) * static_cast<double>(k);
    }
    src->next = k;
  }
  if (mdl_draws_layout_block(src->layout, &src->gen, src->buffer) != 0) return nullptr;
  // Pairs with gen, which the call above has moved on to the following block's state.
  src->next = k + 1;
  return src->buffer;
}

// Works from start rather than gen, so the result does not depend on which blocks were asked for.
int32_t sim_mxl_source_seed_after(const MxlSource* src, int64_t count) {
  return static_cast<int32_t>(mul_mod(static_cast<uint32_t>(src->start.seed), pow_mod(src->jump, static_cast<uint64_t>(count))));
}
