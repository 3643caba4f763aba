// End-to-end nested logit fits of nl_reference.csv against the values
// make_reference.py computes independently (expected.json): trees of two
// and three levels, the inclusive-value switches, covariance kinds, scaled
// data, reader mode, trees from the data, restrictions and bounds, and the
// OUT= probabilities.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "derived_file.h"
#include "peer_hc.h"
#include "ref_support.h"

namespace {

const std::string kQrv = QRV_BINARY;
const std::string kRefDir = NL_REF_DIR;
const std::string kSourceDir = QRV_SOURCE_DIR;

// Parsed once, on the first call, and shared by the tests. The parse has exceptions turned off, so
// an absent or malformed expected.json gives a value that is not an object instead of throwing.
// NlReference::SetUp tests for exactly that before a test body indexes into it.
const RefJson& reference() {
  static const RefJson ref = [] {
    std::ifstream in(kRefDir + "/expected.json");
    std::stringstream s;
    s << in.rdbuf();
    return RefJson::parse(s.str(), nullptr, false);
  }();
  return ref;
}

// Scans a catalogue whose lines read number, name, severity, signature and then free text. getline
// starts at the blank after the signature, so substr(1) drops that one character. A message that
// is not found comes back as a marker such as <688/152>, so a lookup by that label should find
// nothing.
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

// Strips blanks only, not tabs. For "  cost " b is 2 and e is 5, so four characters from position
// 2 are kept. An all-blank or empty string gives "", because the npos test comes before the substr
// result is used.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Alternatives 1 to 6 fall into four nests and level 2 joins these under one root, which gives the
// four inclusive values INC_L2G1C1 to INC_L2G1C4. model() fills in {opts}.
const char* kT2 = "  MODEL choice = cost time / TYPE=NL CHOICE=(alt){opts};\n"
                  "  NEST LEVEL(1) = (1 2 @ 1, 3 @ 2, 4 5 @ 3, 6 @ 4), LEVEL(2) = (1 2 3 4 @ 1);\n"
                  "  UTILITY U(1,) = cost time;\n";
// Here level 2 has two groups of two nests, joined at level 3. The C number in a parameter name
// counts through the whole level and does not restart in each group: the second group holds
// INC_L2G2C3 and INC_L2G2C4. With the two of level 3 there are six inclusive values.
const char* kT3 = "  MODEL choice = cost time d_a incx / TYPE=NL CHOICE=(alt){opts};\n"
                  "  NEST LEVEL(1) = (1 2 @ 1, 3 @ 2, 4 5 @ 3, 6 @ 4), LEVEL(2) = (1 2 @ 1, 3 4 @ 2), LEVEL(3) = (1 2 @ 1);\n"
                  "  UTILITY U(1,) = cost time, U(2, 1 2) = d_a, U(3, 1 2) = incx;\n";
// The same tree without a NEST statement: CHOICE= names one column per level, from the top down,
// and the tree is built from the rows. ThreeLevelsByNestAndFromTheData matches its parameters to
// those of kT3 by name, so the variables and UTILITY lists of the two texts must stay alike.
const char* kT3Data = "  MODEL choice = cost time d_a incx / TYPE=NL CHOICE=(top, nest, alt){opts};\n"
                      "  UTILITY U(1,) = cost time, U(2, 1 2) = d_a, U(3, 1 2) = incx;\n";

// Replaces the six characters of {opts}, adding a leading blank only when there are options. The
// tree text must contain the placeholder: otherwise find gives npos and replace throws.
std::string model(const char* tree, const std::string& opts) {
  std::string s = tree;
  const size_t at = s.find("{opts}");
  return s.replace(at, 6, opts.empty() ? "" : " " + opts);
}

// One run; members of its WORK library are read while KEEP lives.
RefRun run(const std::string& body, const std::string& qrv_options = "", const std::vector<std::string>& args = {},
           const RefScratch* keep = nullptr) {
  // Used when the caller passes no KEEP. It ends with this call, so r.work is not to be read
  // afterwards; tests that open est.csv or pred.csv hand in a scratch of their own.
  RefScratch scratch;
  // The tight gradient criteria bring the fit close enough to the optimum for relative comparisons
  // of 1e-6. Tests of the default criteria therefore call run_qrv themselves instead of this
  // helper. BODY follows as further statements of the same step.
  const std::string script = "QRV DATA=ref.nl_reference" + (qrv_options.empty() ? "" : " " + qrv_options) +
                             ";\n  ID pid;\n  NLOPTIONS GCONV=1E-30 ABSGCONV=1E-10;\n" + body;
  return run_qrv(kQrv, kRefDir, script, args, keep ? *keep : scratch);
}

// INDEX picks one of several tables of the same name. A missing table is recorded as a failure
// that does not stop the test, so callers must still check for nullptr.
const RefJson* table(const RefRun& r, const std::string& name, size_t index = 0) {
  auto found = find_items(r.doc, "table", name);
  if (index < found.size()) return found[index];
  ADD_FAILURE() << "no table " << name << " #" << index << "\n" << r.err;
  return nullptr;
}

std::optional<double> cell(const RefJson& t, const RefJson& row, const std::string& column) {
  const int k = column_index(t, column);
  // A missing column has a negative index, which the cast below would turn into a huge subscript.
  if (k < 0) return std::nullopt;
  return cell_number(row[static_cast<size_t>(k)]);
}

// Estimate and StdErr of every parameter by name.
std::map<std::string, std::pair<double, double>> estimates(const RefRun& r, size_t index = 0) {
  std::map<std::string, std::pair<double, double>> out;
  const RefJson* t = table(r, "ParameterEstimates", index);
  if (!t) return out;
  const int name = column_index(*t, "Parameter");
  // A cell without a number is stored as NAN, so the parameter keeps its entry and a later lookup
  // by name still works. If a name occurs twice, the last row wins.
  for (const RefJson& row : (*t)["rows"])
    out[trimmed(row[static_cast<size_t>(name)].get<std::string>())] = {cell(*t, row, "Estimate").value_or(NAN),
                                                                       cell(*t, row, "StdErr").value_or(NAN)};
  return out;
}

// Facts are found by the text of message NUM in catalogue 688, so a reworded label needs no change
// here. Unlike table(), a missing fact records no failure; callers see nullopt, or turn it into
// NAN, which EXPECT_NEAR rejects.
std::optional<double> fact(const RefRun& r, int num, size_t index = 0) {
  auto lists = find_items(r.doc, "facts", "FitSummary");
  if (index >= lists.size()) return std::nullopt;
  const std::string label = trimmed(message_text(688, num));
  for (const RefJson& f : (*lists[index])["facts"])
    if (trimmed(f.value("label", "")) == label) return cell_number(f["value"]);
  return std::nullopt;
}

// near_text gives an empty text when the values agree. The failure is not fatal, so one run
// reports every parameter that differs.
void expect_near(const std::string& what, std::optional<double> got, std::optional<double> want, double rel) {
  const std::string m = near_text(got, want, rel);
  if (!m.empty()) ADD_FAILURE() << what << ": " << m;
}

// The fit of section SECTION: estimates to REL, standard errors of KIND
// to REL_SE (none when KIND is empty).
void expect_fit(const RefRun& r, const std::string& section, const std::string& kind, double rel, double rel_se,
                size_t index = 0) {
  const RefJson& sec = reference()[section];
  const auto got = estimates(r, index);
  // The reference names drive the loop: each must be present in the output, while additional
  // parameters in the output are not reported.
  for (size_t i = 0; i < sec["names"].size(); ++i) {
    const std::string name = sec["names"][i];
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << section << ": no estimate " << name;
      continue;
    }
    expect_near(section + " " + name, it->second.first, ref_number(sec["estimates"][i]), rel);
    // An empty KIND gives a null value here, and null entries in the reference are treated the
    // same way: the standard error is not compared. The conditional yields a temporary, which
    // binding to the const reference keeps alive for the rest of the loop body.
    const RefJson& se = kind.empty() ? RefJson() : sec["covest"][kind]["stderr"][i];
    if (!se.is_null()) expect_near(section + " " + kind + " StdErr " + name, it->second.second, ref_number(se), rel_se);
  }
  expect_near(section + " loglik", fact(r, 152, index), ref_number(sec["loglik"]), rel);
}

