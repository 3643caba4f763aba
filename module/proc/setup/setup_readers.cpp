// The last walk of the model set-up: every MODEL statement takes the
// procedure statement's switches and option values it does not give itself
// and gets its read list over the input data set and its variable-list
// copy; every OUTPUT statement gets its OUT= definition. Also the two
// counts that size the shared value cells.
#include <cstring>

#include "abi/host_data.h"
#include "abi/host_types.h"
#include "abi/parse_records.h"
#include "core/model_records.h"
#include "core/param_table.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est_model_types.h"
#include "est/est_outest_columns.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_log_text.h"
#include "host/step_codes.h"
#include "model/nest_tree.h"
#include "msg_names.h"
#include "proc/setup/setup_internal.h"
#include "proc/setup/setup_models.h"
#include "proc/setup/setup_values.h"
#include "proc/stmt/stmt_state.h"
#include "gram_symbols.h"

namespace {

using gram_model::kSlotResponses;
using gram_model::kSlotGaussMaxIt;
using gram_model::kSlotIntOrder;
using gram_output::kSlotOut;
using gram_output::kSlotPredicted;
using gram_output::kSlotXbeta;
constexpr int32_t kSwitchBytes = 5;  // switch bits 0 to 39

constexpr int32_t kVarCharacter = 2;

// A host status the walk cannot go on from: printed, 1020.
int32_t host_failed(int32_t status) {
  host_status_print(nullptr, status);
  return kStepServiceFailed;
}

// What the MODEL statement takes from the procedure statement.
void merge_options(StmtRecord* model, const StmtRecord* proc, int32_t type) {
  for (int32_t i = 0; i < kSwitchBytes; ++i) model->bits[i] |= proc->bits[i];
  for (const ProcOptionDefault& d : kProcOptionDefaults) {
    OptionSlot& own = model->slots[d.slot];
    if (d.slot == kSlotSingular) {
      own.value.number = own.given ? (own.value.number > kSingularFloor ? own.value.number : kSingularFloor)
                                   : proc->slots[d.slot].value.number;
    } else if (!own.given) {
      own.value.number = proc->slots[d.slot].value.number;
    }
  }
  if (!est_model_type(type).hev) return;
  if (!model->slots[kSlotGaussMaxIt].given) model->slots[kSlotGaussMaxIt].value.number = 10;
  if (!model->slots[kSlotIntOrder].given) model->slots[kSlotIntOrder].value.number = 40;
}

// Responses, the ID and the CHOICE= variables are read as numbers: 0, a
// host failure, or 108 after message `refused` naming a character one.
int32_t check_numeric(HostDataSet* data, const int32_t* vars, int32_t count, HostMsgId refused) {
  for (int32_t i = 0; i < count; ++i) {
    HostVarDesc desc{};
    int32_t rc = host_var_info(data, vars[i], &desc);
    if (rc < 0) return host_failed(rc);
    if (desc.type != kVarCharacter) continue;
    host_msg_issue(refused, int32_t{desc.name_length}, desc.name);
    return kStepDataError;
  }
  return 0;
}

// The read list of one specification; position 0 stays free.
int32_t build_read_list(RunState* run, const ModelSpec* spec, HostVarList** out) {
  int32_t h = spec->response_count;
  const int32_t* effects = spec->vars + h;
  int32_t n_effects = spec->var_count - h;
  int32_t id_count = spec->id_var > 0 ? 1 : 0;
  int32_t rc = check_numeric(run->data, spec->vars, h, msg::effect_character);
  if (rc == 0) rc = check_numeric(run->data, &spec->id_var, id_count, msg::effect_character);
  // CLASS turns effects into columns, not alternatives into codes.
  if (rc == 0) rc = check_numeric(run->data, spec->choice_vars, spec->choice_var_count, msg::choice_var_character);
  if (rc != 0) return rc;
  int64_t count = static_cast<int64_t>(spec->var_count) + 1 + id_count + spec->choice_var_count +
                  spec->normal_ec_count + spec->uniform_ec_count;
  if (count > INT32_MAX / 8) {
    rt_log_error(msg::read_list_too_long, count);
    return kStepSetupError;
  }
  HostVarList* list = nullptr;
  rc = host_ds_readlist_new(run->data, static_cast<int32_t>(count), &list);
  if (rc < 0) return host_failed(rc);
  int32_t position = 1;
  auto add = [&](const int32_t* vars, int32_t n) {
    for (int32_t i = 0; i < n; ++i, ++position) host_ds_readlist_add(list, vars[i], 8 * position, nullptr, 8, 8, 0, 0);
  };
  add(effects, n_effects);
  add(spec->vars, h);
  add(&spec->id_var, id_count);
  add(spec->choice_vars, spec->choice_var_count);
  add(spec->normal_ec_vars, spec->normal_ec_count);
  add(spec->uniform_ec_vars, spec->uniform_ec_count);
  host_ds_readlist_end(list);
  *out = list;
  return 0;
}

// The P= or XBETA= variable bound to its value cell.
// A name the host cannot define (empty, as ''n gives, or too long) is
// refused here with the option and the name.
int32_t add_named_var(HostOutDef* def, const OptionSlot& slot, const double* cell, const char* option) {
  HostVarDef var;
  host_ds_vardef_init(&var);
  var.type = 8;
  var.flag = 1;
  const char* text = nullptr;
  int32_t length = 0;
  if (rt_name_chain_get(static_cast<const NameBlock*>(slot.elements), 0, &text, &length) != 0) {
    text = "";
    length = 0;
  }
  if (length < 1 || length > 32) {
    host_msg_issue(msg::output_name_empty, static_cast<int32_t>(std::strlen(option)), option, length, text);
    return kStepServiceFailed;
  }
  std::memcpy(var.name, text, static_cast<size_t>(length));
  var.name_length = static_cast<int16_t>(length);
  int32_t rc = host_ds_outdef_add(def, &var, 0, cell, 0, 0, nullptr);
  return rc < 0 ? host_failed(rc) : 0;
}

// The OUT= variables of one OUTPUT statement: P=, XBETA=, then
// every variable of the input data set with its own description.
int32_t define_output(RunState* run, const StmtRecord* output, int32_t links, OutputTarget* target) {
  const OptionSlot* s = output->slots;
  bool p = s[kSlotPredicted].given != 0, xbeta = s[kSlotXbeta].given != 0;
  int32_t n = run->usable_var_count + (p ? 1 : 0) + (xbeta ? 1 : 0) + links;
  HostOutDef* def = nullptr;
  int32_t rc = host_ds_outdef_new(static_cast<HostDataSet*>(s[kSlotOut].value.handle), n, 32, &def);
  if (rc < 0) return host_failed(rc);
  if (p && (rc = add_named_var(def, s[kSlotPredicted], &run->value_cells[0], "P")) != 0) return rc;
  if (xbeta && (rc = add_named_var(def, s[kSlotXbeta], &run->value_cells[1], "XBETA")) != 0) return rc;
  for (int32_t i = 1; i <= run->var_count; ++i) {
    HostVarDesc desc{};
    uint32_t info = static_cast<uint32_t>(host_var_info(run->data, i, &desc));
    if ((info & kHostStatusMask) == static_cast<uint32_t>(kStatusNoSuchVariable)) continue;
    if (static_cast<int32_t>(info) < 0) return host_failed(static_cast<int32_t>(info));
    HostVarDef var;
    host_ds_vardef_init(&var);
    int32_t length = rt_min_int(desc.name_length, 32);
    std::memcpy(var.name, desc.name, static_cast<size_t>(length));
    var.name_length = static_cast<int16_t>(length);
    var.type = desc.type;
    var.length = desc.length;
    var.label = desc.label;
    var.label_length = desc.label_length;
    rc = host_ds_outdef_add(def, &var, desc.offset, nullptr, desc.type, 0, run->data);
    if (rc < 0) return host_failed(rc);
  }
  rc = host_ds_outdef_end(def);
  if (rc < 0) return host_failed(rc);
  target->outdef = def;
  return 0;
}

template <typename T>
T* array_of(int32_t count) {
  if (count <= 0) return nullptr;
  return static_cast<T*>(
      proc_alloc_or_end(host_env->proc_allocator, static_cast<int64_t>(count) * sizeof(T), kHostAllocZeroed));
}

// One MODEL statement of the last walk.
int32_t setup_model(ProcContext* ctx, StmtRecord* model, ModelChainEntry* entry, int32_t index) {
  RunState* run = ctx->run;
  const StmtRecord* proc = proc_task_record()->root;
  for (int32_t k = 0; k < entry->spec_count; ++k) {
    entry->spec_index = k;
    const ModelSpec* spec = &entry->specs[k];
    merge_options(model, proc, spec->model_type);
    int32_t rc = build_read_list(run, spec, &run->readers[index]);
    if (rc != 0) return rc;
  }
  VarListCopy& copy = run->var_copies[index];
  const OptionSlot& responses = model->slots[kSlotResponses];
  copy.response_count = proc_slot_count(responses);
  copy.responses = proc_ints_copy(proc_slot_ints(responses), copy.response_count);
  copy.item_count = proc_stmt_model_count(ctx->stmt_state);
  proc_stmt_next_model(ctx->stmt_state);
  return 0;
}

}  // namespace

