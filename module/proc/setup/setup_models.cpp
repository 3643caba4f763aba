// The one-time model set-up of a step: the procedure statement's defaults,
// the step's ID variables, the statements before the first MODEL statement,
// the bridge load, one chain entry, nest tree and UTILITY link per MODEL
// statement, the scratch utility file, the value cells and the OUTEST=
// definition; the readers and OUT= definitions follow in their own walk.
#include <cstring>

#include "abi/host_types.h"
#include "abi/nlo_records.h"
#include "abi/parse_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "est/est_model_types.h"
#include "est/est.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/rt_dsio.h"
#include "host/rt_log_text.h"
#include "host/rt_text.h"
#include "host/step_codes.h"
#include "model/nest_tree.h"
#include "msg_names.h"
#include "proc/setup/setup_internal.h"
#include "proc/setup/setup_models.h"
#include "proc/setup/setup_values.h"
#include "proc/stmt/stmt_state.h"
#include "gram_symbols.h"

namespace {

using gram_model::kSlotType;
using gram_model::kSlotResponses;
using gram_proc::kSlotIdStatement;
using gram_model::kSlotInitial;
using gram_model::kSlotIdOption;
using gram_model::kSlotAddValue;

// What the walks keep between statements.
struct SetupWalk {
  int32_t proc_id = -1;   // ID statement, else the procedure statement's ID=
  int32_t stmt_id = -1;   // ID statement only
  int32_t proc_type = 0;
  bool outest = false;
  StmtRecord* model = nullptr;         // MODEL statement being collected
  const StmtRecord* nest = nullptr;    // its last NEST statement
  const StmtRecord* nloptions = nullptr;
  int32_t model_number = 0;
  int32_t output_count = 0;
  int32_t cell_need = 0;
  int32_t max_links = 0;
};

int32_t fail(ProcContext* ctx, int32_t code) {
  ctx->status = code;
  return code;
}

bool keyword_is(const StmtRecord* r, const char* prefix) {
  return std::strncmp(r->keyword, prefix, std::strlen(prefix)) == 0;
}

// Every procedure option that is not given takes its built-in default;
// integer options keep their integer part.
int32_t complete_proc_options(ProcContext* ctx, StmtRecord* proc) {
  ctx->singular = kSingularFloor;
  for (const ProcOptionDefault& d : kProcOptionDefaults) {
    OptionSlot& s = proc->slots[d.slot];
    if (!s.given) {
      s.value.number = d.value;
      continue;
    }
    if (d.integer) {
      int32_t v = 0;
      if (proc_int_part(s.value.number, d.name, &v) != 0) return kStepSetupError;
      s.value.number = v;
    }
    if (d.slot == kSlotSingular) {
      ctx->singular = s.value.number;
      if (s.value.number < kSingularFloor) s.value.number = kSingularFloor;
    }
  }
  return 0;
}

// The ID statement wins over the procedure statement's ID=.
void settle_ids(const StmtRecord* proc, SetupWalk& w) {
  const OptionSlot& ids = proc->slots[kSlotIdStatement];
  const OptionSlot& id_option = proc->slots[kSlotIdOption];
  int32_t n_ids = proc_slot_count(ids);
  int32_t n_option = proc_slot_count(id_option);
  if (n_ids >= 2 || n_option >= 2) host_msg_issue(msg::first_id_only);
  if (n_ids == 0) {
    if (n_option > 0) w.proc_id = proc_slot_ints(id_option)[0];
    return;
  }
  w.proc_id = w.stmt_id = proc_slot_ints(ids)[0];
  if (id_option.given) host_msg_issue(msg::id_statement_used);
}

// The statements before the first MODEL statement draw one message per
// kind and leave the list; an NLOPTIONS statement among them becomes
// the procedure-wide one. The first MODEL record, or NULL.
StmtRecord* drop_leading_statements(ProcContext* ctx, StmtRecord* proc) {
  bool output = false, restrict = false, test = false, nloptions = false, nest = false, utility = false;
  StmtRecord* r = proc->next;
  for (; r && r->keyword[0] != 'M'; r = r->next) {
    switch (r->keyword[0]) {
      case 'O': output = true; break;
      case 'R': restrict = true; break;
      case 'T': test = true; break;
      case 'U': utility = true; break;
      case 'N':
        if (keyword_is(r, "NLOPTION")) {
          ctx->nlo_stmt = r;
          nloptions = true;
        } else {
          nest = true;
        }
        break;
      default: break;
    }
  }
  if (output) host_msg_issue(msg::output_before_model);
  if (restrict) host_msg_issue(msg::restrict_before_model);
  if (test) host_msg_issue(msg::test_before_model);
  if (nloptions) host_msg_issue(msg::nloptions_before_model);
  if (nest) host_msg_issue(msg::nest_before_model);
  if (utility) host_msg_issue(msg::utility_before_model);
  if (r) proc->next = r;
  return r;
}

// The model's effects join the OUTEST= variables in first-seen order; the
// array doubles when full. 1008 past INT32_MAX entries; without memory
// the step ends with 1016.
int32_t add_outest_vars(ProcContext* ctx) {
  RunState* run = ctx->run;
  int32_t n = proc_stmt_model_count(ctx->stmt_state);
  const int32_t* items = proc_stmt_model_items(ctx->stmt_state);
  for (int32_t i = 0; i < n && items; ++i) {
    if (proc_ints_contain(run->outest_vars, run->outest_var_count, items[i])) continue;
    if (run->outest_var_count == run->outest_var_cap) {
      int64_t cap = static_cast<int64_t>(run->outest_var_cap) * 2;
      if (cap < 10) cap = 10;
      if (cap > INT32_MAX) return kStepSetupError;
      auto* grown = static_cast<int32_t*>(proc_alloc_or_end(host_env->proc_allocator, cap * 4, kHostAllocZeroed));
      if (run->outest_var_count > 0)
        std::memcpy(grown, run->outest_vars, static_cast<size_t>(run->outest_var_count) * sizeof(int32_t));
      if (run->outest_vars) rt_free(host_env->proc_allocator, run->outest_vars);
      run->outest_vars = grown;
      run->outest_var_cap = static_cast<int32_t>(cap);
    }
    run->outest_vars[run->outest_var_count++] = items[i];
  }
  return 0;
}

template <typename T>
T* append(T*& head, T*& cursor) {
  auto* e = static_cast<T*>(proc_alloc_or_end(host_env->proc_allocator, sizeof(T), kHostAllocZeroed));
  if (cursor) cursor->next = e;
  else head = e;
  cursor = e;
  return e;
}

// A response listed twice: a message naming it and 1008.
int32_t check_responses(ProcContext* ctx, const StmtRecord* model) {
  const OptionSlot& s = model->slots[kSlotResponses];
  int32_t n = proc_slot_count(s);
  const int32_t* v = proc_slot_ints(s);
  if (n < 2 || rt_has_duplicates(v, n, kElemInt32A) == 0) return 0;
  for (int32_t i = 1; i < n; ++i) {
    if (!proc_ints_contain(v, i, v[i])) continue;
    HostVarDesc desc{};
    host_var_info(ctx->run->data, v[i], &desc);
    host_msg_issue(msg::response_repeated, int32_t{desc.name_length}, desc.name);
    break;
  }
  return kStepSetupError;
}

// An effect variable named twice would give two parameters of one name
// that the likelihood cannot tell apart: a message naming it and 1008.
int32_t check_effects(ProcContext* ctx, const int32_t* items, int32_t n) {
  if (!items || n < 2 || rt_has_duplicates(items, n, kElemInt32A) == 0) return 0;
  for (int32_t i = 1; i < n; ++i) {
    if (!proc_ints_contain(items, i, items[i])) continue;
    HostVarDesc desc{};
    host_var_info(ctx->run->data, items[i], &desc);
    host_msg_issue(msg::effect_repeated, int32_t{desc.name_length}, desc.name);
    break;
  }
  return kStepSetupError;
}

// A MODEL statement: checks, lends the procedure's INITIAL= and ADDVALUE=,
// finishes the previous model and starts a chain element of each chain.
int32_t start_model(ProcContext* ctx, StmtRecord* model, SetupWalk& w);

// Builds the specification, nest tree, option block and ID variable of
// the MODEL statement just collected.
int32_t finish_model(ProcContext* ctx, SetupWalk& w) {
  RunState* run = ctx->run;
  StmtRecord* model = w.model;
  ModelChainEntry* entry = run->model_cur;
  int32_t k = w.model_number;
  if (check_effects(ctx, proc_stmt_model_items(ctx->stmt_state), proc_stmt_model_count(ctx->stmt_state)) != 0)
    return kStepSetupError;
  int32_t rc = proc_model_spec_build(entry, model, w.proc_type, w.outest ? 1 : 0, proc_stmt_model_count(ctx->stmt_state),
                                     proc_stmt_model_items(ctx->stmt_state), ctx->stmt_state);
  proc_stmt_next_model(ctx->stmt_state);
  if (rc != 0) return kStepSetupError;
  if (mdl_nest_tree_build(run->nest_cur, w.nest, model, entry, k) < 0) return kStepSetupError;
  if (!w.nloptions) {
    entry->nlo_options =
        static_cast<NloOptions*>(proc_alloc_or_end(host_env->proc_allocator, sizeof(NloOptions), kHostAllocZeroed));
    std::memcpy(entry->nlo_options, run->bridge->options, sizeof(NloOptions));
  } else if (proc_model_nloptions(ctx, entry, w.nloptions) != 0) {
    return kStepSetupError;
  }
  ++run->model_count;
  ModelSpec* spec = entry->specs;
  if (est_model_type(spec->model_type).tree) {
    if (w.outest && !run->nest_cur->from_nest_statement) {
      host_msg_issue(msg::outest_nlogit_needs_nest);
      return kStepSetupError;
    }
    w.max_links = rt_max_int(w.max_links, mdl_nest_link_count(run->nest_cur));
  }
  const OptionSlot& id_option = model->slots[kSlotIdOption];
  if (w.stmt_id < 0) {
    if (proc_slot_count(id_option) > 0) spec->id_var = proc_slot_ints(id_option)[0];
    else if (w.proc_id > 0) spec->id_var = w.proc_id;
  } else {
    spec->id_var = w.stmt_id;
    if (id_option.given) host_msg_issue(msg::id_statement_used);
  }
  return 0;
}

int32_t start_model(ProcContext* ctx, StmtRecord* model, SetupWalk& w) {
  RunState* run = ctx->run;
  if (check_responses(ctx, model) != 0) return kStepSetupError;
  const StmtRecord* proc = proc_task_record()->root;
  for (int32_t slot : {kSlotInitial, kSlotAddValue}) {
    OptionSlot& own = model->slots[slot];
    if (!own.given && proc_slot_count(own) == 0 && proc->slots[slot].given) own = proc->slots[slot];
  }
  if (w.model) {
    int32_t rc = finish_model(ctx, w);
    if (rc != 0) return rc;
  }
  ++w.model_number;
  w.model = model;
  w.nest = nullptr;
  w.nloptions = nullptr;
  if (w.outest && add_outest_vars(ctx) != 0) return kStepSetupError;
  ModelChainEntry* entry = append(run->models, run->model_cur);
  entry->nest = append(run->nest_trees, run->nest_cur);
  entry->utility = append(run->utility_links, run->utility_cur);
  return 0;
}

// A model's tree is its last NEST statement; an earlier one is passed over.
void nest_repeated(int32_t ordinal) {
  char suffix[2];
  rt_ordinal_suffix(ordinal, suffix);
  host_msg_issue(msg::nest_repeated, ordinal, int32_t{2}, suffix);
}

// Walks the statements from the first MODEL statement on.
int32_t walk_models(ProcContext* ctx, StmtRecord* first, SetupWalk& w) {
  RunState* run = ctx->run;
  for (StmtRecord* r = first; r; r = r->next) {
    int32_t rc = 0;
    switch (r->keyword[0]) {
      case 'M': rc = start_model(ctx, r, w); break;
      case 'N':
        if (keyword_is(r, "NLOPTION")) {
          w.nloptions = r;
        } else {
          if (w.nest) nest_repeated(w.model_number);
          w.nest = r;
        }
        break;
      case 'O': {
        ++w.output_count;
        int32_t cells = 0;
        proc_output_cell_count(r, run->usable_var_count, 0, &cells);
        w.cell_need = rt_max_int(w.cell_need, cells);
        break;
      }
      case 'U': rc = proc_utility_statement(ctx, r, w.model); break;
      default: break;
    }
    if (rc != 0) return rc;
  }
  return finish_model(ctx, w);
}

// A scratch utility file, written by nobody, closed at step end.
int32_t open_scratch_file(ProcContext* ctx) {
  DsOpenDesc desc;
  rt_utility_open_desc(&desc);
  int32_t rc = host_utility_open(&ctx->run->scratch_file, &desc);
  if (rc >= 0) return 0;
  host_status_print(nullptr, rc);
  return kStepServiceFailed;
}

// Columns the nested-logit models add to an OUTEST= row.
int32_t count_nl_columns(ProcContext* ctx) {
  RunState* run = ctx->run;
  int64_t levels = 0, nodes = 0;
  NestTree* tree = run->nest_trees;
  for (ModelChainEntry* e = run->models; e; e = e->next, tree = tree ? tree->next : nullptr) {
    ModelSpec* spec = e->specs;
    if (spec && est_model_type(spec->model_type).tree) {
      ++run->nl_model_count;
      levels = levels > spec->response_count ? levels : spec->response_count;
      spec->no_nest = tree && tree->level_count > 0 ? 0 : 1;
    }
    if (!tree || tree->level_count <= 0) continue;
    levels = levels > tree->level_count ? levels : tree->level_count;
    for (int32_t l = 0; l < tree->level_count; ++l)
      nodes = nodes > tree->levels[l].node_count ? nodes : tree->levels[l].node_count;
  }
  run->nl_outest_columns = 0;
  if (run->nl_model_count == 0) return 0;
  int64_t columns = (levels - 1) * nodes + levels * run->outest_var_count;
  if (columns > INT32_MAX) {
    rt_log_error(msg::nl_estimate_columns_too_many, columns);
    return kStepSetupError;
  }
  run->nl_outest_columns = static_cast<int32_t>(columns);
  return 0;
}

void make_text_buffer(TextBuffer& buffer, int64_t capacity) {
  buffer.chars = static_cast<char*>(proc_alloc_or_end(host_env->task_allocator, capacity, 0));
  std::memset(buffer.chars, ' ', static_cast<size_t>(capacity));
  buffer.capacity = capacity;
  buffer.length = 0;
}

// The OUTEST= checks and text buffers, and the value cells that the OUT=
// and OUTEST= definitions read from.
int32_t make_value_cells(ProcContext* ctx, const SetupWalk& w) {
  RunState* run = ctx->run;
  bool all_nl = run->nl_model_count == run->model_count;
  int64_t cells = all_nl ? rt_max_int(w.cell_need, run->nl_outest_columns)
                         : static_cast<int64_t>(w.cell_need) + run->nl_outest_columns;
  if (w.outest) {
    if (run->model_count > 1) {
      host_msg_issue(msg::outest_single_model);
      return kStepSetupError;
    }
    int64_t params = run->nl_model_count == 0 ? run->outest_var_count : run->nl_outest_columns;
    const int32_t columns = proc_outest_column_count(ctx);
    if (columns < 0) return kStepNoMemory;
    int64_t row = static_cast<int64_t>(columns) + params;
    if (row > cells) cells = row;
    make_text_buffer(run->text_model, 32);
    make_text_buffer(run->text_type, 8);
    make_text_buffer(run->text_depvar, rt_max_int(run->name_width, 12));
    make_text_buffer(run->text_method, 8);
    make_text_buffer(run->text_name, 32);
    make_text_buffer(run->status_text, 32);
  }
  cells += w.max_links;
  if (cells > INT32_MAX / 8) {
    rt_log_error(msg::output_cells_too_many, cells);
    return kStepSetupError;
  }
  run->value_cells = nullptr;
  run->value_cell_count = static_cast<int32_t>(cells);
  if (cells > 0)
    run->value_cells = static_cast<double*>(
        proc_alloc_or_end(host_env->proc_allocator, cells * static_cast<int64_t>(sizeof(double)), kHostAllocZeroed));
  return 0;
}

int32_t setup(ProcContext* ctx) {
  RunState* run = ctx->run;
  StmtRecord* proc = proc_task_record()->root;
  SetupWalk w;
  if (complete_proc_options(ctx, proc) != 0) return kStepSetupError;
  if (proc_int_part(proc->slots[kSlotType].value.number, "TYPE", &w.proc_type) != 0) return kStepSetupError;
  settle_ids(proc, w);
  run->outest_var_count = 0;
  run->outest_var_cap = 0;

  StmtRecord* first = drop_leading_statements(ctx, proc);
  if (!first) {
    host_msg_issue(msg::no_model_statement);
    return 4;
  }
  if (proc_bridge_load(ctx) != 0) return kStepSetupError;
  run->model_count = 0;
  run->nl_model_count = 0;
  run->nl_outest_columns = 0;
  run->param_name_width = 32;
  w.outest = run->outest != nullptr;

  int32_t rc = walk_models(ctx, first, w);
  if (rc == 0) rc = open_scratch_file(ctx);
  if (rc == 0) rc = count_nl_columns(ctx);
  if (rc == 0) rc = make_value_cells(ctx, w);
  if (rc != 0) return rc;
  if (w.outest) {
    est_outest_define(ctx);
    if (ctx->status != 0) return ctx->status;
  }
  rc = proc_setup_readers(ctx, w.output_count);
  if (rc != 0) return rc;
  run->param_name_width = rt_min_int(run->param_name_width, 256);
  return 0;
}

}  // namespace

int32_t proc_setup_models(ProcContext* ctx) {
  int32_t rc = setup(ctx);
  proc_dump_setup(ctx);
  return fail(ctx, rc);
}