// The number of choice sets and the null log-likelihood belong to the data, so they stand at the
// top of expected.json and not in SECTION. The count is compared with tolerance 0. Only the first
// FitSummary and GoodnessOfFit of the run are read.
void expect_summary(const RefRun& r, const std::string& section, double rel) {
  const RefJson& sec = reference()[section];
  expect_near("choice sets", fact(r, 151), ref_number(reference()["choice_sets"]), 0);
  expect_near("null loglik", fact(r, 162), ref_number(reference()["null_loglik"]), rel);
  expect_near("AIC", fact(r, 223), ref_number(sec["aic"]), rel);
  expect_near("SBC", fact(r, 157), ref_number(sec["sbc"]), rel);
  const RefJson* gof = table(r, "GoodnessOfFit");
  if (!gof) return;
  const RefJson& want = sec["goodness_of_fit"];
  // Rows are paired by position and the measure's name serves only in the failure message, so both
  // lists must keep the same order. A failed size check leaves this helper, not the test that
  // called it.
  ASSERT_EQ((*gof)["rows"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    expect_near("GoodnessOfFit " + want[i]["measure"].get<std::string>(), cell(*gof, (*gof)["rows"][i], "Value"),
                ref_number(want[i]["value"]), rel);
}

// ID has the form catalogue/number, as in 688/379, and must match a log entry's id exactly.
bool logged(const RefRun& r, const std::string& id) {
  for (const std::string& s : log_ids(r.doc))
    if (s == id) return true;
  return false;
}

// Skips each test when the reference values cannot be read, so the bodies may index reference()
// without checking it again.
class NlReference : public testing::Test {
 protected:
  void SetUp() override {
    if (!reference().is_object()) GTEST_SKIP() << "expected.json is not readable";
  }
};

TEST_F(NlReference, TwoLevelsUnderEachCovarianceKind) {
  // The kind changes the standard errors but not the optimum, so all three runs must reproduce the
  // same estimates. HESSIAN and QML both involve second derivatives and are held to 1e-5, OP to
  // 1e-6.
  for (const std::string kind : {"HESSIAN", "OP", "QML"}) {
    SCOPED_TRACE(kind);
    const RefRun r = run(model(kT2, "COVEST=" + kind));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    expect_fit(r, "t2", kind, 1e-6, kind == "OP" ? 1e-6 : 1e-5);
    expect_summary(r, "t2", 1e-6);
    EXPECT_FALSE(logged(r, "688/379"));
  }
}

// The two-level fit at the default criteria, as a user gets it: the
// log-likelihood within 1e-3 of the optimum and every estimate within 0.05
// of its standard error.
TEST_F(NlReference, TwoLevelsAtTheDefaultCriteria) {
  // Calls run_qrv directly because run() would insert the tight NLOPTIONS and defeat the purpose
  // of the test.
  RefScratch scratch;
  const RefRun r =
      run_qrv(kQrv, kRefDir, "QRV DATA=ref.nl_reference;\n  ID pid;\n" + model(kT2, ""), {}, scratch);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const RefJson& sec = reference()["t2"];
  const std::optional<double> ll = fact(r, 152);
  ASSERT_TRUE(ll.has_value());
  EXPECT_NEAR(*ll, *ref_number(sec["loglik"]), 1e-3);
  const auto got = estimates(r);
  for (size_t i = 0; i < sec["names"].size(); ++i) {
    const std::string name = sec["names"][i];
    ASSERT_TRUE(got.count(name)) << name;
    // The allowed distance scales with the uncertainty of each estimate: a standard error of 0.2
    // allows 0.01. within_se_text gives an empty text when the estimate is near enough.
    EXPECT_EQ(within_se_text(got.at(name).first, ref_number(sec["estimates"][i]),
                             ref_number(sec["covest"]["HESSIAN"]["stderr"][i]), 0.05),
              "")
        << name;
  }
}

// Each switch changes the set of inclusive values and so has its own reference section. No COVEST=
// is given, and the standard errors are compared with the HESSIAN ones, which ties the test to
// that default.
TEST_F(NlReference, InclusiveValueSwitches) {
  struct Case {
    const char* option;
    const char* section;
  } cases[] = {{"SAMESCALE", "t2_samescale"}, {"SPSCALE", "t2_spscale"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const RefRun r = run(model(kT2, c.option));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    expect_fit(r, c.section, "HESSIAN", 1e-6, 1e-5);
    expect_summary(r, c.section, 1e-6);
  }
}

TEST_F(NlReference, ThreeLevelsByNestAndFromTheData) {
  const RefRun nest = run(model(kT3, "COVEST=OP"));
  const RefRun data = run(model(kT3Data, "COVEST=OP"));
  ASSERT_EQ(nest.exit_status, 0) << nest.err;
  ASSERT_EQ(data.exit_status, 0) << data.err;
  expect_fit(nest, "t3", "OP", 1e-6, 1e-6);
  expect_summary(nest, "t3", 1e-6);
  EXPECT_FALSE(logged(nest, "688/379"));
  const auto a = estimates(nest), b = estimates(data);
  // Equal sizes, together with each name of a being found in b, mean that both fits have the same
  // set of parameters. The two runs come from the same program and are compared at 1e-8, tighter
  // than the 1e-6 used against the independent reference.
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, v] : a) {
    ASSERT_TRUE(b.count(name)) << name;
    expect_near("from the data " + name, b.at(name).first, v.first, 1e-8);
    expect_near("from the data StdErr " + name, b.at(name).second, v.second, 1e-8);
  }
}

TEST_F(NlReference, ReaderModeAndScaledData) {
  const RefRun memory = run(model(kT3, ""));
  // A limit of 100 KB makes this run read its rows from the data set. The comparisons below are
  // exact, not within a tolerance, so even a different order of floating-point summation between
  // the two modes can make them fail. A NAN would fail as well, since it does not equal itself.
  const RefRun reader = run(model(kT3, ""), "", {"--mem-kb", "100"});
  ASSERT_EQ(reader.exit_status, 0) << reader.err;
  const auto a = estimates(memory), b = estimates(reader);
  for (const auto& [name, v] : a) {
    EXPECT_EQ(b.at(name).first, v.first) << name;
    EXPECT_EQ(b.at(name).second, v.second) << name;
  }
  EXPECT_EQ(fact(memory, 152), fact(reader, 152));
  // Scaling changes the units used during the fit, not the reported results, so the section of the
  // unscaled fit serves as reference.
  const RefRun scaled = run(model(kT3, "DATASCALE=INFNORM"));
  ASSERT_EQ(scaled.exit_status, 0) << scaled.err;
  expect_fit(scaled, "t3", "HESSIAN", 1e-6, 1e-5);
}

TEST_F(NlReference, RestrictionsAndBounds) {
  // Four equal inclusive values are the SAMESCALE fit.
  const RefRun equal = run(model(kT2, "") + "  RESTRICT INC_L2G1C1 = INC_L2G1C2, INC_L2G1C1 = INC_L2G1C3, "
                                            "INC_L2G1C1 = INC_L2G1C4;\n");
  ASSERT_EQ(equal.exit_status, 0) << equal.err;
  // The empty kind and zero tolerance leave out the standard errors: under restrictions and active
  // bounds only the estimates and the log-likelihood are compared.
  expect_fit(equal, "t2_equal_ivs", "", 1e-6, 0);
  expect_near("equal ivs as SAMESCALE", fact(equal, 152), ref_number(reference()["t2_samescale"]["loglik"]), 1e-6);
  const RefRun bound = run(model(kT2, "") + "  BOUNDS INC_L2G1C4 <= 1;\n");
  ASSERT_EQ(bound.exit_status, 0) << bound.err;
  expect_fit(bound, "t2_bound", "", 1e-6, 0);
  // All six inclusive values at 1: the conditional logit of the same
  // variables, also as qrv fits it.
  const RefRun ones = run(model(kT3, "") +
                          "  RESTRICT INC_L2G1C1 = 1, INC_L2G1C2 = 1, INC_L2G2C3 = 1, INC_L2G2C4 = 1, "
                          "INC_L3G1C1 = 1, INC_L3G1C2 = 1;\n");
  ASSERT_EQ(ones.exit_status, 0) << ones.err;
  expect_fit(ones, "t3_ivs_one", "", 1e-6, 0);
  const RefRun cl = run("  MODEL choice = cost time d_a incx / TYPE=CL CHOICE=(alt);\n");
  ASSERT_EQ(cl.exit_status, 0) << cl.err;
  expect_near("CL loglik", fact(cl, 152), ref_number(reference()["t3_ivs_one"]["loglik"]), 1e-6);
  const auto c = estimates(cl);
  // The conditional logit names its parameters after the plain variables, without the level
  // suffixes of the nested fit, so expect_fit cannot match them. Positions 0, 2 and 7 of the
  // reference section hold cost, d_a and incx.
  const RefJson& sec = reference()["t3_ivs_one"];
  expect_near("CL cost", c.at("cost").first, ref_number(sec["estimates"][0]), 1e-6);
  expect_near("CL d_a", c.at("d_a").first, ref_number(sec["estimates"][2]), 1e-6);
  expect_near("CL incx", c.at("incx").first, ref_number(sec["estimates"][7]), 1e-6);
}

TEST_F(NlReference, TestOfTheInclusiveValues) {
  // The hypothesis is the one RestrictionsAndBounds imposes with RESTRICT, all six inclusive
  // values equal to 1. Here the model is fitted freely and the hypothesis is only tested.
  const RefRun r = run(model(kT3, "") +
                       "  TEST INC_L2G1C1 = 1, INC_L2G1C2 = 1, INC_L2G2C3 = 1, INC_L2G2C4 = 1, INC_L3G1C1 = 1, "
                       "INC_L3G1C2 = 1 / WALD LR LM;\n");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const RefJson* t = table(r, "TestResults");
  ASSERT_TRUE(t);
  ASSERT_EQ((*t)["rows"].size(), 3u);
  const RefJson& want = reference()["t3_test"];
  // The order of these names is the expected row order of TestResults, and each is also the key in
  // t3_test. Row 1, LR, rests on log-likelihoods and is held to 1e-6; Wald and LM also use a
  // covariance and are held to 1e-5.
  const char* kinds[] = {"Wald", "LR", "LM"};
  for (size_t i = 0; i < 3; ++i)
    expect_near(kinds[i], cell(*t, (*t)["rows"][i], "Statistic"), ref_number(want[kinds[i]]), i == 1 ? 1e-6 : 1e-5);
}

// A tiny fixture without an interior maximum: the second inclusive value
// stops at the strict bound's margin.
TEST_F(NlReference, TinyTreeStopsAtItsBound) {
  // The data are the fixture of another test case, named by path, so the script is written out
  // here instead of going through run(). The expected figures are literals and do not come from
  // expected.json.
  RefScratch scratch;
  const std::string script = "QRV DATA='" + kSourceDir + "/tests/scripts/cases/nest_tree_table/d5.csv';\n  ID id;\n"
                             "  NLOPTIONS GCONV=1E-30 ABSGCONV=1E-10;\n  MODEL y = x / CHOICE=(alt) TYPE=NL;\n"
                             "  NEST LEVEL(1) = (1 2 @ 1, 3 4 5 @ 2), LEVEL(2) = (1 2 @ 1);\n  UTILITY U(1,) = x;\n";
  const RefRun r = run_qrv(kQrv, kRefDir, script, {}, scratch);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NEAR(fact(r, 152).value_or(NAN), -8.788002, 1e-6);
  const auto est = estimates(r);
  expect_near("x_L1", est.at("x_L1").first, -0.196743, 1e-5);
  expect_near("INC_L2G1C1", est.at("INC_L2G1C1").first, 0.418679, 1e-5);
  expect_near("INC_L2G1C2", est.at("INC_L2G1C2").first, 1.0536712127723509e-8, 1e-6);
}

TEST_F(NlReference, OutestWithCovariances) {
  // Must outlive read_csv below, since est.csv lies in the WORK library of this run.
  RefScratch keep;
  const RefRun r = run(model(kT3, ""), "OUTEST=est COVOUT", {}, &keep);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  RefCsv est;
  std::string error;
  ASSERT_TRUE(read_csv(r.work + "/est.csv", est, error)) << error;
  const RefJson& sec = reference()["t3"];
  const int type = est.column("_TYPE_");
  ASSERT_GE(type, 0);
  ASSERT_FALSE(est.rows.empty());
  EXPECT_EQ(trimmed(est.rows[0][static_cast<size_t>(type)]), "PARMS");
  for (size_t i = 0; i < sec["names"].size(); ++i) {
    // OUTEST= has one column per parameter, under the same name ParameterEstimates shows. Row 0 is
    // the PARMS row with the estimates.
    const int c = est.column(sec["names"][i]);
    ASSERT_GE(c, 0) << sec["names"][i];
    expect_near("OUTEST " + sec["names"][i].get<std::string>(), csv_number(est.rows[0][static_cast<size_t>(c)]),
                ref_number(sec["estimates"][i]), 1e-6);
  }
  // One COV row per parameter follows.
  EXPECT_EQ(est.rows.size(), 1 + sec["names"].size());
}

TEST_F(NlReference, OutputProbabilities) {
  RefScratch keep;
  const RefRun r = run(model(kT3, "") + "  OUTPUT OUT=pred P=p XBETA=xb;\n", "", {}, &keep);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  RefCsv got, in;
  std::string error;
  ASSERT_TRUE(read_csv(r.work + "/pred.csv", got, error)) << error;
  ASSERT_TRUE(read_csv(kRefDir + "/nl_reference.csv", in, error)) << error;
  // Output and input rows are paired by position from here on, so OUT= must keep every input row,
  // in its order, including those without a prediction.
  ASSERT_EQ(got.rows.size(), in.rows.size());
  const int pc = got.column("p"), xc = got.column("xb");
  ASSERT_GE(pc, 0);
  ASSERT_GE(xc, 0);
  const RefJson& p = reference()["t3_predictions"];
  for (size_t i = 0; i < got.rows.size(); ++i) {
    const std::string where = "row " + std::to_string(i + 1);
    const auto want = ref_number(p[i]);
    const auto have = csv_number(got.rows[i][static_cast<size_t>(pc)]);
    // A row without a reference probability must have none in the output either. When just one
    // side has a number the row fails, and there is nothing further to compare.
    if (!want || !have) {
      EXPECT_EQ(want.has_value(), have.has_value()) << where;
      continue;
    }
    EXPECT_NEAR(*have, *want, 1e-7) << where;
    // For this nested model the XBETA= column exists but holds no number, even in rows that have a
    // probability.
    EXPECT_FALSE(csv_number(got.rows[i][static_cast<size_t>(xc)]).has_value()) << where << " XBETA";
  }
}

}  // namespace

