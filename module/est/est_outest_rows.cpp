// The OUTEST= rows of one fit: a PARMS row and, with COVOUT, one COV row
// per parameter, written by filling the cells the definition points at. A
// file of its own, so that tests of the run driver can link a fake.
#include <cstring>

#include "abi/missing.h"
#include "abi/parse_records.h"
#include "est/est.h"
#include "host/rt_array.h"
#include "host/rt_dsio.h"
#include "host/rt_text.h"
#include "model/model_records.h"
#include "proc/proc_context.h"

namespace {

constexpr int32_t kNameWidth = 32;
constexpr int32_t kSlotStatementLabel = 49;  // MODEL statement label

void set_text(TextBuffer& buffer, const char* text, int64_t length) {
  std::memset(buffer.chars, ' ', static_cast<size_t>(buffer.capacity));
  int64_t n = length < buffer.capacity ? length : buffer.capacity;
  if (n > 0 && text) std::memcpy(buffer.chars, text, static_cast<size_t>(n));
  buffer.length = n > 0 ? n : 0;
}

// The MODEL statement's label, at most 32 characters; blank without one.
void set_model_label(TextBuffer& buffer, const StmtRecord* model) {
  set_text(buffer, "", 0);
  if (!model || model->slot_count <= kSlotStatementLabel) return;
  const OptionSlot& slot = model->slots[kSlotStatementLabel];
  if (slot.given != 2 || !slot.elements) return;
  uint16_t length = 0;
  std::memcpy(&length, slot.elements, sizeof length);
  set_text(buffer, static_cast<const char*>(slot.elements) + sizeof length, length);
}

void write_row(RunState* run) { rt_ds_write_obs(run->data, run->outest_def, run->outest); }

}  // namespace

void est_outest_write(ProcContext* ctx, const StmtRecord* model) {
  RunState* run = ctx->run;
  const ModelState* ms = ctx->mstate;
  if (!run->outest_def || !ms) return;
  set_text(run->text_name_a, "", 0);
  set_model_label(run->text_model, model);
  if (ms->response_names && ms->response_count > 0) rt_text_assign(&ms->response_names[0], &run->text_depvar);
  double* cells = run->value_cells;
  int32_t n = rt_min_int(ms->param_count, run->outest_param_count);
  for (int32_t j = 0; j <= run->outest_param_count; ++j) cells[j] = missing_value();
  set_text(run->text_type, "PARMS", 5);
  for (int32_t j = 0; j < n; ++j) cells[1 + j] = ms->params[j];
  write_row(run);
  if (!ctx->mopts->covout) return;

  set_text(run->text_type, "COV", 3);
  bool no_cov = ms->results_flags != 0 || !ms->hessian;
  for (int32_t i = 0; i < n; ++i) {
    int16_t length = 0;
    const char* label = ms->param_labels + int64_t{i} * 34;
    std::memcpy(&length, label, sizeof length);
    set_text(run->text_name_a, label + 2, rt_min_int(length, kNameWidth));
    bool row_known = !no_cov && (!ms->cov_included || ms->cov_included[i] != 0);
    for (int32_t j = 0; j < n; ++j) {
      bool known = row_known && (!ms->cov_included || ms->cov_included[j] != 0);
      cells[1 + j] = known ? ms->hessian[rt_packed_index(i, j)] : missing_value();
    }
    cells[0] = ms->std_errors ? ms->std_errors[i] : missing_value();
    write_row(run);
  }
}
