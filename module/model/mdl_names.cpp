// Parameter names and labels of a model: "Intercept", then the names of
// the kind's layout (for a type whose parameters follow its tree, only the
// estimated ones and no intercept); then the response and choice variable
// names, the aligned copies and the counted labels (kParamNameEntry bytes each).
#include <cstring>

#include "abi/host_env.h"
#include "abi/host_types.h"
#include "core/model_kind.h"
#include "core/model_records.h"
#include "core/param_table.h"
#include "core/proc_context.h"
#include "core/setup_records.h"
#include "host/host_vectors.h"
#include "host/module_globals.h"
#include "host/rt_array.h"
#include "host/rt_text.h"
#include "host/step_codes.h"
#include "model/mdl_names.h"
#include "model/mdl_nest_param_names.h"
#include "model/mdl_nl_setup.h"
#include "model/mdl_setup.h"
#include "msg_names.h"

namespace {

constexpr int32_t kNameMax = 32;

struct Namer {
  ProcContext* ctx;
  ModelState* ms;
  RunState* run;
  const ModelSpec* spec;
  HostVarDesc* descs;  // one per regressor, what column_descs points at
  HostVarDesc scratch;  // the layout's last name look-up
  int32_t next;        // next param_names entry
  // The variables the layout names widen the format (a tree's names, which
  // describe no regressor of their own).
  bool widen_formats;
};

void raise_width(Namer& n, int32_t length) { n.run->name_width = rt_max_int(n.run->name_width, length); }

void put(Namer& n, const char* text, int32_t length) {
  if (n.next > n.ms->xpx_dim) return;
  mdl_text_set(&n.ms->column_names[n.next++], text, length);
  raise_width(n, length);
}

// A failed look-up ends the step: parameters without their variables'
// names would be reported under made-up ones.
void lookup_failed(int32_t rc) {
  host_status_print(nullptr, rc);
  host_step_end(kStepServiceFailed, 0);
}

// The variable's name and display width.
HostVarDesc* describe(Namer& n, int32_t list_pos) {
  HostVarDesc* d = &n.descs[list_pos - n.spec->response_count];
  const int32_t rc = host_var_info(n.run->data, n.spec->vars[list_pos], d);
  if (rc < 0) lookup_failed(rc);
  if (rc < 0 || !d->name) {
    d->name = "";
    d->name_length = 0;
  }
  return d;
}

int32_t var_name(Namer& n, int32_t var, char* out) {
  HostVarDesc d;
  std::memset(&d, 0, sizeof d);
  const int32_t rc = host_var_info(n.run->data, var, &d);
  if (rc < 0) lookup_failed(rc);
  if (rc < 0 || !d.name) return 0;
  const int32_t len = rt_min_int(d.name_length, kNameMax);
  std::memcpy(out, d.name, static_cast<size_t>(len));
  return len;
}

// The regressor's description for the tables, and its display width.
void describe_regressor(Namer& n, int32_t i) {
  const int32_t pos = n.spec->response_count + i;
  HostVarDesc* d = describe(n, pos);
  static_cast<void**>(n.run->column_descs)[pos] = d;
  n.ms->max_format_width = rt_max_int(n.ms->max_format_width, d->display_width);
}

// The layout's name look-up: a failed look-up ends the step.
int32_t layout_var_name(void* user, int32_t var, const char** chars) {
  Namer& n = *static_cast<Namer*>(user);
  std::memset(&n.scratch, 0, sizeof n.scratch);
  const int32_t rc = host_var_info(n.run->data, var, &n.scratch);
  if (rc < 0) lookup_failed(rc);
  if (rc < 0 || !n.scratch.name) {
    *chars = "";
    return 0;
  }
  if (n.widen_formats) n.ms->max_format_width = rt_max_int(n.ms->max_format_width, n.scratch.display_width);
  *chars = n.scratch.name;
  return n.scratch.name_length;
}

// The kind's layout of the model into ModelState.param_table: 0, or the
// layout's answer.
int32_t run_layout(Namer& n) {
  ModelState* ms = n.ms;
  param_table_init(&ms->param_table, n.ctx->model_pool);
  const int32_t h = n.spec->response_count;
  LayoutSource source{n.spec,          n.run->nest_cur, n.spec->vars + h, ms->regressor_count, ms->alternatives,
                      ms->alt_count,   layout_var_name, &n};
  return n.ctx->kind->layout(&source, &ms->param_table);
}

// The step code of a layout's answer other than 0.
int32_t layout_failed(Namer& n, int32_t rc) {
  return n.ctx->status = rc == kLayoutNoRoom ? kStepNoMemory : kStepDataError;
}

// The layout's names after the intercept's. 0, kStepDataError after a
// name too long, or kStepNoMemory when the layout finds no room.
int32_t names_from_layout(Namer& n) {
  const int32_t rc = run_layout(n);
  // The names before a failed one are kept, as the dump shows them.
  const ParamTable& t = n.ms->param_table;
  for (int32_t i = 0; i < t.count; ++i) put(n, t.entries[i].name, t.entries[i].name_length);
  return rc != 0 ? layout_failed(n, rc) : 0;
}

// The names of a type whose parameters follow its tree: the estimated
// entries only, in the layout's order. An inclusive value the tree does
// not estimate is no parameter, but its stem still widens the names.
int32_t names_from_tree_layout(Namer& n) {
  if (n.run->nest_cur == nullptr) return n.ms->param_count != 0 ? n.ctx->status = kStepDataError : 0;
  n.widen_formats = true;
  const int32_t rc = run_layout(n);
  const ParamTable& t = n.ms->param_table;
  int32_t written = 0;
  for (int32_t i = 0; i < t.count; ++i) {
    const ParamEntry& e = t.entries[i];
    if (e.estimate >= 0) {
      put(n, e.name, e.name_length);
      ++written;
    } else if (e.role == ParamRole::kInclusiveValue) {
      raise_width(n, mdl_nest_iv_stem_length(e.name, e.name_length));
    }
  }
  if (rc != 0) return layout_failed(n, rc);
  // The record's count of the names, plus one; the restriction marks read
  // the parameter table itself.
  n.ms->name_slot_count = written + 1;
  if (written != n.ms->param_count) return n.ctx->status = kStepDataError;
  return 0;
}

void store_list(Namer& n, TextBuffer* out, const int32_t* vars, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    char name[kNameMax];
    const int32_t len = var_name(n, vars[i], name);
    mdl_text_set(&out[i], name, len);
    raise_width(n, len);
  }
}

