// The TestResults table: one row per statistic each TEST statement asks
// for, in the order Wald, LR, LM. A failed table message is written to the
// log and ends the table; the step goes on.
#include <cstring>

#include "abi/missing.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "est/est_tables.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "msg_names.h"
#include "proc/restrict/restrict_state.h"

namespace {

constexpr int32_t kNameChars = 32;

// Storage behind the table's columns: each column holds the address of one field, so a row is
// printed by overwriting the fields and emitting. The extra character in each text field is room
// for the closing NUL.
struct TestRow {
  char test[kNameChars + 1];
  char type[kNameChars + 1];  // 16 used; the column reads up to a NUL
  double statistic;
  double p;
  char label[kDisplayTextSize + 1];
};

// The Test cell: the statement's label, else the equation's, else "Test<t>".
void name_cell(char* cell, const RestrictEquation& test, int32_t t) {
  const TextBuffer* label = test.stmt_label.length > 0 ? &test.stmt_label
                            : test.eq_label.length > 0 ? &test.eq_label
                                                       : nullptr;
  // The number is the zero-based index, so an unlabelled first test appears as "Test0".
  if (label == nullptr) {
    host_snprintf(cell, kNameChars + 1, "Test%i", t);
    return;
  }
  // A label of 40 characters is cut to its first 32, with the NUL at index 32, the last element of
  // the cell.
  const int64_t length = label->length < kNameChars ? label->length : kNameChars;
  std::memcpy(cell, label->chars, static_cast<size_t>(length));
  cell[length] = '\0';
}

void emit(HostObject* table, TestRow& row, HostMsgId type_message, double statistic, double p) {
  // Clearing the whole field removes the previous statistic's name and guarantees a NUL after the
  // 16 characters the copy may fill.
  std::memset(row.type, 0, sizeof row.type);
  host_msg_text_copy(row.type, 16, type_message.catalogue, type_message.number);
  row.statistic = statistic;
  row.p = p;
  rt_send_message(table, nullptr, hostm_row_emit, 0, nullptr);
}

}  // namespace

void est_print_test_results(ProcContext* ctx) {
  const RestrictState* rs = ctx->restrict;
  if (ctx->mflags->print == 0 || rs == nullptr || rs->rows_failed != 0) return;
  int32_t rows = 0;
  // With restrictions but no TEST records, rows stays 0 and the table is still created, published
  // and closed without rows.
  if (rs->tests != nullptr)
    rows = rs->test_count;
  else if (rs->eq_row_count <= 0 && rs->ineq_row_count <= 0)
    return;

  HostObject* table = nullptr;
  if (est_table_create(ctx, "data", "TestResults", &msg::title_test_results, &table) < 0) return;
  // One row object serves the whole table. It must stay at this address until the last row is
  // emitted, because the columns below point into it.
  TestRow row{};
  rt_add_typed_column(table, host_str_from_msg(msg::label_test), "Test", "c", row.test);
  rt_add_typed_column(table, host_str_from_msg(msg::label_type), "Type", "t", row.type);
  rt_add_typed_column(table, host_str_from_msg(msg::label_statistic), "Statistic", "s", &row.statistic);
  rt_add_typed_column(table, host_str_from_text("", 0), "ProbChiSq", "p", &row.p);
  rt_add_typed_column(table, host_str_from_msg(msg::label_label), "Label", "l", row.label);
  HostAttr option[2] = {host_attr_string(hosta_option, host_str_from_text("maxnaml", -1)), host_attr_int(hosta_value, rt_max_int(12, 15))};
  rt_send_message(table, nullptr, hostm_set_option, 2, option);
  // The columns have to be declared complete before publishing, and rows are sent only once
  // publishing has succeeded.
  if (est_table_send(table, hostm_columns_done) < 0) return;
  HostObject* published = nullptr;
  if (est_table_publish(ctx, table, "kuv.qrv.TestResults", &published) < 0) return;

  for (int32_t t = 0; t < rows; ++t) {
    const RestrictEquation& test = rs->tests[t];
    // Zeroing in place keeps the column addresses valid, and it leaves the last byte of label at
    // NUL after the full-width copy below.
    std::memset(&row, 0, sizeof row);
    name_cell(row.test, test, t);
    std::memcpy(row.label, test.display_text, kDisplayTextSize);
    const double none = missing_value();
    // A test asking for all three kinds gives three rows with the same name and label. Wald values
    // are printed as stored, since the Wald computation already leaves them missing for a failed
    // test; LR and LM are replaced by missing here.
    if (test.test_kinds & kTestWald) emit(table, row, msg::label_wald, test.wald_stat, test.wald_p);
    if (test.test_kinds & kTestLr)
      emit(table, row, msg::label_lr, test.failed ? none : test.lr_stat, test.failed ? none : test.lr_p);
    if (test.test_kinds & kTestLm)
      emit(table, row, msg::label_lm, test.failed ? none : test.lm_stat, test.failed ? none : test.lm_p);
  }

  // The close goes to the table, while the release takes the handle that publishing returned.
  if (est_table_send(table, hostm_close) < 0) return;
  est_table_release(ctx, published);
}
