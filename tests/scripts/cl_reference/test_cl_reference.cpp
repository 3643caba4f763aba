// End-to-end conditional-logit fits of cl_reference.csv, compared with the
// values make_reference.py computes independently (expected.json).
//
// Each row of kCases is one qrv run: the options of the QRV and MODEL
// statements, statements after the MODEL statement, command-line arguments,
// the exit status and a list of checks. A check reads the run's --json
// document (and the CSV members of its WORK library) and compares it with a
// section of expected.json.
//
// To add a case: append a row; use the check makers below or write a new
// one (a function of the RefContext). Checks find tables by name wherever
// they sit in the document, columns by name, facts and message texts by
// their catalogue number.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "ref_support.h"

namespace {

const std::string kQrv = QRV_BINARY;
const std::string kRefDir = CL_REF_DIR;
const std::string kSourceDir = QRV_SOURCE_DIR;

const std::vector<std::string> kParams = {"asc2", "asc3", "asc4", "cost", "time"};
constexpr double kTwoM26_5 = 1.0536712127723509e-8;

const RefJson& reference() {
  static const RefJson ref = [] {
    std::ifstream in(kRefDir + "/expected.json");
    std::stringstream s;
    s << in.rdbuf();
    return RefJson::parse(s.str(), nullptr, false);
  }();
  return ref;
}

// The text of catalogue message CAT/NUM as the catalogue file holds it (its
// %n placeholders unformatted); "<CAT/NUM>" when the catalogue lacks it.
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

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string cell_text(const RefJson& cell) { return cell.is_string() ? trimmed(cell.get<std::string>()) : ""; }

struct RefCase;
struct RefContext {
  const RefJson& ref;
  const RefRun& run;
  const RefCase& self;
  // Runs a case (this one again, or another by name) in a scratch folder
  // of its own.
  std::function<RefRun(const RefCase&)> rerun;
};
using RefCheck = std::function<void(const RefContext&)>;

struct RefCase {
  std::string name;
  std::string qrv_options;        // after QRV DATA=...
  std::string model_options;      // after TYPE=CL CHOICE=(mode)
  std::string statements;         // after the MODEL statement
  std::vector<std::string> args;  // before the script's name
  int exit_status = 0;            // -1: not checked
  std::vector<RefCheck> checks;
};

std::string script_of(const RefCase& c) {
  return "QRV DATA=ref.cl_reference" + (c.qrv_options.empty() ? "" : " " + c.qrv_options) +
         ";\n  ID pid;\n  MODEL choice = asc2 asc3 asc4 cost time / TYPE=CL CHOICE=(mode)" +
         (c.model_options.empty() ? "" : " " + c.model_options) + ";\n" + c.statements;
}

// ------------------------------------------------------------- lookups --

const RefJson* table(const RefContext& c, const std::string& name, size_t index = 0) {
  auto found = find_items(c.run.doc, "table", name);
  if (index < found.size()) return found[index];
  ADD_FAILURE() << "no table " << name << " #" << index << " in the document (" << found.size() << " found)";
  return nullptr;
}

// The row of TABLE whose column KEY holds VALUE (trimmed text).
const RefJson* row_where(const RefJson& t, const std::string& key, const std::string& value) {
  int k = column_index(t, key);
  if (k < 0) return nullptr;
  for (const RefJson& row : t["rows"])
    if (cell_text(row[static_cast<size_t>(k)]) == value) return &row;
  return nullptr;
}

std::optional<double> number_at(const RefJson& t, const RefJson& row, const std::string& column) {
  int k = column_index(t, column);
  if (k < 0) {
    ADD_FAILURE() << "table " << t.value("name", "") << " has no column " << column;
    return std::nullopt;
  }
  return cell_number(row[static_cast<size_t>(k)]);
}

// The value of the fact labelled by message 688/NUM of the fit summary.
const RefJson* fact(const RefContext& c, int num, size_t index = 0) {
  auto lists = find_items(c.run.doc, "facts", "FitSummary");
  if (index >= lists.size()) {
    ADD_FAILURE() << "no FitSummary #" << index << " in the document";
    return nullptr;
  }
  const std::string label = message_text(688, num);
  for (const RefJson& f : (*lists[index])["facts"])
    if (trimmed(f.value("label", "")) == trimmed(label)) return &f["value"];
  ADD_FAILURE() << "FitSummary has no fact labelled \"" << label << "\" (688/" << num << ")";
  return nullptr;
}

void expect_near(const std::string& what, std::optional<double> got, std::optional<double> want, double rel,
                 double floor = 0) {
  std::string m = near_text(got, want, rel, floor);
  if (!m.empty()) ADD_FAILURE() << what << ": " << m;
}

// ------------------------------------------------------------- checks --

// ParameterEstimates #INDEX: Estimate and StdErr of every parameter against
// section SECTION under COVEST kind KIND. A null standard error of the
// reference (a parameter held at its bound) is not compared.
RefCheck estimates(std::string section, std::string kind, double rel_estimate, double rel_stderr, size_t index = 0) {
  return [=](const RefContext& c) {
    const RefJson* t = table(c, "ParameterEstimates", index);
    if (!t) return;
    const RefJson& sec = c.ref[section];
    for (size_t i = 0; i < kParams.size(); ++i) {
      const RefJson* row = row_where(*t, "Parameter", kParams[i]);
      if (!row) {
        ADD_FAILURE() << "ParameterEstimates has no row " << kParams[i];
        continue;
      }
      expect_near(section + " Estimate " + kParams[i], number_at(*t, *row, "Estimate"),
                  ref_number(sec["estimates"][i]), rel_estimate);
      const RefJson& se = sec["covest"][kind]["stderr"][i];
      if (!se.is_null())
        expect_near(section + " " + kind + " StdErr " + kParams[i], number_at(*t, *row, "StdErr"), ref_number(se),
                    rel_stderr);
    }
  };
}

// FitSummary: N and the rows used exactly; Log Likelihood, Null Log
// Likelihood, AIC and SBC to REL.
RefCheck fit_summary(std::string section, double rel) {
  return [=](const RefContext& c) {
    if (find_items(c.run.doc, "facts", "FitSummary").empty()) {
      ADD_FAILURE() << "no FitSummary in the document";
      return;
    }
    const RefJson& sec = c.ref[section];
    struct Fact {
      int num;
      std::optional<double> want;
      double rel;
    } facts[] = {{151, ref_number(c.ref["choice_sets"]), 0},
                 {164, ref_number(c.ref["rows_used"]), 0},
                 {152, ref_number(sec["loglik"]), rel},
                 {162, ref_number(c.ref["fit"]["null_loglik"]), rel},
                 {223, ref_number(sec["aic"]), rel},
                 {157, ref_number(sec["sbc"]), rel}};
    for (const Fact& f : facts)
      if (const RefJson* v = fact(c, f.num)) expect_near("FitSummary 688/" + std::to_string(f.num), cell_number(*v), f.want, f.rel);
  };
}

// FitSummary has COUNT facts (a conditional logit without RANDINIT: no
// seed, draws or Halton rows) and the technique fact names message TECH.
RefCheck fit_summary_shape(size_t count, int tech) {
  return [=](const RefContext& c) {
    auto lists = find_items(c.run.doc, "facts", "FitSummary");
    if (lists.empty()) {
      ADD_FAILURE() << "no FitSummary in the document";
      return;
    }
    EXPECT_EQ((*lists[0])["facts"].size(), count) << "facts of FitSummary";
    if (const RefJson* v = fact(c, 155)) {
      EXPECT_EQ(cell_text(*v), trimmed(message_text(688, tech)));
    }
  };
}

// ConvergenceStatus: Status STATUS, Reason the text of 688/REASON.
RefCheck convergence(int status, int reason) {
  return [=](const RefContext& c) {
    const RefJson* t = table(c, "ConvergenceStatus");
    if (!t || (*t)["rows"].size() != 1) {
      if (t) ADD_FAILURE() << "ConvergenceStatus has " << (*t)["rows"].size() << " rows";
      return;
    }
    const RefJson& row = (*t)["rows"][0];
    EXPECT_EQ(number_at(*t, row, "Status"), std::optional<double>(status)) << "ConvergenceStatus Status";
    int k = column_index(*t, "Reason");
    EXPECT_EQ(k < 0 ? "" : cell_text(row[static_cast<size_t>(k)]), trimmed(message_text(688, reason)));
  };
}

// ConvergenceStatus Status 2 with the iteration count in its reason, and the
// estimates printed.
RefCheck iteration_limit_status() {
  return [](const RefContext& c) {
    const RefJson* t = table(c, "ConvergenceStatus");
    if (!t || (*t)["rows"].size() != 1) return;
    const RefJson& row = (*t)["rows"][0];
    EXPECT_EQ(number_at(*t, row, "Status"), std::optional<double>(2)) << "ConvergenceStatus Status";
    const int k = column_index(*t, "Reason");
    const std::string text = message_text(688, 101);
    EXPECT_NE(k < 0 ? std::string::npos : cell_text(row[static_cast<size_t>(k)]).find(text.substr(0, text.find('%'))),
              std::string::npos);
    table(c, "ParameterEstimates");
  };
}

// Message CAT/NUM in the log, or as a note line in the output.
RefCheck message_shown(int cat, int num, bool shown = true) {
  return [=](const RefContext& c) {
    const std::string id = std::to_string(cat) + "/" + std::to_string(num);
    bool found = false;
    for (const std::string& i : log_ids(c.run.doc)) found = found || i == id;
    std::string text = message_text(cat, num);
    text = trimmed(text.substr(0, text.find('%')));
    std::function<void(const RefJson&)> notes = [&](const RefJson& items) {
      if (!items.is_array()) return;
      for (const RefJson& it : items) {
        if (it.value("kind", "") == "note" && !text.empty() && it.value("text", "").find(text) != std::string::npos)
          found = true;
        if (it.contains("items")) notes(it["items"]);
      }
    };
    if (c.run.doc.is_object() && c.run.doc.contains("steps"))
      for (const RefJson& s : c.run.doc["steps"]) notes(s["output"]);
    EXPECT_EQ(found, shown) << "message " << id << (shown ? " not" : "") << " shown";
  };
}

// ParameterEstimates: NAME equals VALUE within ULPS units in the last place.
RefCheck estimate_exact(std::string name, double value, int ulps) {
  return [=](const RefContext& c) {
    const RefJson* t = table(c, "ParameterEstimates");
    const RefJson* row = t ? row_where(*t, "Parameter", name) : nullptr;
    if (!row) return;
    auto got = number_at(*t, *row, "Estimate");
    ASSERT_TRUE(got.has_value()) << name << " missing";
    double tol = ulps * (std::nextafter(std::fabs(value), INFINITY) - std::fabs(value));
    EXPECT_NEAR(*got, value, tol) << name;
  };
}

// ParameterEstimates: NAME lies strictly above BOUND.
RefCheck estimate_above(std::string name, double bound) {
  return [=](const RefContext& c) {
    const RefJson* t = table(c, "ParameterEstimates");
    const RefJson* row = t ? row_where(*t, "Parameter", name) : nullptr;
    auto got = row ? number_at(*t, *row, "Estimate") : std::nullopt;
    ASSERT_TRUE(got.has_value()) << name << " missing";
    EXPECT_GT(*got, bound) << name;
  };
}

// ParameterEstimates: |A - B| <= TOL.
RefCheck restriction_holds(std::string a, std::string b, double tol) {
  return [=](const RefContext& c) {
    const RefJson* t = table(c, "ParameterEstimates");
    if (!t) return;
    const RefJson* ra = row_where(*t, "Parameter", a);
    const RefJson* rb = row_where(*t, "Parameter", b);
    ASSERT_TRUE(ra && rb);
    auto va = number_at(*t, *ra, "Estimate"), vb = number_at(*t, *rb, "Estimate");
    ASSERT_TRUE(va && vb);
    EXPECT_LE(std::fabs(*va - *vb), tol) << a << " = " << b;
  };
}

// Table NAME has a row whose first column is LABEL.
RefCheck table_row(std::string name, std::string label) {
  return [=](const RefContext& c) {
    const RefJson* t = table(c, name);
    if (!t) return;
    bool found = false;
    for (const RefJson& row : (*t)["rows"]) found = found || (!row.empty() && cell_text(row[0]) == label);
    EXPECT_TRUE(found) << name << " has no row " << label;
  };
}

// The tables NAME of this run and of case OTHER hold the same rows, cell for
// cell (numbers bit for bit).
RefCheck same_table_as(std::string other, std::string name);

// A second run of this case writes the same document.
RefCheck same_document_on_rerun() {
  return [](const RefContext& c) {
    RefRun again = c.rerun(c.self);
    EXPECT_EQ(again.exit_status, c.run.exit_status);
    EXPECT_TRUE(again.doc == c.run.doc) << "the second run's document differs";
  };
}

// GoodnessOfFit: the nine Value cells in table order against SECTION.
RefCheck goodness_of_fit(std::string section, double rel) {
  return [=](const RefContext& c) {
    const RefJson* t = table(c, "GoodnessOfFit");
    if (!t) return;
    const RefJson& want = c.ref[section]["goodness_of_fit"];
    ASSERT_EQ((*t)["rows"].size(), want.size()) << "GoodnessOfFit rows";
    for (size_t i = 0; i < want.size(); ++i)
      expect_near("GoodnessOfFit " + want[i]["measure"].get<std::string>(), number_at(*t, (*t)["rows"][i], "Value"),
                  ref_number(want[i]["value"]), rel);
  };
}

// ResponseProfile: Index from 0, the mode values, the chosen counts, and
// percentages of N that add up to 100.
RefCheck response_profile() {
  return [](const RefContext& c) {
    const RefJson* t = table(c, "ResponseProfile");
    if (!t) return;
    const RefJson& want = c.ref["fit"]["response_profile"];
    ASSERT_EQ((*t)["rows"].size(), want.size()) << "ResponseProfile rows";
    double total = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const RefJson& row = (*t)["rows"][i];
      EXPECT_EQ(number_at(*t, row, "Index"), ref_number(want[i]["index"]));
      EXPECT_EQ(number_at(*t, row, "mode"), ref_number(want[i]["mode"]));
      EXPECT_EQ(number_at(*t, row, "Freq"), ref_number(want[i]["freq"]));
      auto pct = number_at(*t, row, "Percent");
      expect_near("ResponseProfile Percent", pct, ref_number(want[i]["percent"]), 1e-12);
      total += pct.value_or(0);
    }
    EXPECT_NEAR(total, 100.0, 1e-9);
  };
}

