// The parameter columns of the OUTEST= definition for every model type,
// read back from the header of the data set it defines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>

#include "../model/nest_fixture.h"
#include "abi/parse_records.h"
#include "core/setup_records.h"
#include "data/data_api.h"
#include "est/est.h"
#include "gram_symbols.h"
#include "host/host_vectors.h"
#include "lik_harness.h"
#include "model/nest_tree.h"

namespace {

using gram_model::kBitSamescale;
using gram_model::kBitSpscale;

// One MODEL setup and the parameter columns it must define. Effects and the other variable lists
// hold 1-based positions in vars, while alts and unit hold alternative values.
struct NamesCase {
  const char* what;
  int32_t type;
  std::vector<std::string> vars;   // the input data set's variables, numbered from 1
  std::vector<int32_t> effects;    // the MODEL statement's effects
  std::vector<int32_t> alts;
  std::vector<int32_t> unit;       // UNITSCALE= or UNITVARIANCE=
  std::vector<int32_t> fixed;      // mixed logit: fixed coefficients
  std::vector<int32_t> normal_ec;
  int32_t tree = 0;                // 1: two-level tree, utility on effect 1 per nest
  int32_t nest_id = 1;             // id of the first level-1 nest
  bool samescale = false, spscale = false;
  std::string columns;             // the parameter columns, or empty for a refusal
};

class EstOutestNames : public LikTest, public ::testing::WithParamInterface<NamesCase> {};

// Reads just the first line, which carries the column names.
std::string header_of(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST_P(EstOutestNames, ColumnsByType) {
  const NamesCase& c = GetParam();
  {
    // The enclosing block closes the stream, so the file is complete before data_open reads it.
    std::ofstream csv(dir_ / "lib" / "d.csv");
    for (size_t i = 0; i < c.vars.size(); ++i) csv << (i ? "," : "") << c.vars[i];
    csv << "\n";
    for (size_t i = 0; i < c.vars.size(); ++i) csv << (i ? "," : "") << "1";
    csv << "\n";
  }
  std::vector<char> texts(7 * 32, ' ');
  std::vector<double> cells(32, 0.0);
  ProcContext ctx{};
  RunState run{};
  ModelOptions mo{};
  ctx.run = &run;
  ctx.mopts = &mo;
  run.value_cells = cells.data();
  run.value_cell_count = static_cast<int32_t>(cells.size());
  TextBuffer* buffers[] = {&run.text_model,  &run.text_type, &run.text_depvar,
                           &run.text_method, &run.text_name, &run.status_text};
  // Each buffer gets its own 32-byte slice of texts, which must outlive the definition call.
  for (size_t i = 0; i < std::size(buffers); ++i) *buffers[i] = TextBuffer{32, 0, texts.data() + 32 * i};
  // The parameter is const but the records take pointers to modifiable data, so the lists are
  // copied.
  std::vector<int32_t> effects = c.effects, alts = c.alts, unit = c.unit, fixed = c.fixed, ec = c.normal_ec;
  run.outest_vars = effects.data();
  run.outest_var_count = static_cast<int32_t>(effects.size());

  StmtRecord model{};
  // Bits are numbered from the high end of each byte: bit 10, for instance, would be mask 0x20 in
  // byte 1.
  if (c.samescale) model.bits[kBitSamescale / 8] |= 0x80 >> (kBitSamescale % 8);
  if (c.spscale) model.bits[kBitSpscale / 8] |= 0x80 >> (kBitSpscale % 8);
  ModelSpec spec{};
  spec.record = &model;
  spec.model_type = c.type;
  spec.alt_count = static_cast<int32_t>(alts.size());
  spec.alt_values = alts.data();
  // Both options share one list; the model type decides which of them matters for a case.
  spec.unit_scale_alts = spec.unit_variance_alts = unit.data();
  spec.unit_scale_count = spec.unit_variance_count = static_cast<int32_t>(unit.size());
  spec.unit_variance_given = unit.empty() ? 0 : 1;
  spec.fixed_vars = fixed.data();
  spec.fixed_count = static_cast<int32_t>(fixed.size());
  // As the set-up makes a mixed logit's lists: every effect FIXED does not
  // list is random (here normal).
  std::vector<int32_t> random;
  for (int32_t e : effects)
    if (std::find(fixed.begin(), fixed.end(), e) == fixed.end()) random.push_back(e);
  // Other types get no random list, so their effects keep their plain names.
  if (c.type == MODEL_MXL) {
    spec.normal_vars = random.data();
    spec.normal_count = static_cast<int32_t>(random.size());
  }
  spec.normal_ec_vars = ec.data();
  spec.normal_ec_count = static_cast<int32_t>(ec.size());
  ModelChainEntry entry{};
  entry.specs = &spec;
  run.models = &entry;

  // Level 1: nests nest_id and nest_id + 1 with two alternatives each and
  // utility on the first effect; the root holds both.
  TreeFixture fixture({{{{1, 2}, 0, c.nest_id, 1}, {{3, 4}, 0, c.nest_id + 1, 1}}, {{{c.nest_id, c.nest_id + 1}, 0, 1}}});
  // The UTILITY lists u(1, 1 2) = x1 and u(1, 3 4) = x1; the definition
  // assigns them to the nests.
  int32_t column = 1;
  std::vector<int32_t> first{1, 2}, second{3, 4};
  UtilityGroup groups[2] = {{1, 2, {first.data()}}, {1, 2, {second.data()}}};
  UtilitySpec lists[2]{};
  // Both lists point at the same single variable, and every count, link and level is 1. They
  // differ only in their group, alternatives 1 2 or 3 4.
  for (int k = 0; k < 2; ++k) {
    lists[k].vars = lists[k].positions = &column;
    lists[k].groups = &groups[k];
    lists[k].var_count = lists[k].group_count = lists[k].link = lists[k].level = 1;
  }
  lists[0].next = &lists[1];
  ModelListLink link{nullptr, &lists[0]};
  // Without a tree both pointers stay null, and the nested model's columns are then just its
  // effects, as in the case that expects "x1,x2".
  if (c.tree) {
    run.nest_trees = &fixture.tree;
    run.utility_links = &link;
  }

  run.data = data_open("LIB", "d", false, kDsOpenRead);
  run.outest = data_open("LIB", "est", false, kDsOpenCreate);
  ASSERT_NE(run.data, nullptr);
  // Naming a tree's columns runs no model: the run's cursors and the
  // model's records are as they were.
  int32_t order_mark = 0;
  // A non-null mark lets the comparison notice if the definition clears or replaces this cursor.
  run.nl_utility_order = &order_mark;
  // The snapshot compares pointers, so it shows a record being swapped or created but not a change
  // inside one.
  const auto untouched = [&] {
    return std::make_tuple(run.nest_cur, run.utility_cur, run.nl_utility_order, ctx.mstate, ctx.mflags,
                           ctx.model_pool);
  };
  const auto before = untouched();
  testing::internal::CaptureStderr();
  est_outest_define(&ctx);
  // The capture has to be ended before the checks, since the refusal branch returns early and
  // needs the log.
  std::string log = testing::internal::GetCapturedStderr();
  // Checked ahead of the refusal branch so that it holds for refused names too.
  EXPECT_EQ(untouched(), before) << c.what;
  // An empty column list marks a refusal: the definition must set status 1008 and log the message.
  if (c.columns.empty()) {
    EXPECT_EQ(ctx.status, 1008) << c.what;
    EXPECT_NE(log.find("[688/373]"), std::string::npos) << c.what << "\n" << log;
    return;
  }
  ASSERT_EQ(ctx.status, 0) << c.what << "\n" << log;
  EXPECT_EQ(host_ds_close(run.outest, 0), 0);
  EXPECT_EQ(host_ds_close(run.data, 0), 0);
  data_services().end_step(0);
  // There is no _STDERR_ among the fixed columns because covout is 0 in these options.
  EXPECT_EQ(header_of(dir_ / "lib" / "est.csv"), "_MODEL_,_TYPE_,_STATUS_,_DEPVAR_,_METHOD_,_NAME_,_LIKLHD_," + c.columns)
      << c.what;
}

// With the suffix "_M" this comes to 33 characters, one more than a 32-character name holds.
const std::string kLong31(31, 'r');
// In nest 12 the suffix is "_L1G12", so 27 + 6 is again 33. With a nest id of one digit the name
// would be 32 long and fit.
const std::string kLong27(27, 'u');

// The expected names follow from the alternatives. A heteroscedastic model has a scale for each
// alternative but one, the first unless UNITSCALE= names another. The probit with four
// alternatives and no list has deviations for 1 and 2 and correlations among 1, 2 and 3; fixing
// the variances of 2 and 3 leaves deviations for 1 and 4 and correlations among 1, 2 and 4.
// SAMESCALE folds the two inclusive value columns into one, and SPSCALE beside it brings both
// back. In the mixed case price is random and gets two columns, while the fixed time keeps its
// plain name.
INSTANTIATE_TEST_SUITE_P(
    Types, EstOutestNames,
    ::testing::Values(
        NamesCase{"CL", MODEL_CL, {"x", "y", "c"}, {1, 2}, {1, 2, 3}, {}, {}, {}, 0, 1, false, false, "x,y"},
        NamesCase{"HEV", MODEL_HEV, {"x", "c"}, {1}, {1, 2, 3}, {}, {}, {}, 0, 1, false, false, "x,SCALE2,SCALE3"},
        NamesCase{"HEV UNITSCALE=3", MODEL_HEV, {"x", "c"}, {1}, {1, 2, 3}, {3}, {}, {}, 0, 1, false, false,
                  "x,SCALE1,SCALE2"},
        NamesCase{"probit J=4", MODEL_MNP, {"x", "c"}, {1}, {1, 2, 3, 4}, {}, {}, {}, 0, 1, false, false,
                  "x,STD_1,STD_2,RHO_21,RHO_31,RHO_32"},
        NamesCase{"probit UNITVARIANCE=(2 3)", MODEL_MNP, {"x", "c"}, {1}, {1, 2, 3, 4}, {2, 3}, {}, {}, 0, 1, false,
                  false, "x,STD_1,STD_4,RHO_21,RHO_41,RHO_42"},
        NamesCase{"mixed", MODEL_MXL, {"price", "time", "ec1"}, {1, 2}, {1, 2}, {}, {2}, {3}, 0, 1, false, false,
                  "price_M,price_S,time,ec1_STD"},
        NamesCase{"nested", MODEL_NL, {"x1", "c"}, {1}, {1, 2, 3, 4}, {}, {}, {}, 1, 1, false, false,
                  "x1_L1G1,x1_L1G2,INC_L2G1C1,INC_L2G1C2"},
        NamesCase{"nested SAMESCALE", MODEL_NL, {"x1", "c"}, {1}, {1, 2, 3, 4}, {}, {}, {}, 1, 1, true, false,
                  "x1_L1G1,x1_L1G2,INC_L2G1"},
        NamesCase{"nested SAMESCALE SPSCALE", MODEL_NL, {"x1", "c"}, {1}, {1, 2, 3, 4}, {}, {}, {}, 1, 1, true, true,
                  "x1_L1G1,x1_L1G2,INC_L2G1C1,INC_L2G1C2"},
        NamesCase{"nested without a tree", MODEL_NL, {"x1", "x2"}, {1, 2}, {1, 2}, {}, {}, {}, 0, 1, false, false,
                  "x1,x2"},
        NamesCase{"random coefficient of 31 characters", MODEL_MXL, {kLong31, "c"}, {1}, {1, 2}, {}, {}, {}, 0, 1,
                  false, false, ""},
        NamesCase{"error component of 29 characters", MODEL_MXL, {"x", std::string(29, 'e')}, {1}, {1, 2}, {}, {1},
                  {2}, 0, 1, false, false, ""},
        NamesCase{"utility variable of 27 characters in nest 12", MODEL_NL, {kLong27, "c"}, {1}, {1, 2, 3, 4}, {}, {},
                  {}, 1, 12, false, false, ""}),
    [](const ::testing::TestParamInfo<NamesCase>& info) {
      // Test names are limited to letters, digits and underscores, so "HEV UNITSCALE=3" becomes
      // "HEV_UNITSCALE_3". Two descriptions must not become equal this way, as names within a
      // suite have to be unique.
      std::string name;
      for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });
}  // namespace
