// End-to-end probit runs on mnp_reference.csv, compared with the values
// make_reference.py computes independently (expected.json): the
// log-likelihood and every OUT= probability and linear predictor at a given
// point with Halton and pseudo-random draws in each draw storage, the fit
// with its OP and Hessian standard errors, a TEST's statistics, OUTEST= with
// the covariance rows and OUT= at the fit, the binary group's closed form,
// and the failures of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "ref_support.h"

namespace {

const std::string kQrv = QRV_BINARY;
const std::string kRefDir = MNP_REF_DIR;

const RefJson& reference() {
  static const RefJson ref = [] {
    std::ifstream in(kRefDir + "/expected.json");
    std::stringstream s;
    s << in.rdbuf();
    return RefJson::parse(s.str(), nullptr, false);
  }();
  return ref;
}

std::string numbers(const RefJson& values) {
  std::ostringstream s;
  s.precision(17);
  for (const RefJson& v : values) s << (s.tellp() > 0 ? " " : "") << v.get<double>();
  return s.str();
}

std::string model(const std::string& options) {
  return "  MODEL choice = asc2 asc4 asc7 cost time / TYPE=MNP CHOICE=(mode) " + options + ";\n";
}

std::string script(const std::string& body, const std::string& proc = "") {
  return "QRV DATA=ref.mnp_reference" + proc + ";\n  BY grp;\n  ID id;\n" + body;
}

// The value of the fit summary fact labelled LABEL in summary INDEX.
std::optional<double> fact(const RefRun& run, size_t index, const std::string& label) {
  auto lists = find_items(run.doc, "facts", "FitSummary");
  if (index >= lists.size()) {
    ADD_FAILURE() << "no FitSummary #" << index;
    return std::nullopt;
  }
  for (const RefJson& f : (*lists[index])["facts"]) {
    std::string l = f.value("label", "");
    l.erase(l.find_last_not_of(' ') + 1);
    if (l == label) return cell_number(f["value"]);
  }
  ADD_FAILURE() << "FitSummary #" << index << " has no fact " << label;
  return std::nullopt;
}

// The estimates column of ParameterEstimates INDEX, by parameter name.
std::map<std::string, std::pair<double, double>> estimates(const RefRun& run, size_t index) {
  std::map<std::string, std::pair<double, double>> out;
  auto tables = find_items(run.doc, "table", "ParameterEstimates");
  if (index >= tables.size()) return out;
  const RefJson& t = *tables[index];
  const int name = column_index(t, "Parameter"), est = column_index(t, "Estimate"), se = column_index(t, "StdErr");
  for (const RefJson& row : t["rows"]) {
    std::string n = row[name].get<std::string>();
    n.erase(n.find_last_not_of(' ') + 1);
    out[n] = {cell_number(row[est]).value_or(NAN), cell_number(row[se]).value_or(NAN)};
  }
  return out;
}

struct Storage {
  const char* name;
  const char* mem_kb;
  const char* dump;  // what --dump=draws says about group 1
};
const Storage kStorages[] = {
    {"memory", "100000", "draws: storage=1"}, {"file", "400", "draws: storage=2"}, {"on the fly", "100", "draws: storage=3"}};

TEST(MnpReference, EvaluationsMatchInEveryStorage) {
  ASSERT_FALSE(reference().is_discarded()) << "expected.json";
  for (const auto& [name, e] : reference()["evaluations"].items()) {
    std::string options = "MAXITER=0 NSIMUL=" + std::to_string(e["nsimul"].get<int>()) + " RANDNUM=" +
                          e["randnum"].get<std::string>() + " INITIAL=(" + numbers(e["start"]) + ")";
    if (e["seed"].get<int>() != 0) options += " SEED=" + std::to_string(e["seed"].get<int>());
    const std::string s = script(model(options) + "  OUTPUT OUT=p P=prob XBETA=xb;\n");
    std::string first_out;
    for (const Storage& st : kStorages) {
      SCOPED_TRACE(name + " " + st.name);
      RefScratch scratch;
      const RefRun run = run_qrv(kQrv, kRefDir, s, {"--mem-kb", st.mem_kb, "--dump=draws"}, scratch);
      ASSERT_EQ(run.exit_status, 0) << run.err;
      EXPECT_NE(run.out.find(st.dump), std::string::npos) << run.out.substr(0, 400);
      EXPECT_EQ(near_text(fact(run, 0, "Log Likelihood"), ref_number(e["loglik"]), 1e-10), "");
      EXPECT_EQ(near_text(fact(run, 0, "Number of Cases"), ref_number(e["choice_sets"]), 0), "");
      if (e["randnum"] == "PSEUDO") {
        EXPECT_EQ(fact(run, 0, "Random Number Seed"), e["seed"].get<double>());
      }
      RefCsv out;
      std::string error;
      ASSERT_TRUE(read_csv(run.work + "/p.csv", out, error)) << error;
      const int prob = out.column("prob"), xb = out.column("xb"), grp = out.column("grp");
      std::map<int, std::pair<double, double>> want;
      for (const RefJson& p : e["predictions"]) want[p[0].get<int>()] = {p[1].get<double>(), p[2].get<double>()};
      int row = 0;
      for (const auto& cells : out.rows) {
        if (csv_number(cells[grp]) != 1.0) break;
        auto w = want.find(row);
        const std::optional<double> wp = w == want.end() ? std::nullopt : std::optional<double>(w->second.first);
        const std::optional<double> wx = w == want.end() ? std::nullopt : std::optional<double>(w->second.second);
        EXPECT_EQ(near_text(csv_number(cells[prob]), wp, 1e-10, 1e-300), "") << "row " << row;
        EXPECT_EQ(near_text(csv_number(cells[xb]), wx, 1e-10, 1e-12), "") << "row " << row;
        ++row;
      }
      EXPECT_EQ(row, 959);  // group 1
      std::ifstream in(run.work + "/p.csv");
      std::stringstream text;
      text << in.rdbuf();
      if (first_out.empty()) first_out = text.str();
      EXPECT_EQ(text.str(), first_out) << "OUT= differs between storages";
    }
  }
}

// The fit's options: the reference's start under tight gradient criteria.
std::string fit_options() {
  const RefJson& fit = reference()["fit"];
  return "NSIMUL=" + std::to_string(fit["nsimul"].get<int>()) + " INITIAL=(" +
         numbers(reference()["evaluations"]["halton"]["start"]) + ")";
}
const char* const kTightCriteria = "  NLOPTIONS GCONV=1E-30 ABSGCONV=1E-10;\n";

// The fit from the reference's start: the estimates, the log-likelihood and
// the standard errors of the default OP covariance and of COVEST=HESSIAN
// (from differences of the gradient: looser); the binary group's estimates
// and closed-form log-likelihood.
TEST(MnpReference, FitMatchesTheReference) {
  const RefJson& fit = reference()["fit"];
  struct Covariance {
    const char* option;
    const char* stderr_key;
    double rel;
  };
  for (const Covariance& cov :
       {Covariance{"", "op_stderr", 1e-5}, Covariance{" COVEST=HESSIAN", "hessian_stderr", 1e-4}}) {
    SCOPED_TRACE(cov.stderr_key);
    const std::string s = script(kTightCriteria + model(fit_options() + cov.option));
    RefScratch scratch;
    const RefRun run = run_qrv(kQrv, kRefDir, s, {}, scratch);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(near_text(fact(run, 0, "Log Likelihood"), ref_number(fit["loglik"]), 1e-10), "");
    EXPECT_EQ(near_text(fact(run, 0, "Log Likelihood (LogL(0))"), ref_number(fit["null_loglik"]), 1e-10), "");
    EXPECT_EQ(near_text(fact(run, 0, "AIC"), ref_number(fit["aic"]), 1e-10), "");
    EXPECT_EQ(near_text(fact(run, 0, "Schwarz Criterion"), ref_number(fit["sbc"]), 1e-10), "");
    // Halton draws: the draw count and the start index, no seed.
    EXPECT_EQ(fact(run, 0, "Number of Draws"), 20.0);
    EXPECT_EQ(fact(run, 0, "Halton Starting Index"), 11.0);
    for (const RefJson& f : (*find_items(run.doc, "facts", "FitSummary")[0])["facts"])
      EXPECT_EQ(f.value("label", "").find("Random Number Seed"), std::string::npos);
    const auto est = estimates(run, 0);
    const RefJson& names = reference()["names"];
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string n = names[i].get<std::string>();
      ASSERT_TRUE(est.count(n)) << n;
      EXPECT_EQ(near_text(est.at(n).first, ref_number(fit["estimates"][i]), 1e-6, 1e-3), "") << n;
      EXPECT_EQ(near_text(est.at(n).second, ref_number(fit[cov.stderr_key][i]), cov.rel), "") << n;
    }
    const RefJson& bin = reference()["binary"];
    EXPECT_EQ(near_text(fact(run, 1, "Log Likelihood"), ref_number(bin["closed_form"]), 1e-10), "");
    const auto est2 = estimates(run, 1);
    for (size_t i : {0u, 3u, 4u}) {
      const std::string n = names[i].get<std::string>();
      EXPECT_EQ(near_text(est2.at(n).first, ref_number(bin["estimates"][i]), 1e-6, 1e-3), "") << n;
    }
  }
}

