// Test aid --dump=pass: what the two data passes left, one "pass:" line per
// item, numbers with 17 significant digits and "." for a missing value.
// Long arrays show their first 64 entries.
#include <cmath>
#include <cstdint>

#include "abi/missing.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "model/mdl_passes.h"
#include "model/nest_tree.h"

namespace {

// Prints the state of the data passes as text lines, but only when the "pass" dump is requested.
// The dump routine picks the items by stage and by how far the model got, and hands each to a
// scalar or array printer. Both build one Line in a fixed buffer and print it whole.
constexpr int32_t kShown = 64;
// Wide enough for 64 doubles: at 17 digits with sign and exponent a number takes at most 24
// characters, so with spaces about 1600.
constexpr int32_t kLine = 2048;

// The text has no terminator until the first add, so a Line must receive a piece before it is
// printed. Text beyond the buffer is dropped, keeping one byte for the terminator.
struct Line {
  char text[kLine];
  int32_t used = 0;
  void add(const char* piece) {
    while (*piece && used < kLine - 1) text[used++] = *piece++;
    text[used] = '\0';
  }
  void add_double(double v) {
    char buf[40];
    if (is_missing(v) || std::isnan(v)) {
      add(".");
      return;
    }
    host_snprintf(buf, sizeof buf, "%.17g", v);
    add(buf);
  }
  void add_int(int64_t v) {
    char buf[24];
    host_snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    add(buf);
  }
  void print() { host_print_line("%s", text); }
};

void scalar(const char* name, double v) {
  Line l;
  l.add("pass: ");
  l.add(name);
  l.add("=");
  l.add_double(v);
  l.print();
}

template <typename T>
void array(const char* name, const T* values, int64_t n) {
  Line l;
  l.add("pass: ");
  l.add(name);
  l.add("=");
  if (!values) {
    l.add("null");
    l.print();
    return;
  }
  for (int64_t i = 0; i < n && i < kShown; ++i) {
    if (i) l.add(" ");
    // The choice goes by element size, so an 8-byte element type is printed as a double and other
    // sizes as integers.
    if constexpr (sizeof(T) == sizeof(double))
      l.add_double(values[i]);
    else
      l.add_int(values[i]);
  }
  if (n > kShown) l.add(" ...");
  l.print();
}

}  // namespace

// Stage 1 prints the row counts and crossproducts and returns; other stages print the rows held
// and, if the fit got that far, the estimates.
void mdl_pass_dump(const ProcContext* ctx, int32_t stage) {
  if (host_dump_wanted("pass") == 0) return;
  const ModelState* ms = ctx->mstate;
  const FitStats* fit = ctx->fit;
  const ModelFlags* mf = ctx->mflags;
  const int32_t w = ms->design_dim;
  if (stage == 1) {
    scalar("rows_read", ms->group_obs);
    scalar("rows_used", ms->rows_used);
    scalar("rows_read_int", ms->row_count);
    scalar("rows_used_int", ms->rows_used_int);
    // A symmetric matrix of order w stored as a triangle: w = 4 gives 4 * 5 / 2 = 10 entries.
    array("pass_crossproducts", ms->pass_crossproducts, static_cast<int64_t>(w) * (w + 1) / 2);
    array("alternatives", ms->alternatives, ms->alt_count);
    scalar("alt_count", ms->alt_count);
    scalar("sse", fit->sse);
    scalar("error_df", fit->error_df);
    return;
  }
  const int32_t p = ms->regressor_count;
  scalar("rows_in_memory", mf->rows_in_memory);
  scalar("row_buffer_null", ms->design_rows ? 0 : 1);
  scalar("design_rows_null", ms->set_rows ? 0 : 1);
  scalar("choice_sets", fit->choice_sets);
  // A nested logit counts over its tree's alternatives.
  const NestTree* tree = ctx->run->nest_cur;
  const int32_t cells = ctx->mopts->model_type == MODEL_NL && tree ? tree->alt_count : ms->alt_count;
  array("chosen_freq", ms->choice_freq, ms->choice_freq ? cells : 0);
  if (mf->datascale) {
    array("scale_factors", ms->data_scales, p);
    array("scale_flags", ms->scale_flags, p);
  }
  // After a failure the items below are left out; a nested logit also ends here, on the next line.
  if (ctx->status != 0) return;
  if (ctx->mopts->model_type == MODEL_NL) return;
  if (ctx->mopts->model_type != MODEL_MXL) scalar("rank", fit->xpx_rank);
  scalar("free_params", fit->free_params);
  array("B", ms->xpx_start, w - 1);
  array("E", ms->start_std_errors, w - 1);
  scalar("sse", fit->sse);
  scalar("mse", fit->mse);
  scalar("error_df", fit->error_df);
  scalar("model_ss", fit->model_ss);
  scalar("total_ss", fit->total_ss);
  scalar("r_square", fit->r_square);
  scalar("adj_r_square", fit->adj_r_square);
  scalar("loglik", ms->loglik);
  scalar("aic", fit->aic);
  scalar("sbc", fit->sbc);
}
