// The first data pass over a BY group: the observation counts, the packed
// cross-products of the constant, the regressors and the responses over
// the complete rows, the overflow guard, and the model's alternative set,
// taken from the CHOICE= list or from the rows' CHOICE= values through a
// utility file that the host sorts.
#include <cstring>

#include "abi/host_data.h"
#include "abi/host_types.h"
#include "abi/missing.h"
#include "core/model_kind.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_dsio.h"
#include "host/rt_sort.h"
#include "host/step_codes.h"
#include "model/mdl_nest_build.h"
#include "model/mdl_pass_nl.h"
#include "model/mdl_passes.h"
#include "model/mdl_run.h"
#include "msg_names.h"
#include "num/num_kernels.h"

namespace {

// Sums of squares above this stop the model before they can overflow.
constexpr double kOverflowGuard = 1.3407807929942597e152;
// Largest record count the sort and the alternative scan are given.
constexpr int32_t kMaxRecordCount = 2147483547;
constexpr double kInt32Max = 2147483647.0;

// A TYPE= value a kind may have: the statement has refused one without a
// registered kind before the pass runs.
bool valid_type(int32_t type) { return type >= MODEL_CL && type < kModelKindSlots; }

// True when some diagonal of the packed w × w accumulator is above the
// guard; the model then stops with 688/92.
bool overflowing(const double* acc, int32_t w) {
  double m = 0.0;
  for (int32_t i = 0; i < w; ++i) {
    double d = acc[static_cast<int64_t>(i) * (i + 3) / 2];
    if (d > m) m = d;
  }
  return m > kOverflowGuard;
}

int32_t overflow_stop(ProcContext* ctx) {
  ctx->fit->sse = missing_value();
  ctx->fit->error_df = 0.0;
  host_msg_issue(msg::sum_of_squares_too_large);
  return kStepDataError;
}

// A utility file into *slot; the old file there is closed first, so that a
// model never leaves one open behind it. 0, or 1020 after the status print.
int32_t open_utility(HostFile** slot) {
  if (*slot) {
    int32_t rc = host_file_close(*slot, 1);
    *slot = nullptr;
    if (rc < 0) {
      host_status_print(nullptr, rc);
      return kStepServiceFailed;
    }
  }
  DsOpenDesc desc;
  rt_utility_open_desc(&desc);
  int32_t rc = host_utility_open(slot, &desc);
  if (rc < 0) {
    *slot = nullptr;
    host_status_print(nullptr, rc);
    return kStepServiceFailed;
  }
  host_file_rewind(*slot, 0);
  return 0;
}

void close_quietly(HostFile** slot) {
  if (*slot) host_file_close(*slot, 0);
  *slot = nullptr;
}

// Sorts the pass file by its K CHOICE= values into a new utility file that
// replaces it: each distinct record once, ascending, missing values first.
int32_t sort_pass_file(ProcContext* ctx, int32_t k, int32_t record_count) {
  RunState* run = ctx->run;
  host_file_rewind(run->pass_file, 0);
  const int64_t key_bytes = static_cast<int64_t>(k) * static_cast<int64_t>(sizeof(SortKey));
  auto* keys = static_cast<SortKey*>(rt_alloc(ctx->model_pool, key_bytes, kHostAllocZeroed));
  if (!keys) {
    proc_no_memory(key_bytes);
    return kStepNoMemory;
  }
  for (int32_t i = 0; i < k; ++i) {
    std::memset(&keys[i], 0, sizeof keys[i]);
    keys[i].offset = static_cast<uint32_t>(8 * i);
    keys[i].length = 8;
    keys[i].type = kSortKeyDouble;
    keys[i].order = kSortAscending;
  }
  SortRequest req;
  std::memset(&req, 0, sizeof req);
  req.first = reinterpret_cast<SortRoutine>(host_entry_address(481, 5));
  req.second = reinterpret_cast<SortRoutine>(host_entry_address(481, 6));
  req.input = run->pass_file;
  req.key_count = k;
  req.keys = keys;
  req.record_length = 8 * k;
  req.record_count = record_count;
  req.flag_0x080 = 1;
  req.flag_0x082 = 1;
  req.slots[0] = reinterpret_cast<SortRoutine>(host_entry_address(481, 7));
  req.slots[1] = reinterpret_cast<SortRoutine>(host_entry_address(481, 8));
  req.slots[2] = reinterpret_cast<SortRoutine>(host_entry_address(481, 9));
  req.allocator = ctx->model_pool;
  req.flag_0x138 = 1;

  HostFile* sorted = nullptr;
  DsOpenDesc desc;
  rt_utility_open_desc(&desc);
  int32_t rc = host_utility_open(&sorted, &desc);
  if (rc < 0) {
    host_status_print(nullptr, rc);
    rt_free(ctx->model_pool, keys);
    return kStepServiceFailed;
  }
  host_file_rewind(sorted, 0);
  req.output = sorted;
  rc = rt_run_host_sort(&req);
  rt_free(ctx->model_pool, keys);
  if (rc != 0) {
    host_status_print(nullptr, rc);
    close_quietly(&sorted);
    return kStepServiceFailed;
  }
  rc = host_file_close(run->pass_file, 0);
  run->pass_file = sorted;
  if (rc < 0) {
    host_status_print(nullptr, rc);
    return kStepServiceFailed;
  }
  return 0;
}

}  // namespace