// The same fit at the default criteria, as a user gets it: the
// log-likelihood within 1e-3 of the optimum and every estimate within 0.05
// of its standard error.
TEST(MnpReference, DefaultCriteriaFit) {
  const RefJson& fit = reference()["fit"];
  RefScratch scratch;
  const RefRun run = run_qrv(kQrv, kRefDir, script(model(fit_options())), {}, scratch);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::optional<double> ll = fact(run, 0, "Log Likelihood");
  ASSERT_TRUE(ll.has_value());
  EXPECT_NEAR(*ll, *ref_number(fit["loglik"]), 1e-3);
  const auto est = estimates(run, 0);
  const RefJson& names = reference()["names"];
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string n = names[i].get<std::string>();
    ASSERT_TRUE(est.count(n)) << n;
    EXPECT_EQ(within_se_text(est.at(n).first, ref_number(fit["estimates"][i]), ref_number(fit["op_stderr"][i]), 0.05), "")
        << n;
  }
}

// The travel example as a probit from every parameter at 0, STD_1 on its
// lower bound, where the likelihood rises into the feasible side: the bound
// is let go and the fit ends where the default start's does.
TEST(MnpReference, StandardDeviationStartedOnItsBound) {
  const std::string body = "QRV DATA='" + std::string(QRV_SOURCE_DIR) +
                           "/examples/travel.csv';\n  ID id;\n  MODEL choice = cost time / TYPE=MNP CHOICE=(mode 1 2 3)";
  RefScratch a, b;
  const RefRun from_bound = run_qrv(kQrv, kRefDir, body + " INITIAL=(0 0 0 0);\n", {}, a);
  const RefRun from_default = run_qrv(kQrv, kRefDir, body + ";\n", {}, b);
  ASSERT_EQ(from_bound.exit_status, 0) << from_bound.err;
  ASSERT_EQ(from_default.exit_status, 0) << from_default.err;
  const std::optional<double> ll = fact(from_bound, 0, "Log Likelihood"), want = fact(from_default, 0, "Log Likelihood");
  ASSERT_TRUE(ll.has_value() && want.has_value());
  EXPECT_NEAR(*ll, *want, 1e-3);
  const auto got = estimates(from_bound, 0), ref = estimates(from_default, 0);
  ASSERT_TRUE(got.count("STD_1") && ref.count("STD_1"));
  EXPECT_EQ(within_se_text(got.at("STD_1").first, ref.at("STD_1").first, ref.at("STD_1").second, 0.05), "");
}