// ---------------------------------------------------------- peer checks --
// The peer package's estimates on its public data sets (read at run time
// from the peer-data folder; the inputs derived from them are written to
// the build tree). The peer's nested logit divides the utilities within a
// nest by that nest's inclusive value: with one inclusive value and every
// variable at level 1 that is this model with beta * tau = the peer's beta.

namespace {

const std::string kPeerDir = PEER_DATA_DIR;
const std::string kDerivedDir = DERIVED_DIR;

// Splits one line at the commas outside quotes. The quote characters themselves are dropped, so
// "a,b",c gives the two fields a,b and c. Carriage returns are dropped too, which lets files with
// Windows line ends through. The last field is added after the loop, so a trailing comma gives an
// empty last field.
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char ch : line) {
    if (ch == '"') quoted = !quoted;
    else if (ch == ',' && !quoted) out.push_back(cur), cur.clear();
    else if (ch != '\r') cur += ch;
  }
  out.push_back(cur);
  return out;
}

// Keeps the header as row 0, which is why the callers start at row 1. A file that cannot be opened
// gives no rows. Lines are split before quotes are looked at, so a quoted field cannot span two
// lines.
std::vector<std::vector<std::string>> read_fields(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) rows.push_back(csv_fields(line));
  return rows;
}

// One line of the peer's table. loglik belongs to the whole model and is repeated with its terms,
// so a caller may take it from a term such as iv. The underscore in stderr_ avoids the standard
// macro stderr.
struct PeerTerm {
  double estimate = NAN, stderr_ = NAN, loglik = NAN;
};

