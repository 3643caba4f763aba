// Reading the MODEL statement's option slots, the model's specification
// through the run state's cursors, and the per-model pool's allocations.
#include <cmath>

#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_memory.h"
#include "host/step_codes.h"
#include "model/mdl_setup.h"

// Turns the MODEL statement's option slots into numbers and lists, finds the current specification
// and hands out per-model memory. The slot readers test the record and the index themselves and
// give 0 for a slot that does not exist, so a caller cannot tell it from a slot holding 0. A
// failed allocation is recorded in ctx->status, which callers can test once after several
// requests.
double mdl_slot_number(const StmtRecord* model, int32_t slot) {
  if (!model || !model->slots || slot < 0 || slot >= model->slot_count) return 0.0;
  return model->slots[slot].value.number;
}

int32_t mdl_int_part(double v) {
  if (std::isnan(v)) return 0;
  // Both bounds are tested before the cast, which is undefined for a double outside int32. Inside
  // the range it truncates toward zero: 2.9 gives 2, -2.9 gives -2.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

int32_t mdl_slot_int(const StmtRecord* model, int32_t slot) { return mdl_int_part(mdl_slot_number(model, slot)); }

int32_t mdl_slot_list(const StmtRecord* model, int32_t slot, const double** values) {
  *values = nullptr;
  if (!model || !model->slots || slot < 0 || slot >= model->slot_count) return 0;
  const OptionSlot& s = model->slots[slot];
  if (s.kind != kOptionList || s.value.count <= 0 || !s.elements) return 0;
  *values = static_cast<const double*>(s.elements);
  return s.value.count;
}

const ModelSpec* mdl_spec(const ProcContext* ctx) {
  const ModelChainEntry* entry = ctx->run ? ctx->run->model_cur : nullptr;
  if (!entry || !entry->specs || entry->spec_index < 0 || entry->spec_index >= entry->spec_count) return nullptr;
  return &entry->specs[entry->spec_index];
}

void* mdl_alloc(ProcContext* ctx, int64_t bytes, int32_t flags) {
  if (bytes <= 0) return nullptr;
  void* block = rt_alloc(ctx->model_pool, bytes, flags);
  if (!block) {
    proc_no_memory(bytes);
    ctx->status = kStepNoMemory;
  }
  return block;
}