// TestResults under COVEST kind KIND: the rows of every TEST in the order
// the reference lists them (Wald, LR, LM), the Test column, the Type text
// of its message, Statistic and ProbChiSq to REL.
RefCheck test_results(std::string kind, double rel) {
  return [=](const RefContext& c) {
    const RefJson* t = table(c, "TestResults");
    if (!t) return;
    const RefJson& want = c.ref["tests"][kind];
    ASSERT_EQ((*t)["rows"].size(), want.size()) << "TestResults rows";
    const std::map<std::string, int> type_msg = {{"Wald", 651}, {"LR", 652}, {"LM", 653}};
    int test_col = column_index(*t, "Test"), type_col = column_index(*t, "Type");
    ASSERT_TRUE(test_col >= 0 && type_col >= 0);
    for (size_t i = 0; i < want.size(); ++i) {
      const RefJson& row = (*t)["rows"][i];
      const std::string what = want[i]["test"].get<std::string>() + " " + want[i]["type"].get<std::string>();
      EXPECT_EQ(cell_text(row[static_cast<size_t>(test_col)]), want[i]["test"].get<std::string>());
      EXPECT_EQ(cell_text(row[static_cast<size_t>(type_col)]),
                trimmed(message_text(688, type_msg.at(want[i]["type"].get<std::string>())).substr(0, 16)));
      expect_near(kind + " " + what + " Statistic", number_at(*t, row, "Statistic"), ref_number(want[i]["statistic"]),
                  rel);
      expect_near(kind + " " + what + " ProbChiSq", number_at(*t, row, "ProbChiSq"),
                  ref_number(want[i]["prob_chisq"]), rel);
    }
  };
}