// Terms of one peer model by name.
std::map<std::string, PeerTerm> peer_model(const std::string& model) {
  std::map<std::string, PeerTerm> out;
  const auto rows = read_fields(kPeerDir + "/mlogit_reference_estimates.csv");
  // The columns are model, term, estimate, standard error and log-likelihood. Short rows and other
  // models are passed over, and NA or an empty field becomes NAN. An unknown model gives an empty
  // map, which the tests of the one-iv models catch by its size.
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].size() < 5 || rows[i][0] != model) continue;
    auto num = [](const std::string& s) { return s == "NA" || s.empty() ? NAN : std::stod(s); };
    out[rows[i][1]] = {num(rows[i][2]), num(rows[i][3]), num(rows[i][4])};
  }
  return out;
}

// The alternatives' names in name order give the codes 1, 2, ...
std::map<std::string, int> codes_of(const std::vector<std::vector<std::string>>& rows, size_t column) {
  std::map<std::string, int> codes;
  // The first pass only collects the distinct names as keys; the map sorts them, and the second
  // pass numbers them in that order. For heating, ec er gc gr hp become 1 to 5, so the nests (3 4)
  // and (1 2 5) in the scripts below are gas and electricity.
  for (size_t i = 1; i < rows.size(); ++i) codes[rows[i][column]] = 0;
  int next = 0;
  for (auto& [name, code] : codes) code = ++next;
  return codes;
}

