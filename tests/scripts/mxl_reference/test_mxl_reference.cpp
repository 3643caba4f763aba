// End-to-end mixed-logit fits of mxl_reference.csv against the values
// make_reference.py computes independently (expected.json): the simulated
// log-likelihood, gradient and outer-product standard errors at two points
// without iterating, the fit, OUT= P= and XBETA=, for Halton draws from two
// starts and for pseudo-random draws; the Hessian and sandwich standard
// errors, a TEST and OUTEST= COVOUT of one fit; every draw storage and row
// mode gives the same document.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "ref_support.h"

namespace {

const std::string kQrv = QRV_BINARY;
const std::string kRefDir = MXL_REF_DIR;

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

// The draws of one reference run as MODEL options.
std::string draw_options(const std::string& run) {
  if (run == "PSEUDO") return "RANDNUM=PSEUDO SEED=12345";
  return "RANDNUM=HALTON HALTONSTART=" + run.substr(6);
}

std::string initial_of(const RefJson& params) {
  std::string s;
  for (const RefJson& v : params) {
    std::ostringstream o;
    o.precision(17);
    o << v.get<double>();
    s += (s.empty() ? "" : ", ") + o.str();
  }
  return "INITIAL=(" + s + ")";
}

std::string script(const std::string& run, const std::string& more_options, const std::string& statements,
                   const std::string& covest = "OP", const std::string& qrv_options = "") {
  return "QRV DATA=ref.mxl_reference" + (qrv_options.empty() ? "" : " " + qrv_options) + ";\n  ID id;\n" + statements +
         "  MODEL choice = x1 x2 x3 x4 / TYPE=MXL CHOICE=(alt) NSIMUL=50 COVEST=" + covest + " " + draw_options(run) +
         " MIXED=(NORMALPARM=(x2) UNIFORMPARM=(x3) LOGNORMALPARM=(x4) NORMALEC=(e1) UNIFORMEC=(e2)) " +
         more_options + ";\n";
}

// One run; its WORK library lives as long as scratch.
RefRun run_in(const RefScratch& scratch, const std::string& text, const std::vector<std::string>& args = {}) {
  RefRun r = run_qrv(kQrv, kRefDir, text, args, scratch);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r;
}

RefRun run(const std::string& text, const std::vector<std::string>& args = {}) {
  RefScratch scratch;
  RefRun r = run_qrv(kQrv, kRefDir, text, args, scratch);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r;
}

std::optional<double> fact(const RefRun& r, const std::string& label) {
  for (const RefJson* list : find_items(r.doc, "facts", "FitSummary"))
    for (const RefJson& f : (*list)["facts"])
      if (trimmed(f.value("label", "")) == label) return cell_number(f["value"]);
  ADD_FAILURE() << "no fact " << label;
  return std::nullopt;
}

void expect_near(const std::string& what, std::optional<double> got, std::optional<double> want, double rel,
                 double floor = 1.0) {
  const std::string m = near_text(got, want, rel, floor);
  if (!m.empty()) ADD_FAILURE() << what << ": " << m;
}

// Estimate and StdErr of every parameter.
void expect_estimates(const RefRun& r, const RefJson* estimates, const RefJson& stderrs, double rel_est, double rel_se) {
  const auto tables = find_items(r.doc, "table", "ParameterEstimates");
  ASSERT_FALSE(tables.empty());
  const RefJson& t = *tables[0];
  const int name = column_index(t, "Parameter"), est = column_index(t, "Estimate"), se = column_index(t, "StdErr");
  const RefJson& params = reference()["params"];
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string p = params[i].get<std::string>();
    const RefJson* row = nullptr;
    for (const RefJson& candidate : t["rows"])
      if (trimmed(candidate[static_cast<size_t>(name)].get<std::string>()) == p) row = &candidate;
    if (!row) {
      ADD_FAILURE() << "no row " << p;
      continue;
    }
    if (estimates) expect_near("Estimate " + p, cell_number((*row)[static_cast<size_t>(est)]), ref_number((*estimates)[i]), rel_est);
    expect_near("StdErr " + p, cell_number((*row)[static_cast<size_t>(se)]), ref_number(stderrs[i]), rel_se);
  }
}

class MxlReference : public ::testing::TestWithParam<std::string> {};