// COUNT log entries with id CAT/FIRST, all before the first CAT/AFTER.
RefCheck messages_before(int cat, int first, size_t count, int after) {
  return [=](const RefContext& c) {
    const std::string a = std::to_string(cat) + "/" + std::to_string(first);
    const std::string b = std::to_string(cat) + "/" + std::to_string(after);
    std::vector<std::string> ids = log_ids(c.run.doc);
    size_t seen = 0, at_b = ids.size();
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == b && at_b == ids.size()) at_b = i;
      if (ids[i] == a) {
        ++seen;
        EXPECT_LT(i, at_b) << a << " after " << b;
      }
    }
    EXPECT_EQ(seen, count) << a;
    EXPECT_LT(at_b, ids.size()) << b << " not logged";
  };
}

// The table NAME exists and has no rows.
RefCheck empty_table(std::string name) {
  return [=](const RefContext& c) {
    const RefJson* t = table(c, name);
    if (!t) return;
    EXPECT_TRUE((*t)["rows"].empty()) << name << " has rows";
  };
}

// Every group is complete, and no table of the main fit sits in one of the
// first RESTRICTED "OptimizationDetails" groups (those of the restricted fits).
RefCheck groups_of_restricted_fits(size_t restricted) {
  return [=](const RefContext& c) {
    // The optimiser's groups hold a ConvergenceStatus table of their own.
    const std::set<std::string> main_tables = {"FitSummary", "ResponseProfile", "GoodnessOfFit", "TestResults",
                                               "ParameterEstimates"};
    std::vector<const RefJson*> groups;
    std::function<void(const RefJson&)> walk = [&](const RefJson& items) {
      if (!items.is_array()) return;
      for (const RefJson& it : items) {
        if (it.value("kind", "") == "group") {
          EXPECT_TRUE(it.value("complete", false)) << "group " << it.value("name", "") << " left open";
          if (it.value("name", "") == "OptimizationDetails") groups.push_back(&it);
        }
        if (it.contains("items")) walk(it["items"]);
      }
    };
    if (c.run.doc.is_object() && c.run.doc.contains("steps"))
      for (const RefJson& st : c.run.doc["steps"]) walk(st["output"]);
    ASSERT_GT(groups.size(), restricted) << "OptimizationDetails groups";
    for (size_t g = 0; g < restricted; ++g)
      for (const RefJson& it : (*groups[g])["items"])
        EXPECT_EQ(main_tables.count(it.value("name", "")), 0u)
            << it.value("name", "") << " inside the group of restricted fit " << g;
  };
}

RefCsv read_member(const RefContext& c, const std::string& member) {
  RefCsv csv;
  std::string error;
  if (!read_csv(c.run.work + "/" + member + ".csv", csv, error)) ADD_FAILURE() << error;
  return csv;
}

// OUTEST=MEMBER: the columns in order; the PARMS row (and with COVOUT the
// COV rows) against the fit under COVEST kind KIND.
RefCheck outest(std::string member, std::string kind, bool covout, double rel) {
  return [=](const RefContext& c) {
    RefCsv csv = read_member(c, member);
    if (csv.names.empty()) return;
    std::vector<std::string> want_names = {"_MODEL_", "_TYPE_", "_STATUS_", "_DEPVAR_", "_METHOD_", "_NAME_",
                                           "_LIKLHD_"};
    if (covout) want_names.push_back("_STDERR_");
    want_names.insert(want_names.end(), kParams.begin(), kParams.end());
    EXPECT_EQ(csv.names, want_names) << member << " columns";
    if (csv.names != want_names) return;
    const RefJson& fit = c.ref["fit"];
    ASSERT_EQ(csv.rows.size(), covout ? 1 + kParams.size() : 1) << member << " rows";
    auto num = [&](size_t r, const std::string& col) { return csv_number(csv.rows[r][csv.column(col)]); };
    auto text = [&](size_t r, const std::string& col) { return trimmed(csv.rows[r][csv.column(col)]); };
    EXPECT_EQ(text(0, "_TYPE_"), "PARMS");
    EXPECT_EQ(text(0, "_STATUS_"), trimmed(message_text(688, 420)));
    EXPECT_EQ(text(0, "_DEPVAR_"), "choice");
    EXPECT_EQ(text(0, "_METHOD_"), "ML");
    expect_near("_LIKLHD_", num(0, "_LIKLHD_"), ref_number(fit["loglik"]), rel);
    if (covout) expect_near("PARMS _STDERR_", num(0, "_STDERR_"), std::nullopt, rel);
    for (size_t i = 0; i < kParams.size(); ++i)
      expect_near("PARMS " + kParams[i], num(0, kParams[i]), ref_number(fit["estimates"][i]), rel);
    if (!covout) return;
    const RefJson& cov = fit["covest"][kind]["cov"];
    for (size_t r = 1; r <= kParams.size(); ++r) {
      const size_t i = r - 1;
      EXPECT_EQ(text(r, "_TYPE_"), "COV");
      EXPECT_EQ(text(r, "_NAME_"), kParams[i]);
      expect_near("COV _STDERR_ " + kParams[i], num(r, "_STDERR_"), ref_number(fit["covest"][kind]["stderr"][i]),
                  rel);
      for (size_t j = 0; j < kParams.size(); ++j)
        expect_near("COV " + kParams[i] + "," + kParams[j], num(r, kParams[j]), ref_number(cov[i][j]), rel,
                    std::sqrt(cov[i][i].get<double>() * cov[j][j].get<double>()));
    }
  };
}