// hc: as the peer's vignette models it (peer_hc.h). heating: the
// alternative constants of ec er gc gr (hp the base).
bool derive_inputs() {
  std::filesystem::create_directories(kDerivedDir);
  {
    const std::string hc = hc_csv_text(read_fields(kPeerDir + "/hc_long.csv"));
    // An empty text means that the input could not be converted, and is reported like a failed
    // write.
    if (hc.empty() || !replace_file(kDerivedDir + "/hc.csv", hc)) return false;
  }
  {
    const auto rows = read_fields(kPeerDir + "/heating_long.csv");
    const auto codes = codes_of(rows, 1);
    std::ostringstream out;
    out << "idcase,alt,depvar,d_ec,d_er,d_gc,d_gr,ic,oc\n";
    for (size_t i = 1; i < rows.size(); ++i) {
      // The comparisons print as 0 or 1. A gc row gets code 3 and the constants 0,0,1,0; an hp row
      // gets code 5 and four zeros, which makes it the base.
      const auto& r = rows[i];
      out << r[0] << "," << codes.at(r[1]) << "," << r[2] << "," << (r[1] == "ec") << "," << (r[1] == "er") << ","
          << (r[1] == "gc") << "," << (r[1] == "gr") << "," << r[3] << "," << r[4] << "\n";
    }
    return replace_file(kDerivedDir + "/heating.csv", out.str());
  }
}