void aligned_and_labels(Namer& n) {
  ModelState* ms = n.ms;
  const int32_t entries = ms->xpx_dim + 1;
  for (int32_t i = 0; i < entries; ++i) {
    const TextBuffer& src = ms->column_names[i];
    const auto len = static_cast<int32_t>(rt_min_int(static_cast<int32_t>(src.length), kNameMax));
    int32_t trimmed = src.chars ? static_cast<int32_t>(rt_trimmed_length(src.chars, len)) : 0;
    char text[kNameMax];
    std::memset(text, ' ', sizeof text);
    if (trimmed < 1) trimmed = 1;
    const int32_t end = rt_max_int(len, trimmed);
    if (src.chars && src.length > 0) std::memcpy(text + end - trimmed, src.chars, static_cast<size_t>(rt_min_int(trimmed, len)));
    mdl_text_set(&ms->param_names_aligned[i], text, kNameMax);
  }
  // Every type but one whose names follow its tree skips entry 0, the intercept that no
  // model estimates.
  const int32_t first = n.ctx->kind->tree ? 0 : 1;
  for (int32_t k = 0; k < ms->param_count; ++k) {
    char* label = ms->param_names + int64_t{k} * kParamNameEntry;
    std::memset(label + 2, ' ', kNameMax);
    const int32_t idx = first + k;
    int16_t len = 0;
    if (idx < entries && ms->column_names[idx].chars) {
      len = static_cast<int16_t>(ms->column_names[idx].length);
      std::memcpy(label + 2, ms->column_names[idx].chars, static_cast<size_t>(rt_min_int(len, kNameMax)));
    }
    std::memcpy(label, &len, 2);
  }
}

}  // namespace

void mdl_text_set(TextBuffer* text, const char* chars, int32_t length) {
  if (!text->chars || length > text->capacity) {
    // A fresh text holds at least a whole name; the old block stays with
    // the task allocator, which frees it at the end of the step.
    const int64_t capacity = text->chars ? length : rt_max_int(length, kNameMax);
    text->chars = static_cast<char*>(proc_alloc_or_end(host_env->task_allocator, capacity, kHostAllocZeroed));
    text->capacity = capacity;
  }
  std::memset(text->chars, ' ', static_cast<size_t>(text->capacity));
  if (length > 0) std::memcpy(text->chars, chars, static_cast<size_t>(length));
  text->length = length;
}

int32_t mdl_name_put_int(int32_t n, char name[32], int32_t pos) {
  char digits[12];
  const int32_t len = rt_int_to_text(n, digits);
  const int32_t room = rt_max_int(0, kNameMax - pos);
  std::memcpy(name + pos, digits, static_cast<size_t>(rt_min_int(len, room)));
  return static_cast<int32_t>(rt_trimmed_length(name, kNameMax));
}

int32_t mdl_param_names(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  RunState* run = ctx->run;
  Namer n{ctx, ms, run, mdl_spec(ctx), nullptr, {}, 0, false};
  const int32_t p = ms->regressor_count;
  n.descs = static_cast<HostVarDesc*>(mdl_alloc(ctx, int64_t{p} * static_cast<int64_t>(sizeof(HostVarDesc)), kHostAllocZeroed));
  if (ctx->status != 0) return ctx->status;

  const bool tree = ctx->kind->tree != 0;
  if (tree) {
    if (names_from_tree_layout(n) != 0) return ctx->status;
  } else {
    // Entry 0 is the intercept, which the labels skip for every type but
    // the nested logit.
    put(n, "Intercept", 9);
    for (int32_t i = 0; i < p; ++i) describe_regressor(n, i);
    if (names_from_layout(n) != 0) return ctx->status;
  }
  char response[kNameMax];
  const int32_t rlen = var_name(n, n.spec->vars[0], response);
  put(n, response, rlen);
  run->param_name_width = rt_max_int(run->param_name_width, ms->max_format_width);
  store_list(n, ms->response_names, n.spec->vars, ms->response_count);
  if (ctx->mflags->nchoice_layout) {
    mdl_text_set(&ms->choice_var_names[0], "CHOICE", 6);
    raise_width(n, 6);
  } else {
    store_list(n, ms->choice_var_names, n.spec->choice_vars, ms->choice_cols);
  }
  aligned_and_labels(n);
  run->param_name_width = rt_min_int(run->param_name_width, 256);
  if (tree) mdl_nl_alternative_nest(ctx);
  return ctx->status;
}