// OUT=MEMBER with P=P_NAME (and XBETA=XB_NAME unless empty): every input row
// in data order with its values, p and xb against the reference, p adding up
// to 1 over each choice set.
RefCheck out_data(std::string member, std::string p_name, std::string xb_name, double rel) {
  return [=](const RefContext& c) {
    RefCsv got = read_member(c, member), in;
    std::string error;
    ASSERT_TRUE(read_csv(kRefDir + "/cl_reference.csv", in, error)) << error;
    if (got.names.empty()) return;
    // The set-up defines P= and XBETA= ahead of the input variables.
    std::vector<std::string> want_names = {p_name};
    if (!xb_name.empty()) want_names.push_back(xb_name);
    want_names.insert(want_names.end(), in.names.begin(), in.names.end());
    EXPECT_EQ(got.names, want_names) << member << " columns";
    ASSERT_EQ(got.rows.size(), in.rows.size()) << member << " rows";
    const int pc = got.column(p_name), xc = xb_name.empty() ? -1 : got.column(xb_name);
    ASSERT_GE(pc, 0);
    const RefJson& pred = c.ref["predictions"];
    double set_sum = 0;
    std::string set_pid;
    for (size_t r = 0; r < in.rows.size(); ++r) {
      const std::string where = member + " row " + std::to_string(r + 1);
      for (size_t k = 0; k < in.names.size(); ++k) {
        const int gk = got.column(in.names[k]);
        if (gk >= 0) expect_near(where + " " + in.names[k], csv_number(got.rows[r][gk]), csv_number(in.rows[r][k]), 0);
      }
      auto p = csv_number(got.rows[r][pc]);
      expect_near(where + " " + p_name, p, ref_number(pred["p"][r]), rel);
      if (xc >= 0) expect_near(where + " " + xb_name, csv_number(got.rows[r][xc]), ref_number(pred["xb"][r]), rel, 1);
      if (in.rows[r][0] != set_pid) {
        if (!set_pid.empty()) {
          EXPECT_NEAR(set_sum, 1.0, 1e-12) << member << " p of pid " << set_pid;
        }
        set_pid = in.rows[r][0];
        set_sum = 0;
      }
      set_sum += p.value_or(0);
    }
    EXPECT_NEAR(set_sum, 1.0, 1e-12) << member << " p of pid " << set_pid;
  };
}

// ---------------------------------------------------------------- cases --

const std::vector<RefCase>& cases();

RefRun run_case(const RefCase& c, const RefScratch& scratch) {
  return run_qrv(kQrv, kRefDir, script_of(c), c.args, scratch);
}

RefRun run_fresh(const RefCase& c) {
  RefScratch scratch;
  return run_case(c, scratch);
}

RefCheck same_table_as(std::string other, std::string name) {
  return [=](const RefContext& c) {
    const RefCase* o = nullptr;
    for (const RefCase& k : cases()) o = k.name == other ? &k : o;
    ASSERT_NE(o, nullptr) << "no case " << other;
    RefRun base = c.rerun(*o);
    auto mine = find_items(c.run.doc, "table", name), theirs = find_items(base.doc, "table", name);
    ASSERT_FALSE(mine.empty()) << "no table " << name;
    ASSERT_EQ(mine.size(), theirs.size()) << "tables " << name << " here and in " << other;
    for (size_t i = 0; i < mine.size(); ++i)
      EXPECT_TRUE((*mine[i])["rows"] == (*theirs[i])["rows"]) << name << " #" << i << " differs from " << other;
  };
}

std::vector<RefCheck> fit_checks(const std::string& kind, double rel_se) {
  return {estimates("fit", kind, 1e-6, rel_se), fit_summary("fit", 1e-6)};
}