// The three lists run in parallel: entry i of kHcVars is the variable the peer calls entry i of
// kHcPeer, and kHcList gives MODEL and UTILITY the same order. The starting values built below
// rely on it, so a change in one needs the same change in the others.
const std::vector<std::string> kHcVars = {"ich", "och", "icca", "occa", "inc_room", "inc_cooling", "int_cooling"};
const std::vector<std::string> kHcPeer = {"ich", "och", "icca", "occa", "inc.room", "inc.cooling", "int.cooling"};
const char* kHcList = "ich och icca occa inc_room inc_cooling int_cooling";

// Takes a complete script, unlike run(), and adds no NLOPTIONS. The derived folder stands in for
// the reference folder, so ref.hc and ref.heating are the files derive_inputs wrote.
RefRun run_peer(const std::string& body, const RefScratch* keep = nullptr) {
  RefScratch scratch;
  return run_qrv(kQrv, kDerivedDir, body, {}, keep ? *keep : scratch);
}

// The CovB cell (row a, column b) by names.
std::optional<double> covb(const RefRun& r, const std::string& a, const std::string& b) {
  const RefJson* t = table(r, "CovB");
  if (!t) return std::nullopt;
  // Columns are found by their heading, rows by the name in the first cell. The table exists only
  // when the MODEL statement asks for COVB.
  const int k = column_index(*t, b);
  for (const RefJson& row : (*t)["rows"])
    if (trimmed(row[0].get<std::string>()) == a && k >= 0) return cell_number(row[static_cast<size_t>(k)]);
  return std::nullopt;
}

// Absent peer data skip the test, but data that are present and cannot be converted or written
// fail it. The inputs are derived anew before each test.
class NlPeer : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kPeerDir + "/mlogit_reference_estimates.csv"))
      GTEST_SKIP() << "no peer data in " << kPeerDir;
    ASSERT_TRUE(derive_inputs()) << "cannot write the derived inputs in " << kDerivedDir;
  }
};

