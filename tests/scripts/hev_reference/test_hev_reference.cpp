// End-to-end heteroscedastic extreme value fits of hev_reference.csv,
// compared with the values make_reference.py computes independently
// (expected.json): the fit under each covariance estimator and under other
// rules, scalings, row sources and techniques; the UNITSCALE= form of the
// same model; the start of the main fit; the log-likelihood and its
// derivatives at the true values by both integration methods; the adaptive
// fit; the scale test; OUTEST= and OUT=. Each case is one qrv run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "../cl_reference/ref_support.h"

namespace {

const std::string kQrv = QRV_BINARY;
const std::string kRefDir = HEV_REF_DIR;
const std::string kSourceDir = QRV_SOURCE_DIR;

const std::vector<std::string> kParams = {"asc2", "asc3", "asc4", "cost", "time", "SCALE2", "SCALE3", "SCALE4"};
// Criteria that run a fit to the reference's digits.
const std::string kTight = "NLOPTIONS GCONV=1E-30 ABSGCONV=1E-9;\n  ";

const RefJson& reference() {
  static const RefJson ref = [] {
    std::ifstream in(kRefDir + "/expected.json");
    std::stringstream s;
    s << in.rdbuf();
    return RefJson::parse(s.str(), nullptr, false);
  }();
  return ref;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string cell_text(const RefJson& cell) { return cell.is_string() ? trimmed(cell.get<std::string>()) : ""; }

std::string message_text(int cat, int num) {
  std::ifstream in(kSourceDir + "/hostsys/msg/catalogues/" + std::to_string(cat) + ".cat");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string number, name, severity, signature;
    if (!(f >> number >> name >> severity >> signature) || number != std::to_string(num)) continue;
    std::string text;
    std::getline(f, text);
    return text.empty() ? text : text.substr(1);
  }
  return "<" + std::to_string(cat) + "/" + std::to_string(num) + ">";
}

// The script: QRV with OUTEST= and the like, statements before the MODEL
// statement (NLOPTIONS), the model's options, statements after it.
struct Script {
  std::string qrv_options, before = kTight, model_options, after, choice = "mode";
};

std::string text_of(const Script& s) {
  return "QRV DATA=ref.hev_reference" + (s.qrv_options.empty() ? "" : " " + s.qrv_options) + ";\n  ID pid;\n  " +
         s.before + "MODEL choice = asc2 asc3 asc4 cost time / TYPE=HEV CHOICE=(" + s.choice + ")" +
         (s.model_options.empty() ? "" : " " + s.model_options) + ";\n" + s.after;
}

class HevReference : public ::testing::Test {
 protected:
  RefRun run(const Script& s, const std::vector<std::string>& args = {}, int exit_status = 0) {
    script_ = text_of(s);
    RefRun r = run_qrv(kQrv, kRefDir, script_, args, scratch_);
    EXPECT_EQ(r.exit_status, exit_status) << r.err;
    return r;
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "script:\n" << script_ << "\n";
  }

  static const RefJson* table(const RefRun& r, const std::string& name, size_t index = 0) {
    auto found = find_items(r.doc, "table", name);
    if (index < found.size()) return found[index];
    ADD_FAILURE() << "no table " << name << " #" << index;
    return nullptr;
  }
  static std::optional<double> cell(const RefJson& t, const std::string& parameter, const std::string& column) {
    const int p = column_index(t, "Parameter"), c = column_index(t, column);
    if (p < 0 || c < 0) return std::nullopt;
    for (const RefJson& row : t["rows"])
      if (cell_text(row[static_cast<size_t>(p)]) == parameter) return cell_number(row[static_cast<size_t>(c)]);
    ADD_FAILURE() << "no row " << parameter;
    return std::nullopt;
  }
  static std::optional<double> fact(const RefRun& r, int num) {
    auto lists = find_items(r.doc, "facts", "FitSummary");
    if (lists.empty()) return std::nullopt;
    for (const RefJson& f : (*lists[0])["facts"])
      if (trimmed(f.value("label", "")) == trimmed(message_text(688, num))) return cell_number(f["value"]);
    return std::nullopt;
  }
  static bool has_fact(const RefRun& r, int num) {
    auto lists = find_items(r.doc, "facts", "FitSummary");
    if (lists.empty()) return false;
    for (const RefJson& f : (*lists[0])["facts"])
      if (trimmed(f.value("label", "")) == trimmed(message_text(688, num))) return true;
    return false;
  }
  static void near(const std::string& what, std::optional<double> got, std::optional<double> want, double rel,
                   double floor = 0) {
    const std::string m = near_text(got, want, rel, floor);
    if (!m.empty()) ADD_FAILURE() << what << ": " << m;
  }