const std::vector<RefCase>& cases() {
  static const std::vector<RefCase> all = [] {
    std::vector<RefCase> v;
    // The optimiser's default GCONV=1E-8 stops a Newton fit of this data
    // about 1e-5 (relative) short of the exact maximum; the cases that
    // compare with the reference to 1e-6 converge to a gradient near zero.
    const std::string tight = "NLOPTIONS GCONV=1E-30 ABSGCONV=1E-10;\n  ";
    auto add = [&](RefCase c) {
      c.statements = tight + c.statements;
      v.push_back(std::move(c));
    };
    // Error paths: a start value out of range fails the model; the iteration
    // limit still reports its estimates.
    v.push_back({"InitialTooLarge", "", "INITIAL=(1E200 0 0 0 0)", "", {}, 2,
                 {message_shown(688, 102), message_shown(688, 1107)}});
    v.push_back({"IterationLimit", "", "MAXITER=1", "", {}, 0, {iteration_limit_status()}});
    // The same data as an HEV model (true scales 1): a converged fit.
    v.push_back({"HevFitsTheSameData", "", "TYPE=HEV", "", {}, 0, {convergence(0, 100)}});
    // The default criteria: close to the reference, and the same fit summary.
    v.push_back({"DefaultCriteria", "", "", "", {}, 0,
                 {estimates("fit", "HESSIAN", 1e-4, 1e-4), fit_summary("fit", 1e-6)}});
    // The fit under each covariance estimator; HESSIAN is the default.
    add({"Hessian", "", "", "", {}, 0, fit_checks("HESSIAN", 1e-6)});
    add({"HessianNamed", "", "COVEST=HESSIAN", "", {}, 0, fit_checks("HESSIAN", 1e-6)});
    add({"OuterProduct", "", "COVEST=OP", "", {}, 0, fit_checks("OP", 1e-6)});
    add({"Sandwich", "", "COVEST=QML", "", {}, 0, fit_checks("QML", 1e-6)});
    add({"HessianByDifferences", "", "HESSFD", "", {}, 0,
         {estimates("fit", "HESSIAN", 1e-5, 1e-5), fit_summary("fit", 1e-6)}});
    // Rows read from the data set in every evaluation (too little memory to
    // keep them): the same numbers bit for bit.
    add({"ReaderMode", "", "", "", {"--mem-kb", "100"}, 0,
         {estimates("fit", "HESSIAN", 1e-6, 1e-6), same_table_as("Hessian", "ParameterEstimates")}});
    add({"ScaledData", "", "DATASCALE=INFNORM", "", {}, 0, fit_checks("HESSIAN", 1e-6)});
    // A converged fit's status, technique and fact list.
    add({"ConvergedStatus", "", "", "", {}, 0, {convergence(0, 100), fit_summary_shape(10, 362)}});
    // Linear restriction and bounds.
    add({"RestrictCostTime", "", "", "RESTRICT cost = time;\n", {}, 0,
         {estimates("restrict_cost_eq_time", "HESSIAN", 1e-6, 1e-6), fit_summary("restrict_cost_eq_time", 1e-6),
          restriction_holds("cost", "time", 1e-10)}});
    add({"BoundStrict", "", "", "BOUNDS asc4 > -1.5;\n", {}, 0,
         {estimates("bounds_asc4_gt", "HESSIAN", 1e-6, 1e-6), estimate_exact("asc4", -1.5 + 2.5 * kTwoM26_5, 2),
          estimate_above("asc4", -1.5)}});
    add({"BoundClosed", "", "", "BOUNDS asc4 >= -1.5;\n", {}, 0,
         {estimates("bounds_asc4_ge", "HESSIAN", 1e-6, 1e-6), estimate_exact("asc4", -1.5, 0),
          table_row("ActiveLinConSol", "asc4 >= -1.5")}});
    // The second model lacks a parameter the RESTRICT names: it fails, the
    // first is fitted under the restriction.
    add({"RestrictSecondModelLacksName", "", "",
         "RESTRICT cost = time;\n  MODEL choice = asc2 asc3 asc4 / TYPE=CL CHOICE=(mode);\n", {}, -1,
         {estimates("restrict_cost_eq_time", "HESSIAN", 1e-6, 1e-6), message_shown(720, 71),
          message_shown(688, 1107)}});
    // Random start and restart.
    add({"RandomStart", "", "RANDINIT=0.5 SEED=4711", "", {"--clock-ms", "0"}, 0,
         {estimates("fit", "HESSIAN", 1e-6, 1e-6), same_document_on_rerun()}});
    add({"Restart", "", "RESTART", "", {}, 0, {estimates("fit", "HESSIAN", 1e-6, 1e-6), message_shown(688, 132)}});
    // Fit measures, response profile and tests.
    add({"GoodnessOfFit", "", "", "", {}, 0, {goodness_of_fit("fit", 1e-6), response_profile()}});
    add({"GoodnessOfFitRestricted", "", "", "RESTRICT cost = time;\n", {}, 0,
         {goodness_of_fit("restrict_cost_eq_time", 1e-6), message_shown(688, 5014)}});
    const char* tests = "TEST cost = time / ALL;\n  TEST 'asc' asc2 = 0, asc3 = 0 / WALD LR LM;\n";
    add({"TestsHessian", "", "", tests, {}, 0, {test_results("HESSIAN", 1e-6), estimates("fit", "HESSIAN", 1e-6, 1e-6)}});
    add({"TestsOuterProduct", "", "COVEST=OP", tests, {}, 0, {test_results("OP", 1e-6)}});
    add({"TestsSandwich", "", "COVEST=QML", tests, {}, 0, {test_results("QML", 1e-6)}});
    add({"TestsMessages", "", "", tests, {}, 0, {messages_before(688, 658, 2, 386)}});
    add({"TestFOnly", "", "", "TEST cost = 0 / F;\n", {}, 0, {empty_table("TestResults")}});
    add({"RestrictWithoutTest", "", "", "RESTRICT cost = time;\n", {}, 0, {empty_table("TestResults")}});
    add({"TestsItprint", "", "ITPRINT", tests, {}, 0,
         {groups_of_restricted_fits(2), test_results("HESSIAN", 1e-6)}});
    // OUTEST= and OUT= data sets.
    add({"OutestCovout", "OUTEST=est COVOUT", "", "", {}, 0, {outest("est", "HESSIAN", true, 1e-6)}});
    add({"Outest", "OUTEST=est", "", "", {}, 0, {outest("est", "HESSIAN", false, 1e-6)}});
    add({"OutPredictions", "", "", "OUTPUT OUT=pred P=p XBETA=xb;\n", {}, 0,
         {out_data("pred", "p", "xb", 1e-6)}});
    add({"OutProbabilityOnly", "", "", "OUTPUT OUT=pred P=p;\n", {}, 0, {out_data("pred", "p", "", 1e-6)}});
    // Every OUTPUT after the model reads its predictions from the start.
    add({"TwoOutputs", "", "", "OUTPUT OUT=pred P=p XBETA=xb;\n  OUTPUT OUT=again P=p XBETA=xb;\n", {}, 0,
         {out_data("pred", "p", "xb", 1e-6), out_data("again", "p", "xb", 1e-6)}});
    // An OUTPUT after a second MODEL statement gets that model's predictions.
    add({"OutputAfterSecondModel", "", "",
         "OUTPUT OUT=pred P=p XBETA=xb;\n  MODEL choice = asc2 asc3 asc4 / TYPE=CL CHOICE=(mode);\n"
         "  OUTPUT OUT=second P=p;\n",
         {}, 0,
         {out_data("pred", "p", "xb", 1e-6), [](const RefContext& c) {
            RefCsv first = read_member(c, "pred"), second = read_member(c, "second");
            ASSERT_EQ(first.rows.size(), second.rows.size());
            int differ = 0;
            for (size_t r = 0; r < first.rows.size(); ++r)
              differ += first.rows[r][first.column("p")] != second.rows[r][second.column("p")];
            EXPECT_GT(differ, 1000) << "the second OUTPUT repeats the first model's predictions";
          }}});
    // A model that fails (720/71, status 1) before an OUTPUT: the step ends
    // with code 112, and a step that fails keeps no data set, so the OUT=
    // member is not written (129/9105) rather than written with missing
    // predictions.
    v.push_back({"OutputAfterFailedModel", "", "", "RESTRICT nothere = 0;\n  OUTPUT OUT=pred P=p XBETA=xb;\n", {}, 2,
         {message_shown(720, 71), message_shown(688, 5040), message_shown(129, 9105), [](const RefContext& c) {
            EXPECT_NE(c.run.err.find("ended with code 112"), std::string::npos) << c.run.err;
            EXPECT_FALSE(std::filesystem::exists(c.run.work + "/pred.csv"));
          }}});
    // A failing read of the prediction file ends the step and writes no OUT=.
    add({"OutputReadFails", "", "", "OUTPUT OUT=pred P=p XBETA=xb;\n", {"--fail", "host_file_read:100"}, 2,
         {message_shown(129, 9020), [](const RefContext& c) {
            EXPECT_FALSE(std::filesystem::exists(c.run.work + "/pred.csv"));
            EXPECT_NE(c.run.err.find("ended with code 1020"), std::string::npos) << c.run.err;
          }}});
    return v;
  }();
  return all;
}

