// The ResponseProfile and GoodnessOfFit tables after the fit summary. A
// failed table message is written to the log and ends the table; the step
// goes on.
#include <cstring>

#include "abi/missing.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_model_types.h"
#include "est/est_tables.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "host/rt_text.h"
#include "model/nest_tree.h"
#include "msg_names.h"

namespace {

// GoodnessOfFit rows: the measure entry of each, in the table's order.
constexpr int32_t kGofRowMeasure[9] = {0, 1, 7, 5, 6, 2, 3, 4, 8};
// Row i takes its label from message 167 + i and its formula from 177 + i, so both message runs
// must stay in the order of kGofRowMeasure. Row 3, for example, shows measures[5] with messages
// 170 and 180.
constexpr int32_t kGofLabelFirst = 167;
constexpr int32_t kGofFormulaFirst = 177;

// Rows are sent without looking at their status.
void emit_row(HostObject* table) { rt_send_message(table, nullptr, hostm_row_emit, 0, nullptr); }

// The columns are bound to the addresses of these fields and a row is emitted without passing
// values. One object must therefore stay in place from the column declarations to the last row,
// which is why the row writers take it by reference.
struct ProfileRow {
  int32_t index = 0;
  double freq = 0.0;
  double percent = 0.0;
};

// Rows of a nested-logit model with several CHOICE= variables: per member of
// each level-1 nest its ancestors' ids from the top down, then its
// alternative code; the frequencies in this tree order.
void nested_rows(ProcContext* ctx, HostObject* table, ProfileRow& row, const NestTree* tree) {
  const ModelState* ms = ctx->mstate;
  const int32_t levels = tree->level_count;
  const int32_t cells = ms->choice_cols;
  const NestLevel* first = mdl_nest_level(tree, 1);
  if (first == nullptr) return;
  for (int32_t i = 0; i < first->node_count; ++i) {
    const NestNode& node = first->nodes[i];
    // The last cell is left for the alternative code and the top level gets none. With three
    // levels, cells 0 and 1 take the ids at levels 2 and 1, and cell 2 the member's code. The test
    // against cells keeps the writes within the declared value columns.
    for (int32_t k = 0; k + 1 < levels && k < cells; ++k) {
      const int32_t level = levels - 1 - k;
      const int32_t at = mdl_nest_ancestor(tree, 1, i, level);
      const NestLevel* lv = mdl_nest_level(tree, level);
      ms->profile_cells[k] = at >= 0 && lv != nullptr ? lv->nodes[at].id : 0;
    }
    // The index runs on across the nests, because it is both the Index column and the subscript of
    // choice_freq. Restarting it per nest would pair alternatives with the wrong frequencies.
    for (int32_t j = 0; j < node.member_count && row.index < tree->alt_count; ++j) {
      if (levels - 1 < cells) ms->profile_cells[levels - 1] = node.members[j];
      row.freq = ms->choice_freq[row.index];
      const double n = ctx->fit->choice_sets;
      if (n > 0) row.percent = 100.0 * row.freq / n;
      emit_row(table);
      ++row.index;
    }
  }
}

// Rows over a list of alternative codes with their frequencies.
void flat_rows(ProcContext* ctx, HostObject* table, ProfileRow& row, const int32_t* codes, int32_t count) {
  const double n = ctx->fit->choice_sets;
  // The bound field is itself the loop counter, so every emitted row shows its position, counted
  // from 0.
  for (row.index = 0; row.index < count; ++row.index) {
    ctx->mstate->profile_cells[0] = codes[row.index];
    row.freq = ctx->mstate->choice_freq[row.index];
    // 30 choices in 120 sets give 25. Without a positive set count the field keeps the missing
    // value the caller put there.
    if (n > 0) row.percent = 100.0 * row.freq / n;
    emit_row(table);
  }
}

}  // namespace