  // ParameterEstimates against SECTION: estimates to REL, and, when KIND
  // is given, its standard errors to REL_SE.
  static void estimates(const RefRun& r, const std::string& section, double rel, const std::string& kind = "",
                        double rel_se = 0, const std::vector<std::string>& names = kParams) {
    const RefJson* t = table(r, "ParameterEstimates");
    if (!t) return;
    const RefJson& sec = reference()[section];
    for (size_t i = 0; i < names.size(); ++i) {
      near(section + " Estimate " + names[i], cell(*t, names[i], "Estimate"), ref_number(sec["estimates"][i]), rel);
      if (!kind.empty())
        near(section + " " + kind + " StdErr " + names[i], cell(*t, names[i], "StdErr"),
             ref_number(sec["covest"][kind]["stderr"][i]), rel_se);
    }
  }
  // FitSummary: N, the rows used, LL, AIC and SBC; no null-model LL.
  static void fit_summary(const RefRun& r, const std::string& section, double rel) {
    const RefJson& ref = reference();
    near("N", fact(r, 151), ref_number(ref["choice_sets"]), 0);
    near("rows used", fact(r, 164), ref_number(ref["rows_used"]), 0);
    near("LL", fact(r, 152), ref_number(ref[section]["loglik"]), rel);
    near("AIC", fact(r, 223), ref_number(ref[section]["aic"]), rel);
    near("SBC", fact(r, 157), ref_number(ref[section]["sbc"]), rel);
    EXPECT_FALSE(has_fact(r, 162)) << "an HEV fit has no null-model log-likelihood";
  }
  RefCsv member(const RefRun& r, const std::string& name) {
    RefCsv csv;
    std::string error;
    if (!read_csv(r.work + "/" + name + ".csv", csv, error)) ADD_FAILURE() << error;
    return csv;
  }

  RefScratch scratch_;
  std::string script_;
};

std::string initial_truth() {
  std::string s = "INITIAL=(";
  for (const RefJson& v : reference()["true_values"]) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g ", v.get<double>());
    s += text;
  }
  return s + ")";
}

TEST_F(HevReference, ReferenceIsThere) { ASSERT_TRUE(reference().is_object()) << "expected.json unreadable"; }

// The fit at the default criteria, as a user gets it: the log-likelihood
// within 1e-3 of the optimum, every estimate within 0.05 of its standard
// error, and a converged status.
TEST_F(HevReference, DefaultFit) {
  Script s;
  s.before = "";
  RefRun r = run(s);
  const RefJson& sec = reference()["fit"];
  const std::optional<double> ll = fact(r, 152);
  ASSERT_TRUE(ll.has_value());
  EXPECT_NEAR(*ll, *ref_number(sec["loglik"]), 1e-3);
  const RefJson* t = table(r, "ParameterEstimates");
  ASSERT_NE(t, nullptr);
  for (size_t i = 0; i < kParams.size(); ++i)
    EXPECT_EQ(within_se_text(cell(*t, kParams[i], "Estimate"), ref_number(sec["estimates"][i]),
                             ref_number(sec["covest"]["OP"]["stderr"][i]), 0.05),
              "")
        << kParams[i];
  const RefJson* status = table(r, "ConvergenceStatus");
  if (status) {
    EXPECT_EQ(cell_number((*status)["rows"][0][static_cast<size_t>(column_index(*status, "Status"))]), 0.0);
  }
}