// Test names show the case's name, not its bytes.
void PrintTo(const RefCase& c, std::ostream* os) { *os << c.name; }

class ClReference : public testing::TestWithParam<RefCase> {};

TEST_P(ClReference, MatchesReference) {
  const RefCase& c = GetParam();
  ASSERT_FALSE(reference().is_discarded()) << "expected.json does not parse";
  RefScratch scratch;
  RefRun run = run_case(c, scratch);
  if (c.exit_status >= 0) {
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
  }
  ASSERT_FALSE(run.doc.is_null()) << "qrv wrote no JSON document\n" << run.err;
  RefContext ctx{reference(), run, c, run_fresh};
  for (const RefCheck& check : c.checks) check(ctx);
  if (HasFailure()) ADD_FAILURE() << "script:\n" << script_of(c) << "--- stderr ---\n" << run.err;
}

std::string case_name(const testing::TestParamInfo<RefCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Ready, ClReference, testing::ValuesIn(cases()), case_name);

// ------------------------------------------------ the checks themselves --

// What a run that matches the reference would write, in the shape of the
// --json document: tables and facts with their columns and rows, groups,
// the log, and the OUTEST= and OUT= members in the WORK folder.
struct FakeRun {
  RefJson doc;
  RefRun run;

  static RefJson column(const std::string& name) { return {{"name", name}, {"label", ""}, {"type", "double"}}; }
  static RefJson num(const RefJson& v) { return v.is_null() ? RefJson(nullptr) : v; }

  FakeRun(const RefJson& ref, const std::string& work) {
    const RefJson& fit = ref["fit"];
    RefJson pe = {{"kind", "table"}, {"name", "ParameterEstimates"}, {"rows", RefJson::array()}};
    for (const char* c : {"Parameter", "DF", "Estimate", "StdErr", "tValue", "Probt"}) pe["columns"].push_back(column(c));
    for (size_t i = 0; i < kParams.size(); ++i)
      pe["rows"].push_back({kParams[i], 1, fit["estimates"][i], fit["covest"]["HESSIAN"]["stderr"][i], 0.0, 0.0});
    RefJson facts = {{"kind", "facts"}, {"name", "FitSummary"}, {"facts", RefJson::array()}};
    auto add_fact = [&](int num_, RefJson value) {
      facts["facts"].push_back({{"label", message_text(688, num_)}, {"value", value}, {"width", 10}, {"format", 98}});
    };
    add_fact(39, "choice");
    add_fact(151, ref["choice_sets"]);
    add_fact(164, ref["rows_used"]);
    add_fact(152, fit["loglik"]);
    add_fact(162, fit["null_loglik"]);
    add_fact(153, 1e-9);
    add_fact(154, 5);
    add_fact(155, message_text(688, 362));
    add_fact(223, fit["aic"]);
    add_fact(157, fit["sbc"]);
    RefJson status = {{"kind", "table"}, {"name", "ConvergenceStatus"}};
    status["columns"] = {column("Reason"), column("Status")};
    status["rows"] = RefJson::array({RefJson::array({message_text(688, 100), 0})});
    RefJson rp = {{"kind", "table"}, {"name", "ResponseProfile"}};
    rp["columns"] = {column("Index"), column("mode"), column("Freq"), column("Percent")};
    for (const RefJson& r : fit["response_profile"]) rp["rows"].push_back({r["index"], r["mode"], r["freq"], r["percent"]});
    RefJson gof = {{"kind", "table"}, {"name", "GoodnessOfFit"}};
    gof["columns"] = {column("Measure"), column("Value"), column("Formula")};
    for (const RefJson& r : fit["goodness_of_fit"]) gof["rows"].push_back({"m", num(r["value"]), "f"});
    const std::map<std::string, int> type_msg = {{"Wald", 651}, {"LR", 652}, {"LM", 653}};
    RefJson tr = {{"kind", "table"}, {"name", "TestResults"}};
    tr["columns"] = {column("Test"), column("Type"), column("Statistic"), column("ProbChiSq"), column("Label")};
    for (const RefJson& r : ref["tests"]["HESSIAN"])
      tr["rows"].push_back({r["test"], message_text(688, type_msg.at(r["type"])).substr(0, 16), r["statistic"],
                            r["prob_chisq"], ""});
    RefJson group = {{"kind", "group"}, {"name", "OptimizationDetails"}, {"items", RefJson::array({pe})}};
    RefJson output = {facts, rp, gof, status, group, tr};
    RefJson log = RefJson::array({RefJson{{"severity", "NOTE"}, {"id", "688/132"}, {"text", "x"}}});
    RefJson step = {{"step", 1}, {"code", 0}, {"log", log}, {"output", output}};
    doc = {{"steps", RefJson::array({step})}, {"exit_status", 0}};
    run.doc = doc;
    run.exit_status = 0;
    run.work = work;
    write_outest(ref, work + "/est.csv");
    write_out(ref, work + "/pred.csv");
  }

  static std::string cell(const RefJson& v) {
    if (v.is_null()) return ".";
    std::ostringstream s;
    s.precision(17);
    s << v.get<double>();
    return s.str();
  }

  static void write_outest(const RefJson& ref, const std::string& path) {
    const RefJson& fit = ref["fit"];
    std::ofstream f(path);
    f << "_MODEL_,_TYPE_,_STATUS_,_DEPVAR_,_METHOD_,_NAME_,_LIKLHD_,_STDERR_,asc2,asc3,asc4,cost,time\n";
    f << ",PARMS," << message_text(688, 420) << ",choice,ML,choice," << cell(fit["loglik"]) << ",.";
    for (const RefJson& b : fit["estimates"]) f << "," << cell(b);
    f << "\n";
    for (size_t i = 0; i < kParams.size(); ++i) {
      f << ",COV," << message_text(688, 420) << ",choice,ML," << kParams[i] << "," << cell(fit["loglik"]) << ","
        << cell(fit["covest"]["HESSIAN"]["stderr"][i]);
      for (const RefJson& v : fit["covest"]["HESSIAN"]["cov"][i]) f << "," << cell(v);
      f << "\n";
    }
  }

  static void write_out(const RefJson& ref, const std::string& path) {
    std::ifstream in(kRefDir + "/cl_reference.csv");
    std::ofstream f(path);
    std::string line;
    std::getline(in, line);
    f << "p,xb," << line << "\n";
    for (size_t r = 0; std::getline(in, line); ++r)
      f << cell(ref["predictions"]["p"][r]) << "," << cell(ref["predictions"]["xb"][r]) << "," << line << "\n";
  }
};

std::vector<RefCheck> all_checks() {
  return {estimates("fit", "HESSIAN", 1e-6, 1e-6), fit_summary("fit", 1e-6),   fit_summary_shape(10, 362),
          convergence(0, 100),                       message_shown(688, 132),   response_profile(),
          goodness_of_fit("fit", 1e-6),              test_results("HESSIAN", 1e-6),
          outest("est", "HESSIAN", true, 1e-6),      out_data("pred", "p", "xb", 1e-6)};
}