// The steps depend on their order: columns are declared before hostm_columns_done, the table is
// published before its first row, and the release follows a successful close.
void est_print_response_profile(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  const ModelFlags* mf = ctx->mflags;
  HostObject* table = nullptr;
  if (est_table_create(ctx, "data", "ResponseProfile", &msg::title_response_profile, &table) < 0) return;

  ProfileRow row;
  if (est_table_column(table, "Index", nullptr, hostcol_int, &row.index, 0, 5, 0, nullptr) < 0) return;
  const int32_t value_columns = mf->nchoice_layout ? 1 : ms->choice_cols;
  for (int32_t c = 0; c < value_columns; ++c) {
    const TextBuffer& name = ms->choice_var_names[c];
    char text[257];
    // The cap leaves the last of the 257 bytes for the terminator, so a name of 300 characters is
    // cut to 256.
    const int64_t length = name.length < 256 ? name.length : 256;
    std::memcpy(text, name.chars, static_cast<size_t>(length));
    text[length] = '\0';
    HostString* label = host_str_from_text(text, static_cast<int32_t>(length));
    if (est_table_column(table, text, label, hostcol_int, &ms->profile_cells[c], 0, 5, 0, "Value") < 0) return;
  }
  if (est_table_column(table, "Freq", nullptr, hostcol_double, &row.freq, 0, -1, -1, nullptr) < 0) return;
  if (est_table_column(table, "Percent", nullptr, hostcol_double, &row.percent, 0, -1, -1, nullptr) < 0) return;
  if (est_table_send(table, hostm_columns_done) < 0) return;
  HostObject* published = nullptr;
  if (est_table_publish(ctx, table, "kuv.qrv.ResponseProfile", &published) < 0) return;
  // Missing rather than 0, so that a percentage that cannot be formed does not read as a real
  // zero.
  row.percent = missing_value();

  // The run's tree is read only for model types that have one. It also decides the row order: the
  // tree's sorted alternatives or nests, otherwise the model's own alternative list.
  const NestTree* tree = est_model_type(ms->eval_model_type).tree ? ctx->run->nest_cur : nullptr;
  if (tree != nullptr) {
    if (value_columns <= 1)
      flat_rows(ctx, table, row, tree->sorted_alts, tree->alt_count);
    else
      nested_rows(ctx, table, row, tree);
  } else {
    flat_rows(ctx, table, row, ms->alternatives, ms->alt_count);
  }

  if (est_table_send(table, hostm_close) < 0) return;
  est_table_release(ctx, published);
}

void est_print_goodness_of_fit(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  if (est_model_type(ms->eval_model_type).fit_measures == 0) return;
  if (ms->active_constraint_total != 0) host_msg_issue(msg::constraints_active);

  HostObject* table = nullptr;
  if (est_table_create(ctx, "data", "GoodnessOfFit", &msg::title_goodness_of_fit, &table) < 0) return;
  double value = 0.0;
  // The label and formula columns point into ModelState and the value column at a local, so the
  // loop below refills these three places before it emits each row.
  if (est_table_column(table, "Measure", nullptr, hostcol_chars, ms->gof_label, sizeof ms->gof_label, -1, -1,
                       nullptr) < 0)
    return;
  if (est_table_column(table, "Value", nullptr, hostcol_double, &value, 0, -1, -1, nullptr) < 0) return;
  if (est_table_column(table, "Formula", nullptr, hostcol_chars, ms->gof_formula, sizeof ms->gof_formula, -1, -1,
                       nullptr) < 0)
    return;
  if (est_table_send(table, hostm_columns_done) < 0) return;
  HostObject* published = nullptr;
  if (est_table_publish(ctx, table, "kuv.qrv.GoodnessOfFit", &published) < 0) return;

  for (int32_t i = 0; i < 9; ++i) {
    // Blanking first means that a short text cannot be followed by the tail of the previous row's
    // longer one.
    std::memset(ms->gof_label, ' ', sizeof ms->gof_label);
    std::memset(ms->gof_formula, ' ', sizeof ms->gof_formula);
    rt_message_text(0, ms->gof_label, kGofLabelFirst + i, sizeof ms->gof_label);
    rt_message_text(0, ms->gof_formula, kGofFormulaFirst + i, sizeof ms->gof_formula);
    // A measure that could not be formed is passed on as missing and still gets its row, so the
    // table has nine rows for every model that reaches this loop.
    value = ctx->fit->measures[kGofRowMeasure[i]];
    emit_row(table);
  }

  if (est_table_send(table, hostm_close) < 0) return;
  est_table_release(ctx, published);
}
