// Fits whose answer must not depend on the units of the data: the travel
// example with its regressors rescaled over eighteen orders of magnitude,
// and the conditional-logit models of the peer package's public data sets
// (read at run time; their derived inputs are written to a scratch folder).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ref_support.h"

namespace {

const std::string kQrv = QRV_BINARY;

// Column COLUMN of every row of TABLE, by the row's Parameter.
std::map<std::string, std::optional<double>> by_parameter(const RefJson& table, const std::string& column) {
  std::map<std::string, std::optional<double>> out;
  const int p = column_index(table, "Parameter"), k = column_index(table, column);
  if (p < 0 || k < 0) return out;
  for (const RefJson& row : table["rows"]) {
    std::string name = row[static_cast<size_t>(p)].get<std::string>();
    name.erase(name.find_last_not_of(' ') + 1);
    out[name] = cell_number(row[static_cast<size_t>(k)]);
  }
  return out;
}

std::optional<double> fit_fact(const RefJson& doc, const std::string& label) {
  for (const RefJson* list : find_items(doc, "facts", "FitSummary"))
    for (const RefJson& f : (*list)["facts"])
      if (f.value("label", "") == label) return cell_number(f["value"]);
  return std::nullopt;
}

std::optional<double> convergence_status(const RefJson& doc) {
  auto t = find_items(doc, "table", "ConvergenceStatus");
  if (t.empty()) return std::nullopt;
  const int k = column_index(*t[0], "Status");
  if (k < 0 || (*t[0])["rows"].empty()) return std::nullopt;
  return cell_number((*t[0])["rows"][0][static_cast<size_t>(k)]);
}

std::string number_text(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

struct Fit {
  RefRun run;
  std::optional<double> loglik, status;
  std::map<std::string, std::optional<double>> estimate, stderr_, df;
};

Fit fit(const std::string& data_dir, const std::string& script, const RefScratch& scratch) {
  Fit f;
  f.run = run_qrv(kQrv, data_dir, script, {}, scratch);
  f.loglik = fit_fact(f.run.doc, "Log Likelihood");
  f.status = convergence_status(f.run.doc);
  auto t = find_items(f.run.doc, "table", "ParameterEstimates");
  if (!t.empty()) {
    f.estimate = by_parameter(*t[0], "Estimate");
    f.stderr_ = by_parameter(*t[0], "StdErr");
    f.df = by_parameter(*t[0], "DF");
  }
  return f;
}

// The travel example with the given columns multiplied by factor, as
// SCRATCH/travel.csv.
void write_scaled(const RefCsv& travel, const std::vector<int>& columns, double factor, const RefScratch& scratch) {
  std::ofstream out(scratch.dir() + "/travel.csv");
  for (size_t i = 0; i < travel.names.size(); ++i) out << (i ? "," : "") << travel.names[i];
  out << "\n";
  for (auto row : travel.rows) {
    for (int c : columns) row[static_cast<size_t>(c)] = number_text(*csv_number(row[static_cast<size_t>(c)]) * factor);
    for (size_t i = 0; i < row.size(); ++i) out << (i ? "," : "") << row[i];
    out << "\n";
  }
}

// The travel example with cost and time multiplied by 10^k: the same fit in
// other units. Every k must give k = 0's log-likelihood and, scaled back,
// its estimates and standard errors, under the default criteria. ABSGCONV=
// alone is absolute, in the units of the parameters: the gradient shrinks
// with the data, so below k = 0 the default would hold at the start; those
// rows give it in the rescaled units.
TEST(ClUnits, TravelRescaledByPowersOfTen) {
  RefCsv travel;
  std::string error;
  ASSERT_TRUE(read_csv(std::string(QRV_SOURCE_DIR) + "/examples/travel.csv", travel, error)) << error;
  const int cost = travel.column("cost"), time = travel.column("time");
  ASSERT_GE(cost, 0);
  ASSERT_GE(time, 0);

  std::optional<Fit> base;
  for (int k : {0, -9, -6, -3, 3, 6, 9}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    RefScratch scratch;
    write_scaled(travel, {cost, time}, std::pow(10.0, k), scratch);
    const std::string options = k < 0 ? "  NLOPTIONS ABSGCONV=" + number_text(1e-5 * std::pow(10.0, k)) + ";\n" : "";
    const std::string script = "QRV DATA=ref.travel;\n" + options +
                               "  MODEL choice = cost time / TYPE=CL CHOICE=(mode 1 2 3);\n  ID id;\n";
    Fit f = fit(scratch.dir(), script, scratch);
    ASSERT_EQ(f.run.exit_status, 0) << f.run.err;
    EXPECT_EQ(f.status, std::optional<double>(0)) << "convergence status";
    for (const char* p : {"cost", "time"}) EXPECT_EQ(f.df[p], std::optional<double>(1)) << p << " dropped";
    if (!base) {
      base = f;
      continue;
    }
    const double back = std::pow(10.0, k);
    if (auto m = near_text(f.loglik, base->loglik, 1e-8); !m.empty()) ADD_FAILURE() << "log likelihood: " << m;
    for (const char* p : {"cost", "time"}) {
      auto scaled = [&](std::optional<double> v) { return v ? std::optional<double>(*v * back) : v; };
      if (auto m = near_text(scaled(f.estimate[p]), base->estimate[p], 1e-6); !m.empty())
        ADD_FAILURE() << p << " estimate: " << m;
      if (auto m = near_text(scaled(f.stderr_[p]), base->stderr_[p], 1e-6); !m.empty())
        ADD_FAILURE() << p << " StdErr: " << m;
    }
  }
}

// Only cost multiplied by 10^k, at the true defaults: the Hessian's
// diagonal then spans up to 10^18 times its spread at k = 0, and the fit
// must still end at k = 0's log-likelihood with its estimates in the new
// units, whatever the absolute criterion sees of the rescaled gradient.
TEST(ClUnits, TravelWithCostAloneRescaledAtTheDefaults) {
  RefCsv travel;
  std::string error;
  ASSERT_TRUE(read_csv(std::string(QRV_SOURCE_DIR) + "/examples/travel.csv", travel, error)) << error;
  const int cost = travel.column("cost");
  ASSERT_GE(cost, 0);
  const std::string script = "QRV DATA=ref.travel;\n  MODEL choice = cost time / TYPE=CL CHOICE=(mode 1 2 3);\n  ID id;\n";
  std::optional<Fit> base;
  for (int k : {0, -9, -6, -3, 3, 6, 9}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    RefScratch scratch;
    write_scaled(travel, {cost}, std::pow(10.0, k), scratch);
    Fit f = fit(scratch.dir(), script, scratch);
    ASSERT_EQ(f.run.exit_status, 0) << f.run.err;
    EXPECT_EQ(f.status, std::optional<double>(0)) << "convergence status";
    if (!base) {
      EXPECT_EQ(near_text(f.loglik, -75.3039, 1e-6), "");
      base = f;
      continue;
    }
    if (auto m = near_text(f.loglik, base->loglik, 1e-6); !m.empty()) ADD_FAILURE() << "log likelihood: " << m;
    const auto scaled = f.estimate["cost"] ? std::optional<double>(*f.estimate["cost"] * std::pow(10.0, k)) : std::nullopt;
    if (auto m = near_text(scaled, base->estimate["cost"], 1e-6); !m.empty()) ADD_FAILURE() << "cost estimate: " << m;
    if (auto m = near_text(f.estimate["time"], base->estimate["time"], 1e-6); !m.empty()) ADD_FAILURE() << "time estimate: " << m;
  }
}

// ------------------------------------------------ the peer's models --

// The peer's folder: QRV_PEER_DATA when set, else the one beside the
// sources.
std::string peer_dir() {
  const char* given = std::getenv("QRV_PEER_DATA");
  return given != nullptr && *given != '\0' ? given : QRV_PEER_DATA_DIR;
}

// One long-layout data set of the peer, its cells by column name.
struct PeerData {
  RefCsv csv;
  std::string cell(const std::vector<std::string>& row, const std::string& name) const {
    return row[static_cast<size_t>(csv.column(name))];
  }
  double number(const std::vector<std::string>& row, const std::string& name) const {
    return *csv_number(cell(row, name));
  }
};

// A model of the peer: the data set, the derived columns (name and value of
// a row, in the order the peer reports its terms, with the peer's term
// names), the choice-set and choice columns, and the alternatives in the
// order their codes 1, 2, ... are given.
struct PeerModel {
  std::string name;  // the peer's model name
  std::string file;
  std::string set_id, chosen;
  std::vector<std::string> alternatives;
  std::vector<std::pair<std::string, std::function<double(const PeerData&, const std::vector<std::string>&)>>> terms;
};

using Term = std::function<double(const PeerData&, const std::vector<std::string>&)>;

Term column(std::string name) {
  return [name](const PeerData& d, const std::vector<std::string>& r) { return d.number(r, name); };
}
Term constant_of(std::string alt) {
  return [alt](const PeerData& d, const std::vector<std::string>& r) { return d.cell(r, "alt") == alt ? 1.0 : 0.0; };
}
Term times_constant(std::string name, std::string alt) {
  return [name, alt](const PeerData& d, const std::vector<std::string>& r) {
    return d.cell(r, "alt") == alt ? d.number(r, name) : 0.0;
  };
}
Term times_any_of(std::string name, std::vector<std::string> alts) {
  return [name, alts](const PeerData& d, const std::vector<std::string>& r) {
    for (const auto& a : alts)
      if (d.cell(r, "alt") == a) return name.empty() ? 1.0 : d.number(r, name);
    return 0.0;
  };
}
Term zero_unless(std::string name, std::vector<std::string> alts) { return times_any_of(std::move(name), std::move(alts)); }

std::vector<PeerModel> peer_models() {
  std::vector<PeerModel> m;
  const std::vector<std::string> heating = {"hp", "ec", "er", "gc", "gr"};
  m.push_back({"Heating CL: ic + oc | 0", "heating_long.csv", "idcase", "depvar", heating,
               {{"ic", column("ic")}, {"oc", column("oc")}}});
  PeerModel asc{"Heating CL: ic + oc + ASC (hp base)", "heating_long.csv", "idcase", "depvar", heating, {}};
  for (const char* a : {"ec", "er", "gc", "gr"}) asc.terms.push_back({std::string("(Intercept):") + a, constant_of(a)});
  asc.terms.push_back({"ic", column("ic")});
  asc.terms.push_back({"oc", column("oc")});
  m.push_back(asc);
  PeerModel inc{"Heating CL: oc + ic | income (hp base)", "heating_long.csv", "idcase", "depvar", heating, {}};
  for (const char* a : {"ec", "er", "gc", "gr"}) inc.terms.push_back({std::string("(Intercept):") + a, constant_of(a)});
  inc.terms.push_back({"oc", column("oc")});
  inc.terms.push_back({"ic", column("ic")});
  for (const char* a : {"ec", "er", "gc", "gr"}) inc.terms.push_back({std::string("income:") + a, times_constant("income", a)});
  m.push_back(inc);
  const std::vector<std::string> cooling = {"gcc", "ecc", "erc", "hpc"};
  m.push_back({"HC CL: same utility (vignette ml)", "hc_long.csv", "id", "depvar",
               {"gcc", "ecc", "erc", "hpc", "gc", "ec", "er"},
               {{"ich", column("ich")},
                {"och", column("och")},
                {"icca", zero_unless("icca", cooling)},
                {"occa", zero_unless("occa", cooling)},
                {"inc.room", times_any_of("income", {"erc", "er"})},
                {"inc.cooling", times_any_of("income", cooling)},
                {"int.cooling", times_any_of("", cooling)}}});
  PeerModel el{"Electricity CL", "electricity_long.csv", "chid", "choice", {"1", "2", "3", "4"}, {}};
  for (const char* v : {"pf", "cl", "loc", "wk", "tod", "seas"}) el.terms.push_back({v, column(v)});
  m.push_back(el);
  PeerModel mc{"ModeCanada CL (car,train,air)", "modecanada_long.csv", "case", "choice", {"car", "train", "air"}, {}};
  mc.terms = {{"(Intercept):train", constant_of("train")},
              {"(Intercept):air", constant_of("air")},
              {"freq", column("freq")},
              {"cost", column("cost")},
              {"ivt", column("ivt")},
              {"ovt", column("ovt")},
              {"urban:train", times_constant("urban", "train")},
              {"urban:air", times_constant("urban", "air")},
              {"income:train", times_constant("income", "train")},
              {"income:air", times_constant("income", "air")}};
  m.push_back(mc);
  PeerModel tr{"Train CL", "train_long.csv", "chid", "choice", {"A", "B"}, {}};
  for (const char* v : {"price", "time", "change", "comfort"}) tr.terms.push_back({v, column(v)});
  m.push_back(tr);
  PeerModel fi{"Fishing CL: price + catch | income", "fishing_long.csv", "id", "choice",
               {"beach", "boat", "charter", "pier"}, {}};
  for (const char* a : {"boat", "charter", "pier"}) fi.terms.push_back({std::string("(Intercept):") + a, constant_of(a)});
  fi.terms.push_back({"price", column("price")});
  fi.terms.push_back({"catch", column("catch")});
  for (const char* a : {"boat", "charter", "pier"}) fi.terms.push_back({std::string("income:") + a, times_constant("income", a)});
  m.push_back(fi);
  return m;
}

// The peer's reported values of one model: per term its estimate and
// standard error, and the log-likelihood.
struct PeerValues {
  std::map<std::string, std::pair<double, double>> terms;
  double loglik = NAN;
};

std::map<std::string, PeerValues> peer_values(const RefCsv& csv) {
  std::map<std::string, PeerValues> out;
  const int model = csv.column("model"), term = csv.column("term"), est = csv.column("estimate"),
            se = csv.column("std.error"), ll = csv.column("logLik");
  for (const auto& row : csv.rows) {
    PeerValues& v = out[row[static_cast<size_t>(model)]];
    v.terms[row[static_cast<size_t>(term)]] = {*csv_number(row[static_cast<size_t>(est)]),
                                               *csv_number(row[static_cast<size_t>(se)])};
    v.loglik = *csv_number(row[static_cast<size_t>(ll)]);
  }
  return out;
}

// Our names for the peer's terms: d1, d2, ... in the peer's order.
std::string term_column(size_t i) { return "d" + std::to_string(i + 1); }

class ClPeer : public testing::TestWithParam<PeerModel> {};

TEST_P(ClPeer, MatchesThePeersFit) {
  const PeerModel& model = GetParam();
  RefCsv reference;
  std::string error;
  if (!std::filesystem::exists(peer_dir() + "/mlogit_reference_estimates.csv") ||
      !std::filesystem::exists(peer_dir() + "/" + model.file))
    GTEST_SKIP() << "the peer data are not in " << peer_dir();
  ASSERT_TRUE(read_csv(peer_dir() + "/mlogit_reference_estimates.csv", reference, error)) << error;
  const auto values = peer_values(reference);
  ASSERT_TRUE(values.count(model.name)) << "no reference rows for " << model.name;
  const PeerValues& want = values.at(model.name);
  ASSERT_EQ(want.terms.size(), model.terms.size()) << "terms of " << model.name;

  PeerData data;
  ASSERT_TRUE(read_csv(peer_dir() + "/" + model.file, data.csv, error)) << error;
  RefScratch scratch;
  {
    std::ofstream out(scratch.dir() + "/peer.csv");
    out << "set,code,chosen";
    for (size_t i = 0; i < model.terms.size(); ++i) out << "," << term_column(i);
    out << "\n";
    for (const auto& row : data.csv.rows) {
      size_t code = 0;
      while (code < model.alternatives.size() && model.alternatives[code] != data.cell(row, "alt")) ++code;
      ASSERT_LT(code, model.alternatives.size()) << "alternative " << data.cell(row, "alt");
      out << data.cell(row, model.set_id) << "," << code + 1 << "," << data.cell(row, model.chosen);
      for (const auto& t : model.terms) out << "," << number_text(t.second(data, row));
      out << "\n";
    }
  }
  std::string effects, codes;
  for (size_t i = 0; i < model.terms.size(); ++i) effects += " " + term_column(i);
  for (size_t i = 0; i < model.alternatives.size(); ++i) codes += " " + std::to_string(i + 1);
  const std::string script = "QRV DATA=ref.peer;\n  NLOPTIONS GCONV=1E-30 ABSGCONV=1E-10;\n  MODEL chosen =" + effects +
                             " / TYPE=CL CHOICE=(code" + codes + ");\n  ID set;\n";
  Fit f = fit(scratch.dir(), script, scratch);
  ASSERT_EQ(f.run.exit_status, 0) << f.run.err;
  if (auto m = near_text(f.loglik, want.loglik, 1e-6); !m.empty()) ADD_FAILURE() << "log likelihood: " << m;
  for (size_t i = 0; i < model.terms.size(); ++i) {
    const std::string& term = model.terms[i].first;
    ASSERT_TRUE(want.terms.count(term)) << "the peer reports no term " << term;
    const auto [estimate, se] = want.terms.at(term);
    const std::string ours = term_column(i);
    if (auto m = near_text(f.estimate[ours], estimate, 1e-5); !m.empty()) ADD_FAILURE() << term << " estimate: " << m;
    if (auto m = near_text(f.stderr_[ours], se, 1e-4); !m.empty()) ADD_FAILURE() << term << " StdErr: " << m;
  }
}

std::string peer_case_name(const testing::TestParamInfo<PeerModel>& info) {
  std::string s;
  for (char c : info.param.name.substr(0, info.param.name.find(' ')))
    if (std::isalnum(static_cast<unsigned char>(c))) s += c;
  return s + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Cl, ClPeer, testing::ValuesIn(peer_models()), peer_case_name);

}  // namespace
