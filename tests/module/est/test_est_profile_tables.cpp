// The ResponseProfile and GoodnessOfFit tables and the linear-dependency
// equations as the step's document holds them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/missing.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "host_test_step.h"
#include "model/nest_tree.h"
#include "obj/step_output.h"
#include "test_manager.h"

namespace {

// Fills model, fit and tree records by hand, has the response-profile, goodness-of-fit and
// dependency printers run over them inside a host step, and checks the items left in the finished
// document. The records are fixture members wired together once through the context, so a test
// points their fields at its local arrays and then calls run_step. A test that prints again
// changes a field or two and clears the finished documents first, because run_step reads the same
// document entry on each call. Cells are compared by column position, so a change of column order
// in a printer shows up here.
class EstProfileTables : public HostStepTest {
 protected:
  void SetUp() override {
    HostStepTest::SetUp();
    clear_finished_step_documents();
    mf.noint = 1;
    mf.print = 1;
    ms.eval_model_type = MODEL_CL;
    mo.model_type = MODEL_CL;
    fit.measures = measures;
    // The array has no initializer, so this gives the entries a test does not fill a defined
    // value.
    for (double& m : measures) m = missing_value();
    ctx.mstate = &ms;
    ctx.mflags = &mf;
    ctx.mopts = &mo;
    ctx.fit = &fit;
    ctx.run = &run;
  }

  // Runs BODY in a step with a table-output manager; the step's items.
  const std::vector<std::unique_ptr<DocItem>>& run_step(const std::function<void()>& body) {
    step([&] {
      ctx.manager = test_table_manager();
      body();
      // The step is ended before the finished documents are read below.
      host_step_end(0, 0);
    });
    // The list comes back by reference, not as a copy. Results of one run must be used before the
    // documents are cleared for the next.
    return finished_step_documents().at(1).items;
  }

  // Gives the first item of that name, or null when there is none; the tests use the null to
  // assert that a table was not printed. The pointer does not own the item.
  static const DocItem* find(const std::vector<std::unique_ptr<DocItem>>& items, const std::string& name) {
    for (const auto& i : items)
      if (i->name == name) return i.get();
    return nullptr;
  }

  // Reads the integer member of the cells, so it suits integer columns; frequencies and percents
  // are read through the double member instead.
  static std::vector<int64_t> ints(const DocItem& t, size_t column) {
    std::vector<int64_t> v;
    for (const auto& r : t.rows) v.push_back(r[column].i);
    return v;
  }

  // The buffers point into the strings of STORE, which must therefore outlive them and stay
  // unchanged. The texts are moved in before their addresses are taken, since a short string may
  // keep its characters inside the string object itself. NAMES needs room for as many entries as
  // there are texts.
  static void set_names(TextBuffer* names, std::vector<std::string>& store, std::vector<std::string> texts) {
    store = std::move(texts);
    for (size_t i = 0; i < store.size(); ++i)
      names[i] = TextBuffer{static_cast<int64_t>(store[i].size()), static_cast<int64_t>(store[i].size()),
                            store[i].data()};
  }