// Group 1 alone (OUTEST= needs the alternatives listed, which the binary
// group does not have), fitted as above with a TEST, OUTEST= with COVOUT
// and OUT=: the Wald, LR and LM statistics and their probabilities; the
// PARMS row and one COV row per parameter holding the OP covariance; P and
// x'b of every row at the estimates.
TEST(MnpReference, TestAndDataSetsOfTheFit) {
  const RefJson& fit = reference()["fit"];
  const RefJson& names = reference()["names"];
  RefScratch data;
  {
    std::ifstream in(kRefDir + "/mnp_reference.csv");
    std::ofstream out(data.dir() + "/group1.csv");
    std::string line;
    std::getline(in, line);
    out << line << '\n';
    while (std::getline(in, line))
      if (line.rfind("1,", 0) == 0) out << line << '\n';
  }
  std::string tested;
  for (const RefJson& n : reference()["test"]["tested"])
    tested += (tested.empty() ? "" : ", ") + n.get<std::string>() + " = 0";
  const std::string s = "QRV DATA=ref.group1 OUTEST=est COVOUT;\n  ID id;\n" + std::string(kTightCriteria) +
                        "  MODEL choice = asc2 asc4 asc7 cost time / TYPE=MNP CHOICE=(mode 1 2 4 7) " +
                        fit_options() + ";\n  TEST " + tested + " / WALD LR LM;\n  OUTPUT OUT=p P=prob XBETA=xb;\n";
  RefScratch scratch;
  const RefRun run = run_qrv(kQrv, data.dir(), s, {}, scratch);
  ASSERT_EQ(run.exit_status, 0) << run.err;

  auto tables = find_items(run.doc, "table", "TestResults");
  ASSERT_EQ(tables.size(), 1u);
  const RefJson& t = *tables[0];
  const RefJson& want = reference()["test"]["rows"];
  ASSERT_EQ(t["rows"].size(), want.size());
  const int stat = column_index(t, "Statistic"), prob = column_index(t, "ProbChiSq");
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string what = want[i]["type"].get<std::string>();
    EXPECT_EQ(near_text(cell_number(t["rows"][i][stat]), ref_number(want[i]["statistic"]), 1e-5), "") << what;
    EXPECT_EQ(near_text(cell_number(t["rows"][i][prob]), ref_number(want[i]["prob_chisq"]), 1e-5), "") << what;
  }

  RefCsv est;
  std::string error;
  ASSERT_TRUE(read_csv(run.work + "/est.csv", est, error)) << error;
  ASSERT_EQ(est.rows.size(), 1 + names.size());
  const int type = est.column("_TYPE_"), name = est.column("_NAME_");
  const RefJson& cov = fit["op_cov"];
  for (size_t r = 0; r < est.rows.size(); ++r) {
    const std::vector<std::string>& cells = est.rows[r];
    std::string ty = cells[static_cast<size_t>(type)], nm = cells[static_cast<size_t>(name)];
    ty.erase(ty.find_last_not_of(' ') + 1);
    nm.erase(nm.find_last_not_of(' ') + 1);
    EXPECT_EQ(ty, r == 0 ? "PARMS" : "COV") << "row " << r;
    if (r > 0) {
      EXPECT_EQ(nm, names[r - 1].get<std::string>());
    }
    for (size_t j = 0; j < names.size(); ++j) {
      const int c = est.column(names[j].get<std::string>());
      ASSERT_GE(c, 0) << names[j];
      const std::optional<double> got = csv_number(cells[static_cast<size_t>(c)]);
      if (r == 0) {
        EXPECT_EQ(near_text(got, ref_number(fit["estimates"][j]), 1e-6, 1e-3), "") << names[j];
      } else {
        // Relative to the entry's scale: the geometric mean of its variances.
        const double scale = std::sqrt(cov[r - 1][r - 1].get<double>() * cov[j][j].get<double>());
        EXPECT_EQ(near_text(got, ref_number(cov[r - 1][j]), 1e-6, scale), "") << "COV " << r << " " << names[j];
      }
    }
  }

  RefCsv out;
  ASSERT_TRUE(read_csv(run.work + "/p.csv", out, error)) << error;
  std::map<int, std::pair<double, double>> at_fit;
  for (const RefJson& p : fit["predictions"]) at_fit[p[0].get<int>()] = {p[1].get<double>(), p[2].get<double>()};
  const int pc = out.column("prob"), xc = out.column("xb");
  ASSERT_EQ(out.rows.size(), 959u);
  for (size_t row = 0; row < out.rows.size(); ++row) {
    auto w = at_fit.find(static_cast<int>(row));
    const std::optional<double> wp = w == at_fit.end() ? std::nullopt : std::optional<double>(w->second.first);
    const std::optional<double> wx = w == at_fit.end() ? std::nullopt : std::optional<double>(w->second.second);
    EXPECT_EQ(near_text(csv_number(out.rows[row][static_cast<size_t>(pc)]), wp, 1e-6, 1e-12), "") << "row " << row;
    EXPECT_EQ(near_text(csv_number(out.rows[row][static_cast<size_t>(xc)]), wx, 1e-6, 1e-6), "") << "row " << row;
  }
}