void run_checks(const FakeRun& fake, const std::vector<RefCheck>& checks) {
  RefCase self;
  RefContext ctx{reference(), fake.run, self, run_fresh};
  for (const RefCheck& check : checks) check(ctx);
}

TEST(ClReferenceChecks, AcceptAMatchingRun) {
  ASSERT_FALSE(reference().is_discarded());
  RefScratch scratch;
  FakeRun fake(reference(), scratch.dir());
  run_checks(fake, all_checks());
}

// Each fault in an otherwise matching run is reported once, naming what
// differed.
TEST(ClReferenceChecks, ReportEachFault) {
  struct Fault {
    std::string what;
    std::function<void(RefJson& output, RefJson& ref)> spoil;  // the document, or the members' source
    RefCheck check;
  };
  auto table_of = [](RefJson& output, const char* name) -> RefJson& {
    for (RefJson& it : output) {
      if (it["name"] == name) return it;
      if (it.contains("items"))
        for (RefJson& sub : it["items"])
          if (sub["name"] == name) return sub;
    }
    return output;
  };
  size_t no_p = 0;
  while (!reference()["predictions"]["p"][no_p].is_null()) ++no_p;
  const Fault faults[] = {
      {"Estimate cost",
       [&](RefJson& o, RefJson&) {
         RefJson& cell = table_of(o, "ParameterEstimates")["rows"][3][2];
         cell = cell.get<double>() * (1 + 2e-6);
       },
       estimates("fit", "HESSIAN", 1e-6, 1e-6)},
      {"StdErr asc2", [&](RefJson& o, RefJson&) { table_of(o, "ParameterEstimates")["rows"][0][3] = nullptr; },
       estimates("fit", "HESSIAN", 1e-6, 1e-6)},
      {"no table ParameterEstimates", [&](RefJson& o, RefJson&) { table_of(o, "OptimizationDetails")["items"] = RefJson::array(); },
       estimates("fit", "HESSIAN", 1e-6, 1e-6)},
      {"688/162", [&](RefJson& o, RefJson&) { table_of(o, "FitSummary")["facts"][4]["value"] = -415.3; },
       fit_summary("fit", 1e-6)},
      {"ConvergenceStatus Status", [&](RefJson& o, RefJson&) { table_of(o, "ConvergenceStatus")["rows"][0][1] = 1; },
       convergence(0, 100)},
      {"message 688/133", [&](RefJson&, RefJson&) {}, message_shown(688, 133)},
      {"GoodnessOfFit Estrella", [&](RefJson& o, RefJson&) { table_of(o, "GoodnessOfFit")["rows"][5][1] = nullptr; },
       goodness_of_fit("fit", 1e-6)},
      {"HESSIAN asc LM Statistic", [&](RefJson& o, RefJson&) { table_of(o, "TestResults")["rows"][5][2] = 19.5; },
       test_results("HESSIAN", 1e-6)},
      {"COV cost,time",
       [&](RefJson&, RefJson& r) {
         RefJson& v = r["fit"]["covest"]["HESSIAN"]["cov"][3][4];
         v = v.get<double>() * 1.001;
       },
       outest("est", "HESSIAN", true, 1e-6)},
      {"pred row 1 xb",
       [&](RefJson&, RefJson& r) {
         RefJson& v = r["predictions"]["xb"][0];
         v = v.get<double>() + 1e-3;
       },
       out_data("pred", "p", "xb", 1e-6)},
      {"pred row " + std::to_string(no_p + 1) + " p",
       [&](RefJson&, RefJson& r) {
         // A prediction written for the row without cost: 0, so that its
         // choice set still adds up to 1.
         r["predictions"]["p"][no_p] = 0.0;
       },
       out_data("pred", "p", "xb", 1e-6)},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    RefScratch scratch;
    RefJson members = reference();
    FakeRun fake(reference(), scratch.dir());
    f.spoil(fake.run.doc["steps"][0]["output"], members);
    FakeRun::write_outest(members, scratch.dir() + "/est.csv");
    FakeRun::write_out(members, scratch.dir() + "/pred.csv");
    EXPECT_NONFATAL_FAILURE(run_checks(fake, {f.check}), f.what);
  }
}

TEST(ClReferenceChecks, CsvCells) {
  bool is_number = false;
  EXPECT_EQ(csv_number("1.5", &is_number), std::optional<double>(1.5));
  EXPECT_TRUE(is_number);
  EXPECT_EQ(csv_number(" -2e-3 "), std::optional<double>(-2e-3));
  for (const char* missing : {"", ".", ".A", "._", "  "}) {
    EXPECT_FALSE(csv_number(missing, &is_number).has_value()) << missing;
    EXPECT_TRUE(is_number) << missing;
  }
  EXPECT_FALSE(csv_number("abc", &is_number).has_value());
  EXPECT_FALSE(is_number);

  RefScratch scratch;
  std::ofstream(scratch.dir() + "/q.csv") << "a,\"b,c\"\r\n1,\"say \"\"hi\"\"\"\n2,\"two\nlines\"\n";
  RefCsv csv;
  std::string error;
  ASSERT_TRUE(read_csv(scratch.dir() + "/q.csv", csv, error)) << error;
  EXPECT_EQ(csv.names, (std::vector<std::string>{"a", "b,c"}));
  ASSERT_EQ(csv.rows.size(), 2u);
  EXPECT_EQ(csv.rows[0][1], "say \"hi\"");
  EXPECT_EQ(csv.rows[1][1], "two\nlines");
  EXPECT_EQ(csv.column("B,C"), 1);
  std::ofstream(scratch.dir() + "/bad.csv") << "a,b\n1\n";
  EXPECT_FALSE(read_csv(scratch.dir() + "/bad.csv", csv, error));
  EXPECT_NE(error.find("row 1 has 1 cells"), std::string::npos) << error;
}

TEST(ClReferenceChecks, Tolerance) {
  EXPECT_EQ(near_text(1.0 + 5e-7, 1.0, 1e-6), "");
  EXPECT_NE(near_text(1.0 + 2e-6, 1.0, 1e-6), "");
  EXPECT_EQ(near_text(std::nullopt, std::nullopt, 1e-6), "");
  EXPECT_NE(near_text(0.0, std::nullopt, 1e-6), "");
  EXPECT_NE(near_text(std::nullopt, 0.0, 1e-6), "");
  EXPECT_EQ(near_text(1e-9, 0.0, 1e-6, 1.0), "");  // the floor scales a value near zero
  EXPECT_NE(near_text(1e-9, 0.0, 1e-6), "");
}

}  // namespace