int32_t proc_output_cell_count(const StmtRecord* output, int32_t usable, int32_t extra, int32_t* cells) {
  *cells = 4;
  return usable + extra + (output->slots[kSlotPredicted].given ? 1 : 0) + (output->slots[kSlotXbeta].given ? 1 : 0);
}

// Names play no part in a count.
int32_t no_name(void*, int32_t, const char** chars) {
  *chars = "";
  return 0;
}

int32_t proc_outest_column_count(ProcContext* ctx) {
  int32_t n = 9 + (ctx->mopts->covout ? 1 : 0);
  RunState* run = ctx->run;
  const ModelChainEntry* first = run->models;
  if (!first || !first->specs || est_model_type(first->specs[0].model_type).tree) return n;
  // The parameter columns beyond one per effect, which the caller counts.
  OutestNaming naming{first->specs, nullptr, run->outest_vars, run->outest_var_count, no_name, nullptr};
  ParamTable table;
  const int32_t rc = est_outest_layout(naming, &table);
  if (rc == 0) n += rt_max_int(table.count - run->outest_var_count, 0);
  param_table_free(&table);
  return rc == kStepNoMemory ? -1 : n;
}

int32_t proc_setup_readers(ProcContext* ctx, int32_t output_count) {
  RunState* run = ctx->run;
  run->readers = array_of<HostVarList*>(run->model_count);
  run->out_targets = array_of<OutputTarget>(output_count);
  run->var_copies = array_of<VarListCopy>(run->model_count);
  proc_stmt_cursor(nullptr, nullptr, ctx->stmt_state, -1);
  ModelChainEntry* entry = run->models;
  NestTree* tree = nullptr;
  const ModelSpec* last = nullptr;
  int32_t model_index = 0;
  run->output_index = -1;
  for (StmtRecord* r = proc_task_record()->root->next; r; r = r->next) {
    int32_t rc = 0;
    if (r->keyword[0] == 'M' && entry) {
      tree = tree ? tree->next : run->nest_trees;
      last = entry->specs;
      rc = setup_model(ctx, r, entry, model_index++);
      entry = entry->next;
    } else if (r->keyword[0] == 'O') {
      ++run->output_index;
      int32_t links = last && est_model_type(last->model_type).tree && tree ? mdl_nest_link_count(tree) : 0;
      rc = define_output(run, r, links, &run->out_targets[run->output_index]);
    }
    if (rc != 0) return rc;
  }
  run->output_index = -1;
  return 0;
}