// The Status cell of ConvergenceStatus INDEX: 3 with the reason of
// message 688/6130, naming the correlations, when the start's covariance
// does not factor.
std::optional<double> status_of(const RefRun& run, size_t index) {
  auto tables = find_items(run.doc, "table", "ConvergenceStatus");
  if (index >= tables.size()) return std::nullopt;
  const RefJson& t = *tables[index];
  const RefJson& row = t["rows"][0];
  const std::string reason = row[column_index(t, "Reason")].get<std::string>();
  EXPECT_NE(reason.find("not positive definite at the starting point"), std::string::npos) << reason;
  EXPECT_NE(reason.find("RHO_21 = 0.9, RHO_41 = 0.9, RHO_42 = -0.9"), std::string::npos) << reason;
  return cell_number(row[column_index(t, "Status")]);
}

bool logged(const RefRun& run, const std::string& id) {
  for (const std::string& l : log_ids(run.doc))
    if (l == id) return true;
  return false;
}

// A start where Omega is not positive definite fails that model and its BY
// group; UNITVARIANCE= of one code is refused at set-up; DATASCALE=INFNORM
// is refused with its warning and the fit runs unscaled; a failing read of
// the draws file fails the evaluation.
TEST(MnpReference, BadInput) {
  {
    RefScratch scratch;
    const RefRun run =
        run_qrv(kQrv, kRefDir, script(model("NSIMUL=20 INITIAL=(0 0 0 0 0 1 1 .9 .9 -.9)")), {}, scratch);
    EXPECT_EQ(status_of(run, 0), 3.0);
    EXPECT_TRUE(logged(run, "688/6130")) << run.err;
    EXPECT_FALSE(logged(run, "688/128")) << run.err;
    EXPECT_TRUE(logged(run, "688/1117")) << run.err;
    EXPECT_NE(run.err.find("code 1012"), std::string::npos) << run.err;
    // The binary group has no covariance parameters and is fitted.
    EXPECT_EQ(find_items(run.doc, "facts", "FitSummary").size(), 1u);
  }
  {
    RefScratch scratch;
    const RefRun run = run_qrv(kQrv, kRefDir, script(model("NSIMUL=20 UNITVARIANCE=(2)")), {}, scratch);
    EXPECT_NE(run.err.find("[688/5003]"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("code 1008"), std::string::npos) << run.err;
  }
  {
    RefScratch scratch;
    const std::string start = " INITIAL=(" + numbers(reference()["evaluations"]["halton"]["start"]) + ") MAXITER=0";
    const RefRun plain = run_qrv(kQrv, kRefDir, script(model("NSIMUL=20" + start)), {}, scratch);
    RefScratch scratch2;
    const RefRun scaled = run_qrv(kQrv, kRefDir, script(model("NSIMUL=20 DATASCALE=INFNORM" + start)), {}, scratch2);
    EXPECT_TRUE(logged(scaled, "688/5013")) << scaled.err;
    EXPECT_FALSE(logged(scaled, "688/6300")) << scaled.err;
    EXPECT_EQ(near_text(fact(scaled, 0, "Log Likelihood"), fact(plain, 0, "Log Likelihood"), 0), "");
  }
  {
    RefScratch scratch;
    // The data passes read 5 times; the 6th read is the start's first
    // block. A fit on part of the draws is no answer: the step fails.
    const RefRun run =
        run_qrv(kQrv, kRefDir, script(model("NSIMUL=20")), {"--mem-kb", "400", "--fail", "host_file_read:6"}, scratch);
    EXPECT_TRUE(logged(run, "129/9020")) << run.err;
    EXPECT_FALSE(logged(run, "688/128")) << run.err;
    EXPECT_FALSE(logged(run, "688/1117")) << run.err;
    EXPECT_NE(run.err.find("code 1020"), std::string::npos) << run.err;
  }
}

}  // namespace