  double measures[10];
  ModelFlags mf{};
  ModelState ms{};
  ModelOptions mo{};
  FitStats fit{};
  RunState run{};
  ProcContext ctx{};
};

// Over the sorted alternatives: Index from 0, Percent of N, summing to 100.
TEST_F(EstProfileTables, ResponseProfileFlat) {
  int32_t alternatives[3] = {2, 5, 9};
  // Parallel to the alternatives: 9 was chosen 60 times, and with 100 choice sets its Percent is
  // 100 * 60 / 100 = 60.
  double freq[3] = {10, 30, 60};
  int32_t cells[1] = {0};
  TextBuffer names[1];
  std::vector<std::string> store;
  set_names(names, store, {"mode"});
  ms.alternatives = alternatives;
  ms.alt_count = 3;
  ms.choice_freq = freq;
  ms.profile_cells = cells;
  ms.choice_var_names = names;
  ms.choice_cols = 1;
  fit.choice_sets = 100;
  const auto& items = run_step([&] { est_print_response_profile(&ctx); });
  const DocItem* t = find(items, "ResponseProfile");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->columns.size(), 4u);
  EXPECT_EQ(t->columns[1].name, "mode");
  EXPECT_EQ(t->columns[1].header, "Value");
  EXPECT_EQ(ints(*t, 0), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(ints(*t, 1), (std::vector<int64_t>{2, 5, 9}));
  double sum = 0;
  for (const auto& r : t->rows) sum += r[3].d;
  EXPECT_DOUBLE_EQ(sum, 100.0);
  EXPECT_EQ(t->rows[2][2].d, 60.0);
}

// N = 0 leaves every Percent missing.
TEST_F(EstProfileTables, ResponseProfileWithoutChoiceSets) {
  int32_t alternatives[2] = {1, 2};
  double freq[2] = {0, 0};
  int32_t cells[1] = {0};
  TextBuffer names[1];
  std::vector<std::string> store;
  set_names(names, store, {"CHOICE"});
  ms.alternatives = alternatives;
  ms.alt_count = 2;
  ms.choice_freq = freq;
  ms.profile_cells = cells;
  ms.choice_var_names = names;
  // The column count stays at its initial value in this test; the layout flag is set instead, and
  // Percent is still the fourth column.
  mf.nchoice_layout = 1;
  const auto& items = run_step([&] { est_print_response_profile(&ctx); });
  const DocItem* t = find(items, "ResponseProfile");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 2u);
  // Both rows are still printed; a Percent that would be 0/0 comes out as missing.
  for (const auto& r : t->rows) EXPECT_TRUE(is_missing(r[3].d));
}

