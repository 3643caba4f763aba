// The OUT= data set of one OUTPUT statement: every observation of the BY
// group with its predicted probability (P=) and linear predictor (XBETA=),
// read in step from the prediction file of the model run last. A row that
// fails the prediction pass's usable-row test has no record and gets
// missing values. Every OUTPUT after a model reads the file from its
// first record, so a second one gets the same predictions; the file stays
// open until the next model or the end of the BY group.
#include <cstring>

#include "abi/missing.h"
#include "abi/parse_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est.h"
#include "est/est_model_types.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_dsio.h"
#include "host/step_codes.h"
#include "model/mdl_passes.h"
#include "model/nest_tree.h"
#include "msg_names.h"
#include "num/num_kernels.h"
#include "gram_symbols.h"

namespace {

using gram_output::kSlotOut;
using gram_output::kSlotPredicted;
using gram_output::kSlotXbeta;

// Where a model's row holds the values of the usable-row test.
struct RowTest {
  int32_t x_offset;  // first slot of the design part
  int32_t L;         // design values
  int32_t key;       // slot of the key
  int32_t m;         // key values
  int32_t ec;        // first error-component slot of a mixed logit
  int32_t E;         // error components
  int32_t width;     // doubles of a row
};

RowTest row_test(const ProcContext* ctx) {
  const ModelState* ms = ctx->mstate;
  const ModelFlags* mf = ctx->mflags;
  const RunState* run = ctx->run;
  const ModelSpec* spec = run->model_cur ? run->model_cur->specs : nullptr;
  RowTest t{};
  t.x_offset = mf->noint ? 1 : 0;
  t.L = ms->regressor_count + 1 - t.x_offset;
  t.key = mdl_pass_layout(ms).key;
  t.m = mf->nchoice_layout ? 1 : 2;
  if (spec && est_model_type(spec->model_type).tree && run->nest_cur) t.m = run->nest_cur->alt_key_kind + 1;
  if (spec && spec->model_type == MODEL_MXL) {
    t.E = spec->normal_ec_count + spec->uniform_ec_count;
    t.ec = 1 + ms->regressor_count + ms->response_count + ms->has_id + spec->choice_var_count;
  }
  t.width = rt_max_int(ms->row_stride, rt_max_int(t.key + t.m, t.ec + t.E));
  return t;
}

bool usable(const RowTest& t, const double* row) {
  if (num_any_nan(row + t.x_offset, t.L) || num_any_nan(row + t.key, t.m)) return false;
  return t.E <= 0 || !num_any_nan(row + t.ec, t.E);
}

// The OUTPUT statement's number among the step's OUTPUT statements.
int32_t statement_number(const RunState* run) { return run->output_index + 1; }

}  // namespace

void est_output_write(ProcContext* ctx, const StmtRecord* output) {
  RunState* run = ctx->run;
  const bool p_given = output->slots[kSlotPredicted].given != 0;
  const bool xbeta_given = output->slots[kSlotXbeta].given != 0;
  ++run->output_index;
  HostOutDef* def = run->out_targets ? run->out_targets[run->output_index].outdef : nullptr;
  auto* out = static_cast<HostDataSet*>(output->slots[kSlotOut].value.handle);
  double* cells = run->value_cells;
  cells[0] = cells[1] = missing_value();

  // The model before this statement must have been fitted in this BY group
  // (its status is still in the context) and its final evaluation must
  // have written the records; otherwise every value stays missing.
  const ModelState* ms = ctx->mstate;
  const bool fitted = ctx->status == 0 && ms && ctx->mflags && run->predictions_written && run->prediction_file;
  if (!fitted) host_msg_issue(msg::output_model_not_fitted, statement_number(run));

  RowTest t{};
  double* row = nullptr;
  if (fitted) {
    t = row_test(ctx);
    // Without memory the step ends (1016), so the old member stays.
    row = static_cast<double*>(proc_alloc_or_end(host_env->task_allocator, int64_t{t.width} * 8, kHostAllocBlock));
    if (!row) return;
    row[0] = 1.0;  // the constant; the read list fills the slots after it
    host_file_rewind(run->prediction_file, 0);
  }
  // Records exist for the observations every pass reads, the first
  // rows_read of the group (fewer under NOMISS).
  const double with_records = fitted ? ms->group_obs : 0.0;
  HostRecordIo io{};
  io.data_set = run->data;
  io.operation = kIoReadNext;
  io.flags = kIoCountObservations;
  host_ds_pass_start(run->data, 66);
  for (int32_t i = 0;; ++i) {
    const bool may_have_record = fitted && i < with_records;
    if (!rt_ds_read_obs(&io, may_have_record ? run->reader : nullptr, row)) break;
    cells[0] = cells[1] = missing_value();
    if (may_have_record && usable(t, row)) {
      PredictionRecord record{};
      int32_t rc = host_file_read(run->prediction_file, &record, static_cast<int32_t>(sizeof record));
      if (rc != 0) {
        if (rc < 0) host_status_print(nullptr, rc);
        else host_msg_issue(msg::prediction_file_short, statement_number(run), i + 1);
        host_step_end(kStepServiceFailed, 0);
        return;
      }
      if (p_given) cells[0] = record.probability;
      if (xbeta_given) cells[1] = record.linear_predictor;
    }
    if (def) rt_ds_write_obs(run->data, def, out);
  }
  if (row) rt_free(host_env->task_allocator, row);
}