// A design with the dependent column gc = cost + 2 time: the note, the
// equation of gc over cost and time, 688/380, and the other estimates of
// the full-rank fit. Disabled: the design pass marks asc2, not gc, as the
// dependent column, so the fit holds the wrong parameter.
TEST(ClReferenceRank, DependentColumnIsWrittenAsItsCombination) {
  RefCsv csv;
  std::string error;
  ASSERT_TRUE(read_csv(kRefDir + "/cl_reference.csv", csv, error)) << error;
  const int cost = csv.column("cost"), time = csv.column("time");
  ASSERT_TRUE(cost >= 0 && time >= 0);
  RefScratch data;
  {
    std::ofstream out(data.dir() + "/cl_reference.csv");
    for (const std::string& n : csv.names) out << n << ",";
    out << "gc\n";
    char gc[64];
    for (const auto& row : csv.rows) {
      for (const std::string& cell : row) out << cell << ",";
      // A missing cost or time leaves gc missing too.
      const auto a = csv_number(row[static_cast<size_t>(cost)]), b = csv_number(row[static_cast<size_t>(time)]);
      if (a && b)
        std::snprintf(gc, sizeof gc, "%.17g", *a + 2 * *b);
      else
        std::snprintf(gc, sizeof gc, ".");
      out << gc << "\n";
    }
  }
  const std::string script =
      "QRV DATA=ref.cl_reference;\n  ID pid;\n  NLOPTIONS GCONV=1E-30 ABSGCONV=1E-10;\n"
      "  MODEL choice = asc2 asc3 asc4 cost time gc / TYPE=CL CHOICE=(mode);\n";
  RefScratch scratch;
  RefRun run = run_qrv(kQrv, data.dir(), script, {}, scratch);
  RefCase self{"Rank", "", "", "", {}, 0, {}};
  RefContext c{reference(), run, self, nullptr};
  estimates("fit", "HESSIAN", 1e-6, 1e-6)(c);
  message_shown(688, 522)(c);
  message_shown(688, 380)(c);
  auto eqs = find_items(run.doc, "equation", "Linear");
  ASSERT_EQ(eqs.size(), 1u);
  const RefJson& e = (*eqs[0])["equations"];
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["lhs"], "gc");
  ASSERT_EQ(e[0]["terms"].size(), 2u);
  EXPECT_EQ(e[0]["terms"][0]["name"], "cost");
  EXPECT_NEAR(e[0]["terms"][0]["coef"].get<double>(), 1.0, 1e-9);
  EXPECT_EQ(e[0]["terms"][1]["name"], "time");
  EXPECT_NEAR(e[0]["terms"][1]["coef"].get<double>(), 2.0, 1e-9);
  if (HasFailure()) ADD_FAILURE() << "script:\n" << script << "--- stderr ---\n" << run.err;
}

// Three BY groups (persons 1-100, 101-200, 201-300): a PARMS row and the COV
// rows of each group in BY order, each with its group's value; every OUT=
// row predicted by its own group's estimates, p adding up to 1 per person.
TEST(ClReferenceBy, EachGroupWritesItsOwnRowsAndPredictions) {
  RefCsv csv;
  std::string error;
  ASSERT_TRUE(read_csv(kRefDir + "/cl_reference.csv", csv, error)) << error;
  const int pid = csv.column("pid");
  ASSERT_GE(pid, 0);
  auto group_of = [&](const std::vector<std::string>& row) { return 1 + (std::stoi(row[static_cast<size_t>(pid)]) - 1) / 100; };
  RefScratch data;
  {
    std::ofstream out(data.dir() + "/cl_reference.csv");
    for (const std::string& n : csv.names) out << n << ",";
    out << "g\n";
    for (const auto& row : csv.rows) {
      for (const std::string& cell : row) out << cell << ",";
      out << group_of(row) << "\n";
    }
  }
  const std::string script =
      "QRV DATA=ref.cl_reference OUTEST=est COVOUT;\n  BY g;\n  ID pid;\n  NLOPTIONS GCONV=1E-30 ABSGCONV=1E-10;\n"
      "  MODEL choice = asc2 asc3 asc4 cost time / TYPE=CL CHOICE=(mode);\n  OUTPUT OUT=pred P=p;\n";
  RefScratch scratch;
  RefRun run = run_qrv(kQrv, data.dir(), script, {}, scratch);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  RefCase self{"By", "", "", "", {}, 0, {}};
  RefContext c{reference(), run, self, nullptr};
  RefCsv est = read_member(c, "est"), pred = read_member(c, "pred");
  ASSERT_GE(est.column("g"), 0);
  ASSERT_EQ(est.rows.size(), 3 * (1 + kParams.size()));
  std::vector<std::vector<double>> beta(3);
  for (size_t r = 0; r < est.rows.size(); ++r) {
    const size_t g = r / (1 + kParams.size());
    const auto& row = est.rows[r];
    EXPECT_EQ(csv_number(row[static_cast<size_t>(est.column("g"))]), double(g + 1)) << "row " << r;
    EXPECT_EQ(trimmed(row[static_cast<size_t>(est.column("_TYPE_"))]), r % (1 + kParams.size()) ? "COV" : "PARMS");
    if (r % (1 + kParams.size()) != 0) continue;
    for (const std::string& p : kParams) beta[g].push_back(csv_number(row[static_cast<size_t>(est.column(p))]).value_or(0));
  }
  EXPECT_NE(beta[0], beta[1]);
  EXPECT_NE(beta[1], beta[2]);
  EXPECT_NE(beta[0], beta[2]);
  // p from each group's own estimates over its person's four rows.
  ASSERT_EQ(pred.rows.size(), csv.rows.size());
  const int pc = pred.column("p");
  ASSERT_GE(pc, 0);
  for (size_t r = 0; r + 3 < pred.rows.size(); r += 4) {
    const int g = group_of(csv.rows[r]) - 1;
    // A person with a missing value is left out of the fit and of the check.
    bool complete = true;
    for (size_t a = 0; a < 4; ++a)
      for (const std::string& n : csv.names) complete = complete && csv_number(csv.rows[r + a][static_cast<size_t>(csv.column(n))]).has_value();
    if (!complete) continue;
    double u[4], total = 0, sum_p = 0;
    for (size_t a = 0; a < 4; ++a) {
      u[a] = 0;
      for (size_t k = 0; k < kParams.size(); ++k)
        u[a] += beta[static_cast<size_t>(g)][k] * csv_number(csv.rows[r + a][static_cast<size_t>(csv.column(kParams[k]))]).value_or(0);
      total += std::exp(u[a]);
    }
    for (size_t a = 0; a < 4; ++a) {
      const double p = csv_number(pred.rows[r + a][static_cast<size_t>(pc)]).value_or(-1);
      sum_p += p;
      EXPECT_NEAR(p, std::exp(u[a]) / total, 1e-9) << "row " << r + a;
    }
    EXPECT_NEAR(sum_p, 1.0, 1e-12) << "person at row " << r;
  }
  if (HasFailure()) ADD_FAILURE() << "script:\n" << script << "--- stderr ---\n" << run.err;
}