// A three-level tree with CHOICE=(top nest alt): per member of each level-1
// nest, in level-1 node order, the ids of its level-2 ancestor and of the
// nest, then its alternative; with one CHOICE= variable the tree's
// alternatives alone.
TEST_F(EstProfileTables, ResponseProfileNestedLogit) {
  int32_t m0[2] = {1, 2}, m1[1] = {3}, m2[2] = {4, 5};
  NestNode level1[3] = {};
  // The parent is an index into the nodes of the level above, not an id. Nest id 1 occurs twice,
  // under parent 0 and under parent 1, so an id alone does not identify a nest.
  level1[0].members = m0, level1[0].member_count = 2, level1[0].id = 1, level1[0].parent = 0;
  level1[1].members = m1, level1[1].member_count = 1, level1[1].id = 2, level1[1].parent = 0;
  level1[2].members = m2, level1[2].member_count = 2, level1[2].id = 1, level1[2].parent = 1;
  // The upper levels get counts but no member lists, so the ancestor ids have to be reached
  // through the parent links.
  NestNode level2[2] = {};
  level2[0].id = 7, level2[0].member_count = 2, level2[0].parent = 0;
  level2[1].id = 8, level2[1].member_count = 1, level2[1].parent = 0;
  NestNode root[1] = {};
  root[0].member_count = 2;
  NestLevel levels[3] = {};
  levels[0].nodes = level1, levels[0].node_count = 3;
  levels[1].nodes = level2, levels[1].node_count = 2;
  levels[2].nodes = root, levels[2].node_count = 1;
  int32_t level_index[3] = {0, 1, 2};
  int32_t alternatives[5] = {1, 2, 3, 4, 5};
  NestTree tree{};
  tree.levels = levels;
  tree.level_order = level_index;
  tree.level_count = 3;
  tree.sorted_alts = alternatives;
  tree.alt_count = 5;
  run.nest_cur = &tree;
  ms.eval_model_type = MODEL_NL;
  // Parallel to the sorted alternatives. The values add up to the 100 choice sets, so Frequency
  // and Percent agree in each row.
  double freq[5] = {10, 20, 30, 25, 15};
  ms.choice_freq = freq;
  int32_t cells[3] = {0, 0, 0};
  ms.profile_cells = cells;
  TextBuffer names[3];
  std::vector<std::string> store;
  set_names(names, store, {"top", "nest", "alt"});
  ms.choice_var_names = names;
  ms.choice_cols = 3;
  fit.choice_sets = 100;

  const auto& items = run_step([&] { est_print_response_profile(&ctx); });
  const DocItem* t = find(items, "ResponseProfile");
  ASSERT_NE(t, nullptr);
  // Index, one column for each of the three choice variables, Frequency and Percent.
  ASSERT_EQ(t->columns.size(), 6u);
  EXPECT_EQ(ints(*t, 0), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ints(*t, 1), (std::vector<int64_t>{7, 7, 7, 8, 8}));
  // Alternative 4 is in the third level-1 node: its parent index 1 leads to id 8, and its own id
  // is 1. Rows 0 and 3 thus share nest id 1 and differ in the column before it.
  EXPECT_EQ(ints(*t, 2), (std::vector<int64_t>{1, 1, 2, 1, 1}));
  EXPECT_EQ(ints(*t, 3), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(t->rows[3][4].d, 25.0);
  EXPECT_EQ(t->rows[3][5].d, 25.0);

  // The tree is unchanged. With the two ancestor columns gone, Frequency moves from column 4 to
  // column 2.
  ms.choice_cols = 1;
  clear_finished_step_documents();
  const auto& one = run_step([&] { est_print_response_profile(&ctx); });
  const DocItem* u = find(one, "ResponseProfile");
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(u->columns.size(), 4u);
  EXPECT_EQ(ints(*u, 1), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(u->rows[4][2].d, 15.0);
}

// Nine rows in the table's order with their catalogue texts cut to 25 and
// 35 characters; 688/5014 first when constraints are active; none for HEV.
TEST_F(EstProfileTables, GoodnessOfFit) {
  // Distinct values make each measure recognizable in the table; the first two are then replaced
  // by 80 and 240, and the tenth entry stays missing.
  for (int i = 0; i < 9; ++i) measures[i] = 0.01 * i;
  measures[0] = 80;
  measures[1] = 240;
  ms.active_constraint_total = 1;
  const auto& items = run_step([&] { est_print_goodness_of_fit(&ctx); });
  const DocItem* t = find(items, "GoodnessOfFit");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 9u);
  // The table does not follow the array: its third row shows measures[7], then come 5, 6, 2, 3, 4
  // and 8.
  const double order[9] = {80, 240, 0.07, 0.05, 0.06, 0.02, 0.03, 0.04, 0.08};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(t->rows[static_cast<size_t>(i)][1].d, order[i]) << i;
    EXPECT_LE(t->rows[static_cast<size_t>(i)][0].text.size(), 25u);
    EXPECT_LE(t->rows[static_cast<size_t>(i)][2].text.size(), 35u);
  }
  EXPECT_EQ(t->rows[0][0].text, "Likelihood Ratio (R)");
  EXPECT_EQ(t->rows[8][0].text, "Veall-Zimmermann");
  // This formula has 33 characters, so the limit of 35 leaves it whole.
  EXPECT_EQ(t->rows[6][2].text, std::string("1 - ((LogL-K)/LogL0)^(-2/N*LogL0)").substr(0, 35));
  EXPECT_TRUE(logged("688/5014")) << log;

  ms.active_constraint_total = 0;
  clear_finished_step_documents();
  run_step([&] { est_print_goodness_of_fit(&ctx); });
  // The previous run logged this message, so the check also relies on the log starting afresh with
  // each step.
  EXPECT_FALSE(logged("688/5014")) << log;

  // The evaluated type alone is switched; the model type in the options is still conditional
  // logit.
  ms.eval_model_type = MODEL_HEV;
  clear_finished_step_documents();
  const auto& hev = run_step([&] { est_print_goodness_of_fit(&ctx); });
  EXPECT_EQ(find(hev, "GoodnessOfFit"), nullptr);
}

