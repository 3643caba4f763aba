// The OUTEST= rows of one fit: a PARMS row and, with COVOUT, one COV row
// per parameter, written by filling the cells the definition points at. A
// file of its own, so that tests of the run driver can link a fake.
#include <cstring>

#include "abi/missing.h"
#include "abi/parse_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est.h"
#include "est/est_model_types.h"
#include "est/est_outest_columns.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_dsio.h"
#include "host/rt_text.h"
#include "host/step_codes.h"
#include "model/nest_tree.h"
#include "gram_symbols.h"

namespace {

constexpr int32_t kNameWidth = 32;
using gram_model::kSlotStatementLabel;  // MODEL statement label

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

struct VarNames {
  HostDataSet* data;
  HostVarDesc desc;
  bool failed;  // the host could not give a name
};

int32_t name_of_variable(void* user, int32_t var, const char** chars) {
  auto& names = *static_cast<VarNames*>(user);
  int32_t rc = host_var_info(names.data, var, &names.desc);
  if (rc < 0) {
    host_status_print(nullptr, rc);
    names.failed = true;
    return -1;
  }
  *chars = names.desc.name;
  return names.desc.name_length;
}

struct ParamMap {
  int32_t* params;  // estimate position per column, -1 for missing
  int32_t count;
  int32_t capacity;
};

int32_t record_param(void* user, const char*, int32_t, int32_t param) {
  ParamMap& m = *static_cast<ParamMap*>(user);
  if (m.count < m.capacity) m.params[m.count] = param;
  ++m.count;
  return 0;
}

}  // namespace

void est_outest_write(ProcContext* ctx, const StmtRecord* model) {
  RunState* run = ctx->run;
  const ModelState* ms = ctx->mstate;
  if (!run->outest_def || !ms) return;
  const ModelSpec* spec = run->model_cur ? run->model_cur->specs : nullptr;
  const NestTree* tree = run->nest_cur;
  const bool in_tree = spec && est_model_type(spec->model_type).tree;
  const bool nested = in_tree && tree && tree->level_count > 0;
  if (in_tree && !nested) return;

  // Which estimate each column holds: in order but for the nested logit,
  // whose columns follow the tree.
  const int32_t columns = run->outest_param_count;
  // Without memory the step ends (1016), so the old member stays.
  auto* params = static_cast<int32_t*>(proc_alloc_or_end(host_env->task_allocator, rt_max_int(columns, 1) * 4, 0));
  if (!params) return;
  for (int32_t j = 0; j < columns; ++j) params[j] = j;
  if (nested) {
    VarNames names{run->data, {}, false};
    OutestNaming naming{spec, tree, run->outest_vars, run->outest_var_count, name_of_variable, &names};
    ParamMap map{params, 0, columns};
    int32_t rc = est_outest_columns(naming, record_param, &map);
    if (rc != 0) {
      rt_free(host_env->task_allocator, params);
      if (rc == kStepDataError) {
        ctx->status = kStepDataError;
        return;
      }
      // Without its rows the member would be a header only: the old one stays.
      host_step_end(names.failed ? kStepServiceFailed : rc, 0);
      return;
    }
  }
  auto value = [&](const double* v, int32_t j) {
    int32_t p = params[j];
    return p >= 0 && p < ms->param_count ? v[p] : missing_value();
  };

  set_text(run->text_name, "", 0);
  set_model_label(run->text_model, model);
  if (ms->response_names && ms->response_count > 0) rt_text_assign(&ms->response_names[0], &run->text_depvar);
  double* cells = run->value_cells;
  for (int32_t j = 0; j <= columns; ++j) cells[j] = missing_value();
  set_text(run->text_type, "PARMS", 5);
  for (int32_t j = 0; j < columns; ++j) cells[1 + j] = value(ms->params, j);
  write_row(run);

  // COV rows: row i is parameter i; a covariance that could not be formed,
  // and the entries the covariance left out, are missing.
  if (ctx->mopts->covout) {
    set_text(run->text_type, "COV", 3);
    const bool no_cov = ms->cov_request_failed != 0 || !ms->covariance;
    auto included = [&](int32_t p) { return p >= 0 && (!ms->cov_included || ms->cov_included[p] != 0); };
    for (int32_t i = 0; i < ms->param_count; ++i) {
      int16_t length = 0;
      const char* label = ms->param_names + int64_t{i} * kParamNameEntry;
      std::memcpy(&length, label, sizeof length);
      set_text(run->text_name, label + 2, rt_min_int(length, kNameWidth));
      for (int32_t j = 0; j < columns; ++j) {
        int32_t p = params[j];
        bool known = !no_cov && included(i) && p < ms->param_count && included(p);
        cells[1 + j] = known ? ms->covariance[rt_packed_index(i, p)] : missing_value();
      }
      cells[0] = ms->std_errors ? ms->std_errors[i] : missing_value();
      write_row(run);
    }
  }
  rt_free(host_env->task_allocator, params);
}