TEST_P(MxlReference, PointsWithoutIterating) {
  const RefJson& ref = reference()["runs"][GetParam()];
  for (const char* label : {"a", "b"}) {
    SCOPED_TRACE(label);
    const RefJson& point = ref["points"][label];
    const RefRun r = run(script(GetParam(), "MAXITER=0 " + initial_of(point["params"]), ""));
    expect_near("Log Likelihood", fact(r, "Log Likelihood"), ref_number(point["loglik"]), 1e-10);
    expect_near("Maximum Absolute Projected Gradient", fact(r, "Maximum Absolute Projected Gradient"),
                ref_number(point["max_abs_gradient"]), 1e-8);
    expect_near("Number of Cases", fact(r, "Number of Cases"), ref_number(reference()["cases"]), 0);
    expect_estimates(r, nullptr, point["op_stderr"], 0, 1e-8);
  }
}

void fit_and_predictions(const std::string& name) {
  const RefJson& fit = reference()["runs"][name]["fit"];
  const RefJson& start = reference()["runs"][name]["points"]["a"]["params"];
  const RefScratch scratch;
  const RefRun r = run_in(scratch, script(name, initial_of(start), "  NLOPTIONS GCONV=1E-30 ABSGCONV=1E-10;\n") +
                                       "  OUTPUT OUT=pred P=p XBETA=xb;\n");
  expect_near("Log Likelihood", fact(r, "Log Likelihood"), ref_number(fit["loglik"]), 1e-8);
  expect_estimates(r, &fit["estimates"], fit["op_stderr"], 1e-8, 1e-6);
  RefCsv pred;
  std::string error;
  ASSERT_TRUE(read_csv(r.work + "/pred.csv", pred, error)) << error;
  const int p = pred.column("p"), xb = pred.column("xb");
  ASSERT_EQ(pred.rows.size(), fit["p"].size());
  for (size_t i = 0; i < pred.rows.size(); ++i) {
    expect_near("P= of row " + std::to_string(i + 1), csv_number(pred.rows[i][static_cast<size_t>(p)]),
                ref_number(fit["p"][i]), 1e-8);
    expect_near("XBETA= of row " + std::to_string(i + 1), csv_number(pred.rows[i][static_cast<size_t>(xb)]),
                ref_number(fit["xbeta"][i]), 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(Draws, MxlReference, ::testing::Values("HALTON11", "HALTON37", "PSEUDO"));

class MxlReferenceFit : public ::testing::TestWithParam<std::string> {};
TEST_P(MxlReferenceFit, FitAndPredictions) { fit_and_predictions(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Draws, MxlReferenceFit, ::testing::Values("HALTON11", "HALTON37", "PSEUDO"));

// The fit from the first Halton start at the default criteria, as a user
// gets it: the log-likelihood within 1e-3 of the optimum and every estimate
// within 0.05 of its standard error.
TEST(MxlReferenceFit, DefaultCriteriaFit) {
  const RefJson& fit = reference()["runs"]["HALTON11"]["fit"];
  const RefRun r = run(script("HALTON11", initial_of(reference()["runs"]["HALTON11"]["points"]["a"]["params"]), ""));
  const std::optional<double> ll = fact(r, "Log Likelihood");
  ASSERT_TRUE(ll.has_value());
  EXPECT_NEAR(*ll, *ref_number(fit["loglik"]), 1e-3);
  const auto tables = find_items(r.doc, "table", "ParameterEstimates");
  ASSERT_FALSE(tables.empty());
  const RefJson& t = *tables[0];
  const int name = column_index(t, "Parameter"), est = column_index(t, "Estimate");
  const RefJson& params = reference()["params"];
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string p = params[i].get<std::string>();
    std::optional<double> got;
    for (const RefJson& row : t["rows"])
      if (trimmed(row[static_cast<size_t>(name)].get<std::string>()) == p) got = cell_number(row[static_cast<size_t>(est)]);
    EXPECT_EQ(within_se_text(got, ref_number(fit["estimates"][i]), ref_number(fit["op_stderr"][i]), 0.05), "") << p;
  }
}

// The fit from the first Halton start under the other covariance
// estimators, and under OP with a TEST and OUTEST= COVOUT.
const std::string kFitOptions = "  NLOPTIONS GCONV=1E-30 ABSGCONV=1E-10;\n";

TEST(MxlReferenceCovariance, HessianAndSandwichStandardErrors) {
  const RefJson& fit = reference()["runs"]["HALTON11"]["fit"];
  const std::string start = initial_of(reference()["runs"]["HALTON11"]["points"]["a"]["params"]);
  for (const char* kind : {"HESSIAN", "QML"}) {
    SCOPED_TRACE(kind);
    const RefRun r = run(script("HALTON11", start, kFitOptions, kind));
    expect_near("Log Likelihood", fact(r, "Log Likelihood"), ref_number(fit["loglik"]), 1e-8);
    expect_estimates(r, &fit["estimates"], fit[std::string(kind) == "QML" ? "qml_stderr" : "hessian_stderr"], 1e-8,
                     1e-5);
  }
}

TEST(MxlReferenceCovariance, TestStatisticsAndOutest) {
  const RefJson& fit = reference()["runs"]["HALTON11"]["fit"];
  const RefJson& test = fit["test"];
  const RefScratch scratch;
  const RefRun r = run_in(scratch, script("HALTON11", initial_of(reference()["runs"]["HALTON11"]["points"]["a"]["params"]),
                                          kFitOptions + "  " + test["statement"].get<std::string>() + "\n", "OP",
                                          "OUTEST=est COVOUT"));
  // TestResults: Wald, LR and LM of the one TEST.
  const auto tables = find_items(r.doc, "table", "TestResults");
  ASSERT_FALSE(tables.empty());
  const RefJson& t = *tables[0];
  const RefJson& want = test["rows"];
  ASSERT_EQ(t["rows"].size(), want.size());
  const int label = column_index(t, "Test"), stat = column_index(t, "Statistic"), prob = column_index(t, "ProbChiSq");
  ASSERT_TRUE(label >= 0 && stat >= 0 && prob >= 0);
  for (size_t i = 0; i < want.size(); ++i) {
    const RefJson& row = t["rows"][i];
    const std::string what = want[i]["type"].get<std::string>();
    EXPECT_EQ(trimmed(row[static_cast<size_t>(label)].get<std::string>()), want[i]["test"].get<std::string>());
    expect_near(what + " Statistic", cell_number(row[static_cast<size_t>(stat)]), ref_number(want[i]["statistic"]), 1e-6);
    expect_near(what + " ProbChiSq", cell_number(row[static_cast<size_t>(prob)]), ref_number(want[i]["prob_chisq"]),
                1e-6, 0);
  }
  // OUTEST=: the PARMS row holds the estimates and the log-likelihood, the
  // COV rows the OP covariance, each relative to its standard errors.
  RefCsv est;
  std::string error;
  ASSERT_TRUE(read_csv(r.work + "/est.csv", est, error)) << error;
  const RefJson& params = reference()["params"];
  ASSERT_EQ(est.rows.size(), 1 + params.size());
  for (const char* col : {"_TYPE_", "_NAME_", "_LIKLHD_"}) ASSERT_GE(est.column(col), 0) << col;
  const RefJson& cov = fit["op_cov"];
  for (size_t row = 0; row < est.rows.size(); ++row) {
    EXPECT_EQ(trimmed(est.rows[row][static_cast<size_t>(est.column("_TYPE_"))]), row == 0 ? "PARMS" : "COV");
    if (row == 0)
      expect_near("_LIKLHD_", csv_number(est.rows[0][static_cast<size_t>(est.column("_LIKLHD_"))]),
                  ref_number(fit["loglik"]), 1e-8);
    for (size_t j = 0; j < params.size(); ++j) {
      const std::string p = params[j].get<std::string>();
      const int col = est.column(p);
      ASSERT_GE(col, 0) << p;
      const auto got = csv_number(est.rows[row][static_cast<size_t>(col)]);
      if (row == 0) {
        expect_near("PARMS " + p, got, ref_number(fit["estimates"][j]), 1e-8);
        continue;
      }
      const size_t i = row - 1;
      EXPECT_EQ(trimmed(est.rows[row][static_cast<size_t>(est.column("_NAME_"))]), params[i].get<std::string>());
      expect_near("COV " + params[i].get<std::string>() + "," + p, got, ref_number(cov[i][j]), 1e-8,
                  std::sqrt(cov[i][i].get<double>() * cov[j][j].get<double>()));
    }
  }
}

// Scaled data are a change of units only: the fit under DATASCALE=INFNORM
// reports the unscaled fit's estimates, standard errors and log-likelihood
// (error-component scales and lognormal locations included).
TEST(MxlReferenceScaling, InfnormGivesTheUnscaledFit) {
  const RefJson& fit = reference()["runs"]["HALTON11"]["fit"];
  const std::string start = initial_of(reference()["runs"]["HALTON11"]["points"]["a"]["params"]);
  const RefRun r = run(script("HALTON11", "DATASCALE=INFNORM " + start, kFitOptions));
  expect_near("Log Likelihood", fact(r, "Log Likelihood"), ref_number(fit["loglik"]), 1e-8);
  expect_estimates(r, &fit["estimates"], fit["op_stderr"], 1e-6, 1e-6);
}

// The document without the draws dump, which names the storage, and with
// the run's own WORK folder, which the log names, given one name.
std::string document(const RefRun& r) {
  RefJson doc = r.doc;
  for (RefJson& step : doc["steps"]) {
    for (RefJson& entry : step["log"]) {
      std::string text = entry.value("text", "");
      for (size_t at; !r.work.empty() && (at = text.find(r.work)) != std::string::npos;) text.replace(at, r.work.size(), "WORK");
      entry["text"] = text;
    }
    RefJson kept = RefJson::array();
    for (RefJson& item : step["output"])
      if (!(item.value("kind", "") == "line" && item.value("text", "").rfind("draws:", 0) == 0)) kept.push_back(item);
    step["output"] = kept;
  }
  return doc.dump();
}

// The storage the draws dump names, -1 when none.
int storage_of(const RefRun& r) {
  const size_t at = r.out.find("storage=");
  return at == std::string::npos ? -1 : r.out[at + 8] - '0';
}

TEST(MxlReferenceStorage, EveryStorageAndRowModeGivesTheSameDocument) {
  const RefJson& ref = reference()["runs"]["PSEUDO"];
  const std::string text =
      script("PSEUDO", "MAXITER=3 " + initial_of(ref["points"]["a"]["params"]), "") + "  OUTPUT OUT=pred P=p XBETA=xb;\n";
  const RefRun memory = run(text, {"--dump=draws"});
  EXPECT_EQ(storage_of(memory), 1);
  EXPECT_NE(memory.out.find("rand_state=" + std::to_string(ref["rand_state"].get<int64_t>())), std::string::npos)
      << memory.out;
  // Less memory: the draws go to the file, then are made on the fly, then
  // the rows too are read from the data set.
  for (const char* kb : {"400", "100", "20"}) {
    SCOPED_TRACE(kb);
    const RefRun other = run(text, {"--dump=draws", "--mem-kb", kb});
    EXPECT_GT(storage_of(other), 1) << other.out.substr(0, 2000);
    EXPECT_EQ(document(other), document(memory));
  }
}

// The Electricity data of the peer package, when present: exact values of
// our own draws at fixed points, without iterating.
TEST(MxlPeerElectricity, ExactValuesAtFixedPoints) {
  // ../shared/peer-data beside the checkout, or beside its parent (a
  // worktree).
  std::string data;
  for (const char* up : {"/../../../../", "/../../../../../"}) {
    const std::string path = kRefDir + up + "shared/peer-data/electricity_long.csv";
    if (data.empty() && std::ifstream(path)) data = path;
  }
  if (data.empty()) GTEST_SKIP() << "peer data absent: no ../shared/peer-data/electricity_long.csv";
  const std::string peer =
      "INITIAL=(-0.931662948043589, 0.19112435081138, -0.199852180885834, 0.316153821209287, 2.1227475506619, "
      "-0.950235655549142, 1.43074290939968, 0.971505968245797, -8.76435449595515, 2.01369649774358, "
      "-9.00707390385423, 1.24445771485855) MIXED=(NORMALPARM=(pf cl loc wk tod seas))";
  const std::string kinds =
      "INITIAL=(-0.9, -0.2, 0.4, 0.7, 0.5, 0.3, 0.6, -8.8, 2.0, -9.0, 1.2) "
      "MIXED=(UNIFORMPARM=(cl) LOGNORMALPARM=(loc wk) NORMALPARM=(tod seas))";
  const struct {
    const char* name;
    std::string options;
    double loglik;
  } cases[] = {
      {"peer's cross-section estimates, Halton", peer, -4946.524906629804},
      {"every kind, Halton", kinds, -4990.544984772299},
      {"every kind, pseudo-random", kinds + " RANDNUM=PSEUDO SEED=12345", -5002.299019498989},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RefRun r = run("QRV DATA='" + data + "';\n  ID chid;\n  MODEL choice = pf cl loc wk tod seas / TYPE=MXL " +
                         "CHOICE=(alt) NSIMUL=100 MAXITER=0 " + c.options + ";\n");
    expect_near("Log Likelihood", fact(r, "Log Likelihood"), c.loglik, 1e-9);
  }
}

}  // namespace