int32_t mdl_first_pass(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  ModelFlags* mf = ctx->mflags;
  FitStats* fit = ctx->fit;
  RunState* run = ctx->run;
  const ModelSpec* spec = mdl_current_spec(ctx);
  const int32_t type = ctx->mopts->model_type;
  const PassLayout l = mdl_pass_layout(ms);

  // The declared CHOICE= list is the model specification's second copy, which no BY group
  // replaces.
  const bool write_file = (valid_type(type) && mf->check_variables == 1) || (type == MODEL_NL && spec->no_nest) ||
                          (valid_type(type) && spec->choice_alt_count < 1);

  double* acc = ms->pass_crossproducts;
  const int64_t acc_size = static_cast<int64_t>(l.w) * (l.w + 1) / 2;
  std::memset(acc, 0, static_cast<size_t>(acc_size) * sizeof(double));
  fit->error_df = 0.0;

  if (write_file) {
    int32_t rc = open_utility(&run->pass_file);
    if (rc != 0) return rc;
  }

  host_ds_pass_start(run->data, kPassGroup);
  double* row = ms->design_rows + 1;
  row[0] = 1.0;
  HostRecordIo io;
  std::memset(&io, 0, sizeof io);
  io.data_set = run->data;
  io.operation = kIoReadNext;
  io.flags = kIoCountObservations;

  double rows_read = 0.0;
  double rows_used = 0.0;
  int32_t status = 0;
  while (rt_ds_read_obs(&io, run->reader, row)) {
    rows_read += 1.0;
    if (overflowing(acc, l.w)) {
      status = overflow_stop(ctx);
      break;
    }
    const int32_t added = num_packed_add_vvt(row, l.w, 1.0, acc);
    const bool used = added && !num_any_nan(row + l.choice, l.k);
    if (used) {
      rows_used += 1.0;
    } else if (mf->nomiss && rows_used > 0.0) {
      // The rest of the group is left out: say where it stopped.
      host_msg_issue(msg::nomiss_stopped, rows_read);
      rows_read -= 1.0;
      break;
    }
    if (write_file) {
      int32_t rc = host_file_write(run->pass_file, row + l.choice, 8 * l.k);
      if (rc < 0) {
        host_status_print(nullptr, rc);
        status = kStepServiceFailed;
        break;
      }
    }
  }
  // The last row's sums must pass the guard as well.
  if (status == 0 && overflowing(acc, l.w)) status = overflow_stop(ctx);

  ms->group_obs = rows_read;
  ms->row_count = rows_read > kInt32Max ? 0 : static_cast<int32_t>(rows_read);
  // A data set of a header and nothing else: say so, not what the empty
  // pass then lacks.
  if (status == 0 && rows_read <= 0.0) {
    host_msg_issue(msg::input_no_rows);
    status = kStepDataError;
  }
  if (status != 0) {
    mdl_pass_dump(ctx, 1);
    return status;
  }
  int32_t record_count = rows_read > kInt32Max ? kMaxRecordCount : ms->row_count;
  if (record_count > kMaxRecordCount) record_count = kMaxRecordCount;

  if (write_file) {
    if ((rows_read > kInt32Max || ms->row_count <= 0) && spec->choice_alt_count == 0) {
      host_msg_issue(msg::no_valid_observations);
      status = kStepDataError;
    } else {
      status = sort_pass_file(ctx, l.k, record_count);
      if (status == 0) {
        if (type == MODEL_NL)
          status = mdl_nl_pass_tree(ctx) ? kStepDataError : mdl_nest_alts_absent(ctx, record_count);
        else if (mdl_alternative_set(ctx, 1, record_count))
          status = kStepDataError;
      }
    }
  } else if (type == MODEL_NL) {
    // A tree from a NEST statement still needs its row positions, switches
    // and UTILITY lists without a pass file.
    if (mdl_nl_pass_tree(ctx)) status = kStepDataError;
  } else if (valid_type(type)) {
    if (mdl_alternative_set(ctx, 0, record_count)) status = kStepDataError;
  }

  ms->rows_used = rows_used;
  if (status == 0 && rows_used <= 0.0) {
    fit->sse = missing_value();
    host_msg_issue(msg::no_valid_observations);
    status = kStepDataError;
  }
  if (status == 0) {
    if (rows_used > kInt32Max) {
      ms->rows_used_int = 0;
      ms->row_count = 0;
    } else {
      ms->rows_used_int = static_cast<int32_t>(rows_used);
    }
    fit->choice_sets = rows_used;
  }
  mdl_pass_dump(ctx, 1);
  return status;
}