// The fit to the reference's digits (COVEST=OP after the quasi-Newton
// default) and the tables of an HEV fit: the response profile, no goodness
// of fit.
TEST_F(HevReference, TightFitAndItsTables) {
  RefRun r = run({});
  estimates(r, "fit", 1e-6, "OP", 1e-5);
  fit_summary(r, "fit", 1e-6);
  EXPECT_EQ(find_items(r.doc, "table", "GoodnessOfFit").size(), 0u);
  const RefJson* profile = table(r, "ResponseProfile");
  if (profile) {
    EXPECT_EQ((*profile)["rows"].size(), 4u);
  }
  const RefJson* status = table(r, "ConvergenceStatus");
  if (status) {
    EXPECT_EQ(cell_number((*status)["rows"][0][static_cast<size_t>(column_index(*status, "Status"))]), 0.0);
  }
}

TEST_F(HevReference, CovarianceEstimators) {
  struct Row {
    const char* covest;
    const char* kind;
    double rel;
  };
  for (const Row& row : {Row{"COVEST=QML", "QML", 1e-5}, Row{"COVEST=HESSIAN", "HESSIAN", 1e-4}}) {
    SCOPED_TRACE(row.covest);
    Script s;
    s.model_options = row.covest;
    estimates(run(s), "fit", 1e-6, row.kind, row.rel);
  }
}

