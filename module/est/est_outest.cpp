// The OUTEST= data set: its definition, made once at set-up, and its rows,
// one PARMS row per BY group and with COVOUT one COV row per parameter.
// Character values live in the run state's text buffers and numbers in its
// value cells (cell 0 _STDERR_, then the parameter columns); the definition
// points at them, so a row is written by filling them.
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
#include "host/rt_log_text.h"
#include "host/rt_text.h"
#include "host/step_codes.h"
#include "model/mdl_nest_build.h"
#include "model/mdl_nl_setup.h"
#include "model/nest_tree.h"
#include "msg_names.h"
#include "gram_symbols.h"

namespace {

// The block size of the pool the nested logit's column names are made in.
constexpr int32_t kNamesPoolBlock = 1024;

constexpr int32_t kNameWidth = 32;
constexpr int32_t kLabelCapacity = 257;
using gram_proc::kSlotBy;
using gram_model::kBitSamescale;  // MODEL statement switches
using gram_model::kBitSpscale;

struct Definition {
  ProcContext* ctx;
  HostOutDef* def;
  char* name;  // kNameWidth blank-padded characters
};

// One column bound to a value the writer fills; 0, or the host status.
int32_t add_column(Definition& d, const char* name, int32_t name_length, int32_t type, int32_t length,
                   const char* label, int32_t label_length, const void* cell) {
  HostVarDef var;
  host_ds_vardef_init(&var);
  std::memset(var.name, ' ', sizeof var.name);
  std::memcpy(var.name, name, static_cast<size_t>(name_length));
  var.name_length = static_cast<int16_t>(name_length);
  var.type = type;
  var.length = length;
  var.label = label;
  var.label_length = label_length;
  int32_t rc = host_ds_outdef_add(d.def, &var, 0, cell, length, 0, nullptr);
  if (rc < 0) host_status_print(nullptr, rc);
  return rc < 0 ? rc : 0;
}

int32_t add_fixed(Definition& d, const char* name, int32_t type, int32_t length, HostMsgId label_id,
                  const void* cell) {
  const char* label = nullptr;
  int32_t label_length = 0;
  host_msg_text(label_id.catalogue, label_id.number, &label, &label_length);
  return add_column(d, name, static_cast<int32_t>(std::strlen(name)), type, length, label, label_length, cell);
}

// A parameter column: numeric, labelled with msg::label_param_estimate formatted with its name.
int32_t add_parameter(Definition& d, int32_t name_length, const double* cell) {
  char label[kLabelCapacity];
  int32_t label_length = host_msg_text_copy(label, kLabelCapacity, msg::label_param_estimate.catalogue, msg::label_param_estimate.number,
                                                name_length, d.name);
  // A column without its label would change the member: the step fails.
  if (label_length < 0) {
    host_msg_issue(msg::outest_label_failed, name_length, static_cast<const char*>(d.name));
    host_step_end(kStepServiceFailed, 0);
    return kStepServiceFailed;
  }
  label_length = static_cast<int32_t>(rt_trimmed_length(label, label_length));
  return add_column(d, d.name, name_length, kVarNumeric, 8, label, label_length, cell);
}

// The name of variable `number` of the input data set into d.name; its
// length, or -1 after the host's message.
int32_t variable_name(Definition& d, int32_t number) {
  HostVarDesc desc{};
  int32_t rc = host_var_info(d.ctx->run->data, number, &desc);
  if (rc < 0) {
    host_status_print(nullptr, rc);
    return -1;
  }
  int32_t length = rt_min_int(desc.name_length, kNameWidth);
  std::memset(d.name, ' ', kNameWidth);
  std::memcpy(d.name, desc.name, static_cast<size_t>(length));
  return length;
}

int32_t name_of_variable(void* user, int32_t var, const char** chars) {
  Definition& d = *static_cast<Definition*>(user);
  int32_t length = variable_name(d, var);
  *chars = d.name;
  return length;
}

struct Columns {
  Definition* d;
  int32_t count;
};

int32_t add_column_of(void* user, const char* name, int32_t length, int32_t) {
  Columns& c = *static_cast<Columns*>(user);
  RunState* run = c.d->ctx->run;
  if (c.count >= run->value_cell_count - 1) {
    rt_log_error(msg::outest_columns_short);
    return kStepInconsistent;
  }
  std::memcpy(c.d->name, name, static_cast<size_t>(length));
  if (add_parameter(*c.d, length, &run->value_cells[1 + c.count]) != 0) return kStepInconsistent;
  ++c.count;
  return 0;
}

// A nested logit's tree gets its inclusive-value switches and its nodes'
// UTILITY lists before its columns are named, by the routines the model's
// own set-up runs later, on a scratch pool whose blocks are not kept: the
// model's first pass assigns the nodes again. The rows the set-up knows
// hold no regressors and no ID yet: the response follows the intercept
// column, the CHOICE= values the responses. 0, or 1012 after the set-up's
// message.
int32_t assign_nodes(ProcContext* ctx, const ModelSpec* spec) {
  RunState* run = ctx->run;
  NestTree* tree = run->nest_trees;
  if (!tree || tree->level_count < 1 || !spec || !est_model_type(spec->model_type).tree || !spec->record) return 0;
  HostAllocator* pool = host_pool_create(nullptr, kNamesPoolBlock, 0);
  if (!pool) {
    proc_no_memory(kNamesPoolBlock);
    return kStepNoMemory;
  }
  const UtilitySpec* head = run->utility_links ? run->utility_links->head : nullptr;
  NlUtilityOrder* order = nullptr;
  const bool spscale = stmt_bit(spec->record, kBitSpscale);
  int32_t rc = mdl_nl_order_utilities(pool, head, spec->response_count, tree, &order);
  if (rc == 0)
    rc = mdl_nest_assign_utilities({.tree = tree,
                                    .order = order,
                                    .samescale = stmt_bit(spec->record, kBitSamescale) && !spscale ? uint8_t{1} : uint8_t{0},
                                    .spscale = spscale ? uint8_t{1} : uint8_t{0},
                                    .alt_column = 1 + spec->response_count,
                                    .choice_column = 1,
                                    .alt_key_kind = spec->choice_var_count,
                                    .pool = pool});
  host_pool_destroy(pool);
  for (int32_t l = 0; l < tree->level_count; ++l)
    for (int32_t j = 0; j < tree->levels[l].node_count; ++j) tree->levels[l].nodes[j].child_columns = nullptr;
  return rc != 0 ? kStepInconsistent : 0;
}

// The parameter columns of the model's type. 0, 1008 or 1012.
int32_t add_parameters(Definition& d, int32_t* columns) {
  RunState* run = d.ctx->run;
  const ModelSpec* spec = run->models ? run->models->specs : nullptr;
  if (assign_nodes(d.ctx, spec) != 0) return kStepInconsistent;
  OutestNaming naming{spec, run->nest_trees, run->outest_vars, run->outest_var_count, name_of_variable, &d};
  Columns c{&d, 0};
  int32_t rc = est_outest_columns(naming, add_column_of, &c);
  *columns = c.count;
  return rc == kStepDataError ? kStepInconsistent : rc;
}

// The BY variables, with their own attributes, as the last columns.
int32_t add_by_variables(Definition& d, const StmtRecord* proc) {
  RunState* run = d.ctx->run;
  if (!proc || proc->slot_count <= kSlotBy) return 0;
  const OptionSlot& by = proc->slots[kSlotBy];
  if (!by.given || !by.elements || by.value.count <= 0) return 0;
  const int32_t* numbers = static_cast<const int32_t*>(by.elements);
  for (int32_t k = 0; k < by.value.count; ++k) {
    int32_t number = numbers[k] < 0 ? -numbers[k] : numbers[k];
    int32_t length = variable_name(d, number);
    if (length < 0) return kStepInconsistent;
    HostVarDef var;
    host_ds_vardef_init(&var);
    std::memcpy(var.name, d.name, kNameWidth);
    var.name_length = static_cast<int16_t>(length);
    int32_t rc = host_ds_outdef_add(d.def, &var, 0, nullptr, 0, 0, run->data);
    if (rc < 0) {
      host_status_print(nullptr, rc);
      return kStepInconsistent;
    }
  }
  return 0;
}

void set_info(HostDataSet* ds, int32_t item, const char* text) {
  XoinfoText value{text, static_cast<int32_t>(rt_trimmed_length(text, static_cast<int64_t>(std::strlen(text))))};
  int32_t rc = xoinfo(ds, item, &value);
  // A member without its label or type would pass for another kind of data.
  if (rc != 0) {
    host_status_print(nullptr, rc);
    host_step_end(kStepServiceFailed, 0);
  }
}

int32_t define(Definition& d) {
  ProcContext* ctx = d.ctx;
  RunState* run = ctx->run;
  int32_t by_count = run->by_var_count > 0 ? run->by_var_count : 0;
  int32_t count = 8 + (ctx->mopts->covout ? 1 : 0) + run->value_cell_count + by_count;
  int32_t rc = host_ds_outdef_new(run->outest, count, 32, &d.def);
  if (rc < 0 || !d.def) {
    if (rc < 0) host_status_print(nullptr, rc);
    return kStepInconsistent;
  }
  set_info(run->outest, kXoSetType, "EST     ");
  set_info(run->outest, kXoSetLabel, "Parameter Estimates and Statistics");

  int32_t status_length = host_msg_text_copy(run->status_text.chars, static_cast<int32_t>(run->status_text.capacity),
                                             688, 420);
  run->status_text.length = status_length > 0 ? status_length : 0;
  if (add_fixed(d, "_MODEL_", kVarChar, 32, msg::column_model, run->text_model.chars) != 0 ||
      add_fixed(d, "_TYPE_", kVarChar, 8, msg::column_type, run->text_type.chars) != 0 ||
      add_fixed(d, "_STATUS_", kVarChar, 12, msg::column_status, run->status_text.chars) != 0 ||
      add_fixed(d, "_DEPVAR_", kVarChar, static_cast<int32_t>(run->text_depvar.capacity), msg::column_depvar,
                run->text_depvar.chars) != 0 ||
      add_fixed(d, "_METHOD_", kVarChar, 8, msg::column_method, run->text_method.chars) != 0 ||
      add_fixed(d, "_NAME_", kVarChar, 32, msg::column_name, run->text_name.chars) != 0 ||
      add_fixed(d, "_LIKLHD_", kVarNumeric, 8, msg::column_loglik, &ctx->mopts->objective) != 0)
    return kStepInconsistent;
  if (ctx->mopts->covout && add_fixed(d, "_STDERR_", kVarNumeric, 8, msg::column_stderr, &run->value_cells[0]) != 0) return kStepInconsistent;
  int32_t columns = 0;
  if ((rc = add_parameters(d, &columns)) != 0) return rc;
  run->outest_param_count = columns;
  const ProcTaskRecord* task = proc_task_record();
  if ((rc = add_by_variables(d, task ? task->root : nullptr)) != 0) return rc;
  rc = host_ds_outdef_end(d.def);
  if (rc < 0) {
    host_status_print(nullptr, rc);
    return kStepInconsistent;
  }
  run->outest_def = d.def;
  return 0;
}

}  // namespace

int32_t est_append_int(int32_t value, char* text, int32_t position, int32_t width) {
  // Written into a scratch first so a long number never runs past width.
  char digits[16];
  int32_t n = rt_int_to_text(value, digits);
  int32_t room = width - position;
  if (room > 0) std::memcpy(text + position, digits, static_cast<size_t>(n < room ? n : room));
  return static_cast<int32_t>(rt_trimmed_length(text, width));
}

void est_outest_define(ProcContext* ctx) {
  Definition d{ctx, nullptr, static_cast<char*>(proc_alloc_or_end(host_env->task_allocator, kNameWidth, kHostAllocBlock))};
  ctx->status = define(d);
  rt_free(host_env->task_allocator, d.name);
}