// x3 = x1 + 2 x2 (swept): one equation for the dependent column with the
// terms above 1e-6 only; full rank or a nested logit gives nothing.
TEST_F(EstProfileTables, DependencyNote) {
  // Packed 4 x 4 after the sweep, slot 0 the intercept column: row 3 (x3)
  // holds the regression on x1, x2.
  double xpx[10] = {1, 0, 1, 0, 0, 1, 0, 1.0, 2.0, 0};
  // One character per slot, '0' marking a dependent column, here x3. Packed row i starts at
  // i(i+1)/2, so row 3 starts at 6 and its coefficients on x1 and x2 are xpx[7] = 1 and xpx[8] =
  // 2.
  char status[5] = "1110";
  TextBuffer names[4];
  std::vector<std::string> store;
  // Names go by slot as well: the first one fills slot 0, and the regressors start at 1.
  set_names(names, store, {"choice", "x1", "x2", "x3"});
  ms.xpx = xpx;
  ms.xpx_status = status;
  ms.column_names = names;
  ms.regressor_count = 3;
  // Two independent columns out of three regressors: the rank below the regressor count is what
  // calls for the note.
  fit.xpx_rank = 2;
  const auto& items = run_step([&] { est_dependency_note(&ctx); });
  const DocItem* eq = find(items, "Linear");
  ASSERT_NE(eq, nullptr);
  ASSERT_EQ(eq->equations.size(), 1u);
  EXPECT_EQ(eq->equations[0].lhs, "x3");
  ASSERT_EQ(eq->equations[0].terms.size(), 2u);
  EXPECT_EQ(eq->equations[0].terms[0].name, "x1");
  EXPECT_EQ(eq->equations[0].terms[1].coef, 2.0);
  bool note = false;
  for (const auto& i : items) note = note || (i->kind == ItemKind::Note && i->text.find("linearly") != std::string::npos);
  EXPECT_TRUE(note);

  // A coefficient of exactly 1e-6 is left out.
  xpx[7] = 1e-6;
  clear_finished_step_documents();
  const auto& small = run_step([&] { est_dependency_note(&ctx); });
  ASSERT_NE(find(small, "Linear"), nullptr);
  // The x2 term with coefficient 2 remains, so the tolerance test is a strict "greater than".
  EXPECT_EQ(find(small, "Linear")->equations.at(0).terms.size(), 1u);

  // Two dependent columns: one equation each; the second has no term above
  // the tolerance and reads x4 = 0; dependent columns are never terms.
  double xpx4[15] = {1, 0, 1, 0, 0, 1, 0, 1.0, 2.0, 0, 0, 1e-7, 0.0, 5.0, 0};
  // Slots 3 and 4 are dependent. Row 4 starts at 10, so x4 has 1e-7 on x1, 0 on x2 and 5 on x3;
  // the 5 is far above the tolerance and is dropped because x3 is itself dependent.
  char status4[6] = "11100";
  TextBuffer names4[5];
  std::vector<std::string> store4;
  set_names(names4, store4, {"choice", "x1", "x2", "x3", "x4"});
  ms.xpx = xpx4;
  ms.xpx_status = status4;
  ms.column_names = names4;
  ms.regressor_count = 4;
  clear_finished_step_documents();
  const auto& two = run_step([&] { est_dependency_note(&ctx); });
  ASSERT_NE(find(two, "Linear"), nullptr);
  const auto& eqs = find(two, "Linear")->equations;
  ASSERT_EQ(eqs.size(), 2u);
  EXPECT_EQ(eqs[0].lhs, "x3");
  EXPECT_EQ(eqs[0].terms.size(), 2u);
  EXPECT_EQ(eqs[1].lhs, "x4");
  EXPECT_EQ(eqs[1].constant, 0.0);
  EXPECT_TRUE(eqs[1].terms.empty());

  // The matrix and rank are still deficient, so the missing equations are due to the model type
  // alone.
  for (int32_t type : {MODEL_NL, MODEL_MXL}) {
    mo.model_type = type;
    clear_finished_step_documents();
    EXPECT_EQ(find(run_step([&] { est_dependency_note(&ctx); }), "Linear"), nullptr);
  }
  mo.model_type = MODEL_CL;
  // The status string still marks two dependent columns, but the rank now equals the four
  // regressors, and that suffices to suppress the note.
  fit.xpx_rank = 4;
  clear_finished_step_documents();
  EXPECT_EQ(find(run_step([&] { est_dependency_note(&ctx); }), "Linear"), nullptr);
}

}  // namespace
