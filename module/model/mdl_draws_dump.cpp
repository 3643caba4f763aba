// Test aid --dump=draws: where the draws went, their Halton bases, the
// number of blocks with the first and the last of them as stored (read back
// from the draws file when they went there), the generator state and the
// probit simulator's switches.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "model/mdl_draws.h"

namespace {

// Vectors and entries shown of a block; the rest is left out.
constexpr int32_t kShownVectors = 8;
constexpr int32_t kShownEntries = 16;

void print_ints(const char* label, const int32_t* v, int32_t n) {
  char line[512];
  int32_t at = host_snprintf(line, sizeof line, "draws: %s=", label);
  for (int32_t i = 0; i < n && i < 64 && at < static_cast<int32_t>(sizeof line) - 16; ++i) {
    at += host_snprintf(line + at, static_cast<int32_t>(sizeof line) - at, i ? " %d" : "%d", v[i]);
  }
  host_print_line("%s", line);
}

void print_block(const char* label, const MdlDrawLayout* layout, const double* block) {
  for (int32_t r = 0; r < layout->draw_count && r < kShownVectors; ++r) {
    char line[512];
    int32_t at = host_snprintf(line, sizeof line, "draws: %s[%d]=", label, r);
    for (int32_t k = 0; k < layout->width && k < kShownEntries; ++k) {
      at += host_snprintf(line + at, static_cast<int32_t>(sizeof line) - at, k ? " %.17g" : "%.17g",
                          block[int64_t{r} * layout->width + k]);
    }
    host_print_line("%s", line);
  }
}

// The first and the last stored block: from memory, or read back from the
// draws file into the one-block buffer (the file is left rewound).
void print_blocks(const ProcContext* ctx, const MdlDrawLayout* layout) {
  const ModelState* ms = ctx->mstate;
  const int64_t blocks = ms->draw_block_count;
  double* draws = static_cast<double*>(ms->stored_draws);
  if (blocks < 1 || draws == nullptr) return;
  const int64_t doubles = int64_t{layout->draw_count} * layout->width;
  if (ctx->mopts->draw_storage == DRAWS_IN_MEMORY) {
    print_block("first", layout, draws);
    print_block("last", layout, draws + (blocks - 1) * doubles);
    return;
  }
  HostFile* file = ctx->run->draws_file;
  host_file_rewind(file, 0);
  for (int64_t b = 0; b < blocks; ++b) {
    if (host_file_read(file, draws, static_cast<int32_t>(doubles * 8)) != 0) {
      host_print_line("draws: record %lld unreadable", static_cast<long long>(b + 1));
      break;
    }
    if (b == 0) print_block("first", layout, draws);
    if (b == blocks - 1) print_block("last", layout, draws);
  }
  host_file_rewind(file, 0);
}

}  // namespace

void mdl_draws_dump(const ProcContext* ctx) {
  if (host_dump_wanted("draws") == 0) return;
  const ModelState* ms = ctx->mstate;
  MdlDrawLayout layout;
  mdl_draws_layout(ctx, &layout);
  host_print_line("draws: storage=%d kind=%d width=%d draw_count=%d blocks=%lld rand_state=%d",
                  ctx->mopts->draw_storage, ctx->mopts->draw_kind, layout.width, layout.draw_count,
                  static_cast<long long>(ms->draw_block_count), ms->random_state);
  if (ctx->mopts->draw_kind == DRAWS_HALTON && layout.halton_bases != nullptr) {
    print_ints("bases", layout.halton_bases, mdl_draws_halton_dims(&layout));
  }
  print_blocks(ctx, &layout);
  if (ctx->mopts->model_type == MODEL_MNP) {
    host_print_line("draws: ghk draw_kind=%d use_stored_uniforms=%d", ms->ghk_state->draw_kind,
                    int32_t{ms->ghk_state->use_stored_uniforms});
  }
}
