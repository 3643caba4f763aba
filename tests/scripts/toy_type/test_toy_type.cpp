// The toy type (toy_type.h) fitted through the qrv built with it: its
// estimates are ln(share_j / share_J) of toy_shares.csv's chosen modes
// (50, 30 and 20 of 100), at the default criteria; its title, OUTEST= and
// OUT= come from its row and layout alone. The program built without it
// knows no TYPE=ASC. A default fit ends at the optimum: the estimates, the
// log-likelihood and the predicted shares are held to 1e-8 of the closed
// form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ref_support.h"

namespace {

const std::string kToyQrv = QRV_TOY_BINARY;
const std::string kQrv = QRV_BINARY;
const std::string kDir = TOY_DIR;

const std::string kScript =
    "QRV DATA=ref.toy_shares OUTEST=work.est;\n"
    "  ID pid;\n"
    "  MODEL choice = x / TYPE=ASC CHOICE=(mode 1 2 3);\n"
    "  OUTPUT OUT=work.pred P=p;\n";

// The closed form: the share of each mode's choices, and the constants of
// modes 1 and 2 against mode 3.
const double kShares[] = {0.5, 0.3, 0.2};
const std::vector<std::string> kNames = {"CONST1", "CONST2"};
const double kConstants[] = {std::log(0.5 / 0.2), std::log(0.3 / 0.2)};
const double kLoglik = 50 * std::log(0.5) + 30 * std::log(0.3) + 20 * std::log(0.2);
const double kTolerance = 1e-8;

// Every object of the document whose "name" is NAME, at any depth.
void objects_named(const RefJson& j, const std::string& name, std::vector<const RefJson*>& out) {
  if (j.is_object()) {
    if (j.contains("name") && j["name"].is_string()) {
      std::string n = j["name"].get<std::string>();
      n.erase(n.find_last_not_of(' ') + 1);
      if (n == name) out.push_back(&j);
    }
    for (const auto& [key, value] : j.items()) objects_named(value, name, out);
  } else if (j.is_array()) {
    for (const RefJson& value : j) objects_named(value, name, out);
  }
}

class ToyType : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new RefScratch;
    run_ = new RefRun(run_qrv(kToyQrv, kDir, kScript, {}, *scratch_));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete scratch_;
  }
  static RefCsv member(const std::string& name) {
    RefCsv csv;
    std::string error;
    if (!read_csv(run_->work + "/" + name + ".csv", csv, error)) ADD_FAILURE() << error;
    return csv;
  }
  static RefScratch* scratch_;
  static RefRun* run_;
};
RefScratch* ToyType::scratch_ = nullptr;
RefRun* ToyType::run_ = nullptr;

TEST_F(ToyType, EstimatesAreLogShareRatiosAtDefaults) {
  ASSERT_EQ(run_->exit_status, 0) << run_->err;
  auto tables = find_items(run_->doc, "table", "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u) << run_->out;
  const RefJson& t = *tables[0];
  const int name = column_index(t, "Parameter"), estimate = column_index(t, "Estimate");
  ASSERT_GE(name, 0);
  ASSERT_GE(estimate, 0);
  ASSERT_EQ(t["rows"].size(), kNames.size());
  for (size_t i = 0; i < kNames.size(); ++i) {
    const RefJson& row = t["rows"][i];
    std::string got = row[static_cast<size_t>(name)].get<std::string>();
    got.erase(got.find_last_not_of(' ') + 1);
    EXPECT_EQ(got, kNames[i]);
    const auto value = cell_number(row[static_cast<size_t>(estimate)]);
    ASSERT_TRUE(value.has_value()) << kNames[i];
    EXPECT_NEAR(*value, kConstants[i], kTolerance) << kNames[i];
  }
}

TEST_F(ToyType, GroupTitleFromItsRow) {
  ASSERT_EQ(run_->exit_status, 0) << run_->err;
  std::vector<const RefJson*> groups;
  objects_named(run_->doc, "AlternativeConstants", groups);
  ASSERT_FALSE(groups.empty()) << "no AlternativeConstants group";
  const std::string text = groups[0]->dump();
  EXPECT_NE(text.find("Alternative Constants Estimates"), std::string::npos) << text.substr(0, 400);
}

TEST_F(ToyType, OutestHoldsTheLayoutsColumns) {
  ASSERT_EQ(run_->exit_status, 0) << run_->err;
  RefCsv csv = member("est");
  std::vector<std::string> want = {"_MODEL_", "_TYPE_", "_STATUS_", "_DEPVAR_", "_METHOD_", "_NAME_", "_LIKLHD_"};
  want.insert(want.end(), kNames.begin(), kNames.end());
  ASSERT_EQ(csv.names, want);
  ASSERT_EQ(csv.rows.size(), 1u);
  const auto loglik = csv_number(csv.rows[0][static_cast<size_t>(csv.column("_LIKLHD_"))]);
  ASSERT_TRUE(loglik.has_value());
  EXPECT_NEAR(*loglik, kLoglik, kTolerance);
  // The columns hold the estimates of the table.
  auto tables = find_items(run_->doc, "table", "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  const int estimate = column_index(*tables[0], "Estimate");
  for (size_t i = 0; i < kNames.size(); ++i) {
    const auto v = csv_number(csv.rows[0][static_cast<size_t>(csv.column(kNames[i]))]);
    ASSERT_TRUE(v.has_value()) << kNames[i];
    EXPECT_EQ(v, cell_number((*tables[0])["rows"][i][static_cast<size_t>(estimate)])) << kNames[i];
  }
}

TEST_F(ToyType, OutGivesEachModeItsShare) {
  ASSERT_EQ(run_->exit_status, 0) << run_->err;
  RefCsv csv = member("pred");
  const int p = csv.column("p"), mode = csv.column("mode");
  ASSERT_GE(p, 0);
  ASSERT_GE(mode, 0);
  ASSERT_EQ(csv.rows.size(), 300u);
  for (size_t r = 0; r < csv.rows.size(); ++r) {
    const auto m = csv_number(csv.rows[r][static_cast<size_t>(mode)]);
    const auto got = csv_number(csv.rows[r][static_cast<size_t>(p)]);
    ASSERT_TRUE(m.has_value() && got.has_value()) << "row " << r + 1;
    const double want = kShares[static_cast<int>(*m) - 1];
    EXPECT_NEAR(*got, want, kTolerance) << "row " << r + 1;
  }
}

// Without the test grammar and row the value is no type at all.
TEST(ToyTypeAbsent, PlainProgramRefusesTypeAsc) {
  RefScratch scratch;
  RefRun run = run_qrv(kQrv, kDir, kScript, {}, scratch);
  EXPECT_NE(run.exit_status, 0) << run.out;
  EXPECT_TRUE(find_items(run.doc, "table", "ParameterEstimates").empty());
}

}  // namespace