// The same optimum from scaled data, from rows read in every evaluation and
// by the trust-region technique.
TEST_F(HevReference, VariantsReachTheReference) {
  struct Row {
    const char* what;
    std::string model_options;
    std::vector<std::string> args;
    const char* section;
  };
  const std::vector<Row> rows = {
      {"scaled data", "DATASCALE=INFNORM", {}, "fit"},
      {"reader mode", "", {"--mem-kb", "100"}, "fit"},
      {"trust region", "OPTMETHOD=TRUREG", {}, "fit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Script s;
    s.model_options = row.model_options;
    RefRun r = run(s, row.args);
    estimates(r, row.section, 1e-6);
    near("LL", fact(r, 152), ref_number(reference()[row.section]["loglik"]), 1e-6);
  }
}

// (A fixed clock: the seed macro variables come from it.)
TEST_F(HevReference, SimulatedMaximumLikelihoodIsMaximumLikelihood) {
  RefRun ml = run({}, {"--clock-ms", "0"});
  Script s;
  s.model_options = "METHOD=SML";
  RefRun sml = run(s, {"--clock-ms", "0"});
  EXPECT_TRUE(ml.doc == sml.doc) << "METHOD=SML writes another document";
}

// UNITSCALE=(3) frees the first scale and fixes the third: the same model
// with the utilities scaled by s3.
TEST_F(HevReference, UnitScaleOfTheThirdMode) {
  Script s;
  s.model_options = "HEV=(UNITSCALE=3)";
  RefRun r = run(s);
  const RefJson& sec = reference()["fit_unitscale3"];
  std::vector<std::string> names;
  for (const RefJson& n : sec["params"]) names.push_back(n.get<std::string>());
  estimates(r, "fit_unitscale3", 1e-6, "", 0, names);
  near("LL", fact(r, 152), ref_number(reference()["fit"]["loglik"]), 1e-9);
}

// The main fit starts from the preliminary conditional-logit solution with
// every scale at 1.
TEST_F(HevReference, MainFitStartsFromTheConditionalLogit) {
  Script s;
  s.model_options = "ITPRINT";
  RefRun r = run(s);
  const RefJson* t = table(r, "ParameterEstimatesStart");
  if (!t) return;
  for (size_t i = 0; i < kParams.size(); ++i)
    near("start " + kParams[i], cell(*t, kParams[i], "Estimate"),
         i < 5 ? ref_number(reference()["cl_mle"][i]) : std::optional<double>(1.0), 1e-5);
}

// At the true values without optimisation: the log-likelihood, the largest
// gradient and the OP standard errors of both integration methods.
TEST_F(HevReference, AtTheTrueValues) {
  struct Row {
    const char* what;
    std::string hev;
    const char* section;
    double rel_ll, rel;
  };
  // The 12-point rule has no maximum on these data (the scales run off),
  // so this is where it is compared.
  for (const Row& row : {Row{"Laguerre", "", "at_true_values", 1e-10, 1e-7},
                         Row{"12 points", "HEV=(INTORDER=12) ", "intorder12_at_true_values", 1e-10, 1e-7},
                         Row{"adaptive", "HEV=(INTEGRATE=HARDY) ", "hardy_at_true_values", 1e-9, 1e-6}}) {
    SCOPED_TRACE(row.what);
    Script s;
    s.before = "NLOPTIONS TECH=NONE;\n  ";
    s.model_options = row.hev + initial_truth() + " COVEST=OP";
    RefRun r = run(s);
    const RefJson& sec = reference()[row.section];
    near("LL", fact(r, 152), ref_number(sec["loglik"]), row.rel_ll);
    near("max gradient", fact(r, 153), ref_number(sec["max_abs_gradient"]), row.rel);
    estimates(r, row.section, 1e-12, "OP", row.rel);
  }
}

TEST_F(HevReference, AdaptiveFit) {
  Script s;
  s.model_options = "HEV=(INTEGRATE=HARDY)";
  RefRun r = run(s);
  estimates(r, "fit_hardy", 1e-4);
  const auto ll = fact(r, 152);
  ASSERT_TRUE(ll.has_value());
  EXPECT_NEAR(*ll, reference()["fit_hardy"]["loglik"].get<double>(), 1e-5);
}

TEST_F(HevReference, ScaleTest) {
  Script s;
  s.after = "  TEST SCALE2 = 1, SCALE3 = 1, SCALE4 = 1 / ALL;\n";
  RefRun r = run(s);
  const RefJson* t = table(r, "TestResults");
  if (!t) return;
  const RefJson& want = reference()["test"]["tests"]["OP"];
  ASSERT_EQ((*t)["rows"].size(), want.size());
  const int stat = column_index(*t, "Statistic"), prob = column_index(*t, "ProbChiSq");
  ASSERT_TRUE(stat >= 0 && prob >= 0);
  for (size_t i = 0; i < want.size(); ++i) {
    const RefJson& row = (*t)["rows"][i];
    const std::string what = want[i]["type"].get<std::string>();
    near(what + " Statistic", cell_number(row[static_cast<size_t>(stat)]), ref_number(want[i]["statistic"]), 1e-5);
    near(what + " ProbChiSq", cell_number(row[static_cast<size_t>(prob)]), ref_number(want[i]["prob_chisq"]), 1e-5);
  }
}

// OUTEST= (which needs the alternatives listed) with COVOUT: the
// parameter columns end with the scales, the
// PARMS row holds the estimates and the COV rows the OP covariance; OUT=:
// the adaptive probability and the linear predictor of every row, missing
// for the row without cost, formed for the row without response.
TEST_F(HevReference, EstimatesAndOutputDataSets) {
  Script s;
  s.qrv_options = "OUTEST=est COVOUT";
  s.choice = "mode 1 2 3 4";
  s.after = "  OUTPUT OUT=pred P=p XBETA=xb;\n";
  RefRun r = run(s);
  const RefJson& fit = reference()["fit"];
  RefCsv est = member(r, "est");
  ASSERT_EQ(est.rows.size(), 1 + kParams.size());
  for (const std::string& p : kParams) ASSERT_GE(est.column(p), 0) << p;
  EXPECT_EQ(est.names.back(), "SCALE4");
  for (size_t row = 0; row < est.rows.size(); ++row) {
    for (size_t j = 0; j < kParams.size(); ++j) {
      const auto got = csv_number(est.rows[row][static_cast<size_t>(est.column(kParams[j]))]);
      const auto want = row == 0 ? ref_number(fit["estimates"][j]) : ref_number(fit["covest"]["OP"]["cov"][row - 1][j]);
      near("OUTEST row " + std::to_string(row) + " " + kParams[j], got, want, 1e-5, row == 0 ? 0 : 1e-3);
    }
  }
  RefCsv pred = member(r, "pred");
  const auto& p = reference()["predictions"]["p"];
  const auto& xb = reference()["predictions"]["xb"];
  ASSERT_EQ(pred.rows.size(), p.size());
  const int pc = pred.column("p"), xc = pred.column("xb");
  ASSERT_TRUE(pc >= 0 && xc >= 0);
  size_t missing = 0, unanswered = 0;
  const int choice = pred.column("choice");
  for (size_t i = 0; i < p.size(); ++i) {
    near("P row " + std::to_string(i), csv_number(pred.rows[i][static_cast<size_t>(pc)]), ref_number(p[i]), 1e-4);
    near("XBETA row " + std::to_string(i), csv_number(pred.rows[i][static_cast<size_t>(xc)]), ref_number(xb[i]), 1e-6,
         1e-3);
    if (p[i].is_null()) ++missing;
    if (!csv_number(pred.rows[i][static_cast<size_t>(choice)]).has_value() && !p[i].is_null()) ++unanswered;
  }
  EXPECT_EQ(missing, 1u) << "the row without cost";
  EXPECT_EQ(unanswered, 1u) << "the row without response is predicted";
}

// The fixture plus a decision maker whose chosen mode costs 25 more than
// its others, at the true values: the 40-point sum of its probability
// underflows, so the fit fails at its start without a crash; the adaptive
// integral forms it.
TEST_F(HevReference, UnderflowingSetFailsUnderLaguerreOnly) {
  RefScratch data;
  {
    std::ifstream in(kRefDir + "/hev_reference.csv");
    std::ofstream out(data.dir() + "/hev_reference.csv");
    out << in.rdbuf();
    out << "501,1,0,0,0,0,1.00,1.00\n501,2,0,1,0,0,1.00,1.00\n501,3,1,0,1,0,26.00,1.00\n501,4,0,0,0,1,1.00,1.00\n";
  }
  struct Row {
    const char* what;
    std::string hev;
    int exit_status;
  };
  for (const Row& row : {Row{"Laguerre", "", 2}, Row{"adaptive", "HEV=(INTEGRATE=HARDY) ", 0}}) {
    SCOPED_TRACE(row.what);
    Script s;
    s.before = "NLOPTIONS TECH=NONE;\n  ";
    s.model_options = row.hev + initial_truth();
    script_ = text_of(s);
    RefRun r = run_qrv(kQrv, data.dir(), script_, {}, scratch_);
    EXPECT_EQ(r.exit_status, row.exit_status) << r.err;
    const RefJson* t = table(r, "ConvergenceStatus");
    if (!t) continue;
    const RefJson& status_row = (*t)["rows"][0];
    const int status = column_index(*t, "Status"), reason = column_index(*t, "Reason");
    ASSERT_TRUE(status >= 0 && reason >= 0);
    const bool laguerre = row.exit_status != 0;
    EXPECT_EQ(cell_number(status_row[static_cast<size_t>(status)]), laguerre ? 3.0 : 0.0);
    EXPECT_EQ(cell_text(status_row[static_cast<size_t>(reason)]), trimmed(message_text(688, laguerre ? 128 : 103)));
    std::vector<std::string> ids = log_ids(r.doc);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "688/1114"), laguerre ? 1 : 0);
    if (laguerre) {
      EXPECT_NE(r.err.find("ended with code 1012"), std::string::npos) << r.err;
    } else {
      const auto ll = fact(r, 152);
      ASSERT_TRUE(ll.has_value());
      EXPECT_TRUE(std::isfinite(*ll));
    }
  }
}

// A prediction record that cannot be written ends the step with 1020.
TEST_F(HevReference, FailedPredictionWriteEndsTheStep) {
  Script s;
  s.after = "  OUTPUT OUT=pred P=p;\n";
  RefRun r = run(s, {"--fail", "host_file_write"}, 2);
  EXPECT_NE(r.err.find("ended with code 1020"), std::string::npos) << r.err;
}

}  // namespace
