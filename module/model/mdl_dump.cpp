// Test aid --dump=model: after each model run, one block of key=value lines
// with the options, dimensions, names and Gauss–Laguerre rule of the model.
#include "model/mdl_dump.h"

#include <cstdio>
#include <cstring>

#include "abi/nlo_bridge.h"
#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"

namespace {

// One value, built in a fixed buffer; a list too long for it ends in "...".
struct Value {
  // Stays NUL-terminated after the constructor and after each add, so it can be printed at any
  // point.
  char text[4096];
  // Characters held, without the terminator; also the offset where the next piece goes.
  int32_t used = 0;
  // Once set, later pieces are dropped, so the "..." stays at the end.
  bool full = false;

  Value() { text[0] = '\0'; }
  // Appends n bytes of s, which need no terminator. A piece goes in whole or not at all.
  void add(const char* s, int32_t n) {
    if (full) return;
    // The 4 spare bytes keep room for "..." and its terminator. The largest total accepted is
    // 4091, so a later cut writes at most bytes 4091 to 4094 of the 4096.
    if (used + n + 4 >= static_cast<int32_t>(sizeof text)) {
      std::memcpy(text + used, "...", 4);
      used += 3;
      full = true;
      return;
    }
    std::memcpy(text + used, s, static_cast<size_t>(n));
    used += n;
    text[used] = '\0';
  }
  // Nothing is written before the first item, so a list never starts with a blank.
  void sep() {
    if (used > 0) add(" ", 1);
  }
  void num(int64_t v) {
    char buf[24];
    add(buf, std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v)));
  }
  // 17 significant digits tell any two different doubles apart, so two dumps can be compared
  // exactly.
  void real(double v) {
    char buf[40];
    add(buf, std::snprintf(buf, sizeof buf, "%.17g", v));
  }
};

void line(const char* key, const Value& v) { host_print_line("model: %s=%s", key, v.text); }

void line(const char* key, int64_t n) {
  Value v;
  v.num(n);
  line(key, v);
}

// A null array or a count below 1 gives an empty value; the key is still printed.
Value ints(const int32_t* a, int32_t n) {
  Value v;
  for (int32_t i = 0; a && i < n; ++i) {
    v.sep();
    v.num(a[i]);
  }
  return v;
}

// A null array prints as "null", which keeps it distinct from an array with no entries.
Value doubles(const double* a, int32_t n) {
  Value v;
  if (!a) v.add("null", 4);
  for (int32_t i = 0; a && i < n; ++i) {
    v.sep();
    v.real(a[i]);
  }
  return v;
}

// Stops at the first entry without characters, even when later entries have some.
Value texts(const TextBuffer* t, int32_t n) {
  Value v;
  for (int32_t i = 0; t && i < n && t[i].chars; ++i) {
    v.sep();
    v.add(t[i].chars, static_cast<int32_t>(t[i].length));
  }
  return v;
}

// Entries are slots of kParamNameEntry bytes: a 16-bit length, then the characters.
Value labels(const char* l, int32_t k) {
  Value v;
  for (int32_t i = 0; l && i < k; ++i) {
    int16_t len = 0;
    const char* entry = l + int64_t{i} * kParamNameEntry;
    // Copied rather than read through a cast, since a slot in a char array need not be aligned for
    // int16_t.
    std::memcpy(&len, entry, 2);
    // An empty slot leaves no gap, so the place of a label in the output need not be its parameter
    // index.
    if (len <= 0) continue;
    v.sep();
    // Clips a length larger than the slot, so the read never runs into the next label.
    v.add(entry + 2, len > kParamNameEntry - 2 ? kParamNameEntry - 2 : len);
  }
  return v;
}

Value pairs(const ModelState* ms) {
  Value v;
  for (int32_t i = 0; ms->corr_row && i < ms->n_corr; ++i) {
    char buf[32];
    v.sep();
    v.add(buf, std::snprintf(buf, sizeof buf, "(%d,%d)", ms->corr_row[i], ms->corr_col[i]));
  }
  return v;
}

Value text(const char* s, int32_t n) {
  Value v;
  if (s) v.add(s, n);
  return v;
}

}  // namespace

void mdl_dump_model(const ProcContext* ctx) {
  if (host_dump_wanted("model") == 0) return;
  const ModelState* ms = ctx->mstate;
  const ModelFlags* f = ctx->mflags;
  const ModelOptions* mo = ctx->mopts;
  const RunState* run = ctx->run;
  if (!ms || !f || !mo || !run) return;
  host_print_line("model: by_group=%d model=%d status=%d", ctx->by_group, run->model_index + 1, ctx->status);
  const NloBridge* b = run->bridge;
  // Null without a bridge or its results; cov_kind then prints 0.
  const NloCovarianceSettings* cov = (b && b->results) ? b->results->cov_state : nullptr;
  line("type", mo->model_type);
  line("method", text(run->text_method.chars, static_cast<int32_t>(run->text_method.length)));
  line("technique", mo->technique);
  line("block_technique", b && b->options ? b->options->technique : 0);
  line("covest", mo->covest);
  line("cov_kind", cov ? cov->covariance_kind : 0);
  line("max_iter", mo->max_iter);
  line("opt_method", mo->opt_method);
  line("own_nloptions", f->own_nloptions);
  line("print", f->print);
  line("itprint", f->itprint);
  line("same_scale", f->samescale);
  line("sp_scale", f->spscale);
  line("check_variables", f->check_variables);
  line("nchoice_layout", f->nchoice_layout);
  line("fd_hessian", f->fd_hessian);
  line("datascale_infnorm", f->datascale);
  line("seed", ms->seed);
  line("rand_state", ms->random_state);
  line("halton_start", ms->halton_start);
  line("draw_count", ms->n_draws);
  line("draw_kind", mo->draw_kind);
  // Passed as an array of one to get the 17-digit format; the integer overload of line would
  // truncate it.
  line("randinit_width", doubles(&ms->randinit_range, 1));
  line("design_dim", ms->design_dim);
  line("row_width", ms->row_stride);
  line("K", ms->param_count);
  line("ext_dim", ms->xpx_dim);
  line("linear_count", ms->n_coef);
  line("linear_ec_count", ms->linear_ec_count);
  line("alt_count", ms->alt_count);
  line("alternatives", ints(ms->alternatives, ms->alt_count));
  line("scale_count", ms->scale_count);
  line("mxl_kind_sizes", ints(ms->mxl_kind_sizes, ms->mxl_kind_sizes ? 4 : 0));
  line("coef_kind", ints(ms->draw_codes, ms->regressor_count));
  line("probit_var_count", ms->n_std);
  line("probit_corr_count", ms->n_corr);
  line("probit_free_alts", ints(ms->std_alt, ms->n_std));
  line("probit_corr_pairs", pairs(ms));
  line("ghk_dimension", ms->ghk_state ? ms->ghk_state->dim : 0);
  // One name more than ext_dim.
  line("param_names", texts(ms->column_names, ms->xpx_dim + 1));
  line("param_labels", labels(ms->param_names, ms->param_count));
  line("response_names", texts(ms->response_names, ms->response_count));
  line("choice_names", texts(ms->choice_var_names, f->nchoice_layout ? 1 : ms->choice_cols));
  line("name_width", run->name_width);
  line("param_name_width", run->param_name_width);
  line("max_format_width", ms->max_format_width);
  line("integrate", ms->integration_method);
  line("laguerre_order", ms->node_count);
  line("laguerre_nodes", doubles(ms->laguerre_nodes, ms->node_count));
  line("laguerre_weights", doubles(ms->laguerre_weights, ms->node_count));
}