TEST_F(NlPeer, OneInclusiveValueMatchesThePeersFit) {
  struct Case {
    const char* model;
    const char* nests;
  } cases[] = {{"HC NL: cooling/other, one iv (vignette nl)", "(2 4 6 7 @ 1, 1 3 5 @ 2)"},
               {"HC NL: central/room, one iv (vignette nl2)", "(1 2 5 6 7 @ 1, 3 4 @ 2)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const auto peer = peer_model(c.model);
    // Seven variables and the inclusive value iv. This also catches a model name that is not in
    // the peer's table.
    ASSERT_EQ(peer.size(), 8u);
    const RefRun r = run_peer(std::string("QRV DATA=ref.hc;\n  ID id;\n  NLOPTIONS GCONV=1E-30 ABSGCONV=1E-10;\n") +
                              "  MODEL depvar = " + kHcList + " / TYPE=NL CHOICE=(alt) SAMESCALE COVEST=OP COVB;\n" +
                              "  NEST LEVEL(1) = " + c.nests + ", LEVEL(2) = (1 2 @ 1);\n  UTILITY U(1,) = " + kHcList +
                              ";\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const double ll = fact(r, 152).value_or(NAN);
    EXPECT_NEAR(ll, peer.at("iv").loglik, 1e-5);
    auto est = estimates(r);
    // With SAMESCALE one value serves both nests, so its name ends at the group and has no C part.
    const auto [tau, tau_se] = est.at("INC_L2G1");
    expect_near("iv", tau, peer.at("iv").estimate, 3e-4);
    expect_near("iv SE", tau_se, peer.at("iv").stderr_, 1e-4);
    const double var_tau = covb(r, "INC_L2G1", "INC_L2G1").value_or(NAN);
    for (size_t i = 0; i < kHcVars.size(); ++i) {
      const std::string name = kHcVars[i] + "_L1";
      const double b = est.at(name).first;
      expect_near(name + " * tau", b * tau, peer.at(kHcPeer[i]).estimate, 3e-4);
      // The delta rule for the product.
      const double var_b = covb(r, name, name).value_or(NAN), cov = covb(r, name, "INC_L2G1").value_or(NAN);
      // The derivatives of b * tau are tau by b and b by tau. With b = 2, tau = 0.5, variances
      // 0.04 and 0.01 and no covariance this is 0.25 * 0.04 + 4 * 0.01 = 0.05, a standard error of
      // about 0.224.
      const double se = std::sqrt(tau * tau * var_b + b * b * var_tau + 2 * b * tau * cov);
      expect_near(name + " * tau SE", se, peer.at(kHcPeer[i]).stderr_, 2e-4);
    }
  }
}

// The first of those models at the default criteria, with MODEL options
// OPTIONS.
std::string hc_cooling_at_defaults(const std::string& options) {
  // OPTIONS is appended directly to COVEST=OP, so a non-empty value must begin with a blank.
  return std::string("QRV DATA=ref.hc;\n  ID id;\n") + "  MODEL depvar = " + kHcList +
         " / TYPE=NL CHOICE=(alt) SAMESCALE COVEST=OP" + options + ";\n" +
         "  NEST LEVEL(1) = (2 4 6 7 @ 1, 1 3 5 @ 2), LEVEL(2) = (1 2 @ 1);\n  UTILITY U(1,) = " + kHcList + ";\n";
}

// The first of those fits at the default criteria, as a user gets it: the
// log-likelihood within 1e-3 of the peer's and every product within 0.05
// of the peer's standard error.
TEST_F(NlPeer, OneInclusiveValueAtTheDefaultCriteria) {
  const auto peer = peer_model("HC NL: cooling/other, one iv (vignette nl)");
  ASSERT_EQ(peer.size(), 8u);
  const RefRun r = run_peer(hc_cooling_at_defaults(""));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NEAR(fact(r, 152).value_or(NAN), peer.at("iv").loglik, 1e-3);
  auto est = estimates(r);
  // The peer's coefficients are on the scale of b * tau, so tau is needed for each comparison
  // below, not only for its own.
  const double tau = est.at("INC_L2G1").first;
  EXPECT_EQ(within_se_text(tau, peer.at("iv").estimate, peer.at("iv").stderr_, 0.05), "") << "iv";
  for (size_t i = 0; i < kHcVars.size(); ++i)
    EXPECT_EQ(within_se_text(est.at(kHcVars[i] + "_L1").first * tau, peer.at(kHcPeer[i]).estimate,
                             peer.at(kHcPeer[i]).stderr_, 0.05),
              "")
        << kHcVars[i];
}

// The same fit from every parameter at 0, the inclusive value on its lower
// bound: the objective falls into the bound's feasible side, so the bound
// is let go at the start and the fit ends at the peer's optimum.
TEST_F(NlPeer, InclusiveValueStartedOnItsBound) {
  const auto peer = peer_model("HC NL: cooling/other, one iv (vignette nl)");
  ASSERT_EQ(peer.size(), 8u);
  // The eight zeros are the seven coefficients in the order of kHcList, then the inclusive value.
  const RefRun r = run_peer(hc_cooling_at_defaults(" INITIAL=(0 0 0 0 0 0 0 0)"));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NEAR(fact(r, 152).value_or(NAN), peer.at("iv").loglik, 1e-3);
  EXPECT_EQ(within_se_text(estimates(r).at("INC_L2G1").first, peer.at("iv").estimate, peer.at("iv").stderr_, 0.05), "");
}

// Seventeen significant digits let each double be read back unchanged. The callers evaluate the
// log-likelihood at these values without iterating, so rounding here would shift the point itself.
std::string list(const std::vector<double>& v) {
  std::ostringstream s;
  s.precision(17);
  for (size_t i = 0; i < v.size(); ++i) s << (i ? " " : "") << v[i];
  return s.str();
}

TEST_F(NlPeer, SeparateInclusiveValuesAtThePeersPoint) {
  // One utility list per nest, beta_m = beta / lambda_m, tau_m = lambda_m:
  // the log-likelihood there, without iterations.
  {
    const auto peer = peer_model("HC NL: cooling/other, separate iv (vignette nl3)");
    const double lc = peer.at("iv:cooling").estimate, lo = peer.at("iv:other").estimate;
    std::vector<double> start;
    // The order must follow the parameters: seven coefficients of nest 1, seven of nest 2, then
    // the two inclusive values, 16 in all. A peer coefficient of 0.6 with lambda 0.5 starts at
    // 1.2, and 1.2 * 0.5 gives back 0.6.
    for (double l : {lc, lo})
      for (const std::string& v : kHcPeer) start.push_back(peer.at(v).estimate / l);
    start.push_back(lc);
    start.push_back(lo);
    const RefRun r = run_peer(std::string("QRV DATA=ref.hc;\n  ID id;\n  NLOPTIONS MAXITER=0;\n") + "  MODEL depvar = " +
                              kHcList + " / TYPE=NL CHOICE=(alt) INITIAL=(" + list(start) + ");\n" +
                              "  NEST LEVEL(1) = (2 4 6 7 @ 1, 1 3 5 @ 2), LEVEL(2) = (1 2 @ 1);\n" +
                              "  UTILITY U(1, 2 4 6 7 @ 1) = " + kHcList + ", U(1, 1 3 5 @ 2) = " + kHcList + ";\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NEAR(fact(r, 152).value_or(NAN), peer.at("iv:cooling").loglik, 1e-6);
  }
  {
    const auto peer = peer_model("Heating NL: gas={gc,gr}, elec={ec,er,hp}, separate iv");
    const double lg = peer.at("iv:gas").estimate, le = peer.at("iv:elec").estimate;
    const std::vector<std::string> terms = {"(Intercept):ec", "(Intercept):er", "(Intercept):gc", "(Intercept):gr",
                                            "ic", "oc"};
    // Twelve coefficients and two inclusive values, with gas as nest 1. The terms stand in the
    // order of the variables in vars. Within the gas nest d_ec and d_er are 0 for both
    // alternatives, as are d_gc and d_gr within the electric one, so those starting values do not
    // affect the log-likelihood.
    std::vector<double> start;
    for (double l : {lg, le})
      for (const std::string& t : terms) start.push_back(peer.at(t).estimate / l);
    start.push_back(lg);
    start.push_back(le);
    const char* vars = "d_ec d_er d_gc d_gr ic oc";
    const RefRun r = run_peer(std::string("QRV DATA=ref.heating;\n  ID idcase;\n  NLOPTIONS MAXITER=0;\n") +
                              "  MODEL depvar = " + vars + " / TYPE=NL CHOICE=(alt) INITIAL=(" + list(start) + ");\n" +
                              "  NEST LEVEL(1) = (3 4 @ 1, 1 2 5 @ 2), LEVEL(2) = (1 2 @ 1);\n" +
                              "  UTILITY U(1, 3 4 @ 1) = " + vars + ", U(1, 1 2 5 @ 2) = " + vars + ";\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NEAR(fact(r, 152).value_or(NAN), peer.at("iv:gas").loglik, 1e-6);
  }
}

TEST_F(NlPeer, HeatingFittedInThisModel) {
  // Constants, ic and oc at level 1, two inclusive values; an independent
  // evaluation gives these figures, not the peer.
  const RefRun r = run_peer(
      "QRV DATA=ref.heating;\n  ID idcase;\n  NLOPTIONS GCONV=1E-30 ABSGCONV=1E-10;\n"
      "  MODEL depvar = d_ec d_er d_gc d_gr ic oc / TYPE=NL CHOICE=(alt);\n"
      "  NEST LEVEL(1) = (3 4 @ 1, 1 2 5 @ 2), LEVEL(2) = (1 2 @ 1);\n  UTILITY U(1,) = d_ec d_er d_gc d_gr ic oc;\n");
  // One set of coefficients serves both nests while each nest has its own inclusive value.
  // Dividing the peer's coefficients by two different values would give two sets, so its estimates
  // cannot be carried over to this model.
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NEAR(fact(r, 152).value_or(NAN), -1005.28098, 1e-5);
  const auto est = estimates(r);
  // Both inclusive values lie well above 1, so the fit must not hold them at an upper bound of 1.
  // The expected figures have four decimals, hence the absolute tolerance of 1e-3.
  EXPECT_NEAR(est.at("INC_L2G1C1").first, 3.2185, 1e-3);
  EXPECT_NEAR(est.at("INC_L2G1C2").first, 3.0220, 1e-3);
}

}  // namespace
