// The heteroscedastic extreme value model on the peer's ModeCanada trips
// against the peer's estimates (mlogit_reference_estimates.csv, read at run
// time; skipped when the peer data are absent). The peer's sp.<alt> is the
// Gumbel scale theta_j, ours s_j = 1 / theta_j, so its standard errors
// transform as se(theta_j) / theta_j^2; the coefficients are the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../cl_reference/ref_support.h"
#include "peer_estimates.h"
#include "peer_modecanada.h"

namespace {

const std::string kQrv = QRV_BINARY;
const std::string kPeerDir = QRV_PEER_DATA;
const std::string kWorkDir = PEER_WORK_DIR;
const std::string kSourceDir = QRV_SOURCE_DIR;
const char* kPeerModel = "ModeCanada HEV (car,train,air)";

const std::vector<std::string> kTerms = {"(Intercept):train", "(Intercept):air", "freq", "cost", "ivt", "ovt",
                                         "urban:train", "urban:air", "income:train", "income:air", "sp.train",
                                         "sp.air"};
const std::vector<std::string> kParams = {"asc_train", "asc_air", "freq", "cost", "ivt", "ovt",
                                          "urban_train", "urban_air", "income_train", "income_air", "SCALE2",
                                          "SCALE3"};

struct Peer {
  std::vector<double> estimate, stderr_;  // in our parametrisation
  double loglik = NAN;
};

// The peer's row of the HEV model, transformed to our scales.
bool read_peer(Peer* p, std::string* error) {
  const PeerRows rows = read_peer_rows(kPeerDir + "/mlogit_reference_estimates.csv", kPeerModel);
  p->loglik = rows.loglik;
  for (const std::string& t : kTerms) {
    auto it = rows.terms.find(t);
    if (it == rows.terms.end()) {
      *error = "the peer's estimates lack " + t;
      return false;
    }
    double e = it->second.estimate, s = it->second.stderr_;
    if (t.rfind("sp.", 0) == 0) {
      s = s / (e * e);
      e = 1.0 / e;
    }
    p->estimate.push_back(e);
    p->stderr_.push_back(s);
  }
  return true;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string message_text(int num) {
  std::ifstream in(kSourceDir + "/hostsys/msg/catalogues/688.cat");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string number, name, severity, signature, text;
    if (!(f >> number >> name >> severity >> signature) || number != std::to_string(num)) continue;
    std::getline(f, text);
    return trimmed(text);
  }
  return "";
}

class PeerHev : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string source = kPeerDir + "/modecanada_long.csv";
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "peer data absent: " << source;
    std::string error;
    ASSERT_TRUE(read_peer(&peer_, &error)) << error;
    std::filesystem::create_directories(kWorkDir);
    ASSERT_TRUE(write_modecanada(source, kWorkDir + "/modecanada.csv", &error)) << error;
  }
  RefRun run(const std::string& before, const std::string& options) {
    script_ = "QRV DATA=ref.modecanada;\n  ID case;\n  " + before + kModeCanadaModel + (options.empty() ? "" : " ") +
              options + ";\n";
    RefRun r = run_qrv(kQrv, kWorkDir, script_, {}, scratch_);
    EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << script_;
    return r;
  }
  std::string at_peer_point() const {
    std::string s = "INITIAL=(";
    char text[40];
    for (double v : peer_.estimate) {
      std::snprintf(text, sizeof text, "%.17g ", v);
      s += text;
    }
    return s + ")";
  }
  static std::optional<double> loglik(const RefRun& r) {
    auto lists = find_items(r.doc, "facts", "FitSummary");
    if (lists.empty()) return std::nullopt;
    for (const RefJson& f : (*lists[0])["facts"])
      if (trimmed(f.value("label", "")) == message_text(152)) return cell_number(f["value"]);
    return std::nullopt;
  }
  // Estimate and StdErr of parameter i of kParams in ParameterEstimates;
  // false when the table or the row is missing.
  static bool estimate_of(const RefRun& r, size_t i, std::optional<double>& estimate, std::optional<double>& se) {
    auto tables = find_items(r.doc, "table", "ParameterEstimates");
    if (tables.empty()) return false;
    const RefJson& t = *tables[0];
    const int p = column_index(t, "Parameter"), e = column_index(t, "Estimate"), s = column_index(t, "StdErr");
    if (p < 0 || e < 0 || s < 0) return false;
    for (const RefJson& row : t["rows"]) {
      if (!row[static_cast<size_t>(p)].is_string() || trimmed(row[static_cast<size_t>(p)].get<std::string>()) != kParams[i])
        continue;
      estimate = cell_number(row[static_cast<size_t>(e)]);
      se = cell_number(row[static_cast<size_t>(s)]);
      return true;
    }
    return false;
  }
  // Estimates to REL_E, standard errors to REL_S (0: not compared).
  void estimates(const RefRun& r, double rel_e, double rel_s) {
    for (size_t i = 0; i < kParams.size(); ++i) {
      std::optional<double> e, s;
      ASSERT_TRUE(estimate_of(r, i, e, s)) << kParams[i];
      std::string m = near_text(e, peer_.estimate[i], rel_e);
      if (!m.empty()) ADD_FAILURE() << kParams[i] << " Estimate: " << m;
      if (rel_s > 0) {
        m = near_text(s, peer_.stderr_[i], rel_s);
        if (!m.empty()) ADD_FAILURE() << kParams[i] << " StdErr: " << m;
      }
    }
  }
  // Every estimate within SHARE of the peer's standard error of the peer's.
  void within_share_of_se(const RefRun& r, double share) {
    for (size_t i = 0; i < kParams.size(); ++i) {
      std::optional<double> e, s;
      ASSERT_TRUE(estimate_of(r, i, e, s)) << kParams[i];
      EXPECT_EQ(within_se_text(e, peer_.estimate[i], peer_.stderr_[i], share), "") << kParams[i];
    }
  }

  Peer peer_;
  RefScratch scratch_;
  std::string script_;
};

// Run to a gradient of 1e-9, the rule's MLE lies within 3e-5 of the peer's.
TEST_F(PeerHev, TightFitMatchesThePeer) {
  RefRun r = run("NLOPTIONS GCONV=1E-30 ABSGCONV=1E-9;\n  ", "");
  const auto ll = loglik(r);
  ASSERT_TRUE(ll.has_value());
  EXPECT_NEAR(*ll, peer_.loglik, 1e-3);
  estimates(r, 1e-3, 1e-3);
}

// What a user gets without NLOPTIONS: the quasi-Newton approximation meets
// GCONV early along the scales, and only the check of the end point on the
// true Hessian carries the fit on to the optimum.
TEST_F(PeerHev, DefaultFitMatchesThePeer) {
  RefRun r = run("", "");
  const auto ll = loglik(r);
  ASSERT_TRUE(ll.has_value());
  EXPECT_NEAR(*ll, peer_.loglik, 1e-3);
  within_share_of_se(r, 0.05);
}

// TECH=NEWRAP ahead of the model runs Newton-Raphson, and the summary says so.
TEST_F(PeerHev, SummaryNamesTheTechniqueThatRan) {
  RefRun r = run("NLOPTIONS TECH=NEWRAP;\n  ", "");
  auto lists = find_items(r.doc, "facts", "FitSummary");
  ASSERT_FALSE(lists.empty());
  std::string method;
  for (const RefJson& f : (*lists[0])["facts"])
    if (trimmed(f.value("label", "")) == message_text(155)) method = trimmed(f["value"].is_string() ? f["value"].get<std::string>() : f["value"].dump());
  EXPECT_EQ(method, message_text(362));
  const auto ll = loglik(r);
  ASSERT_TRUE(ll.has_value());
  EXPECT_NEAR(*ll, peer_.loglik, 1e-3);
}

// The rule does not integrate these data well: at its estimates its
// probabilities of a set's alternatives miss 1 by more than 1e-4 in almost
// every set (by 2 % at worst), and its log-likelihood is 1.4 above the
// adaptive integrator's at the same point. The fit warns once with that
// value; its results are the rule's.
TEST_F(PeerHev, RuleWarnsOfItsAccuracyAtItsEstimates) {
  RefRun r = run("", "");
  const std::vector<std::string> ids = log_ids(r.doc);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "688/6000"), 1) << r.err;
  EXPECT_NE(r.err.find("log-likelihood -1839.52"), std::string::npos) << r.err;
  const auto ll = loglik(r);
  ASSERT_TRUE(ll.has_value());
  EXPECT_NEAR(*ll, peer_.loglik, 1e-3);
}

TEST_F(PeerHev, AtThePeersPoint) {
  RefRun r = run("NLOPTIONS TECH=NONE;\n  ", at_peer_point());
  const auto ll = loglik(r);
  ASSERT_TRUE(ll.has_value());
  EXPECT_NEAR(*ll, -1838.1353104311, 1e-6);
  estimates(r, 1e-12, 1e-6);
  // The adaptive integral at the same point (the exact integral is about
  // -1839.4749; the rule's tolerance leaves this).
  RefRun h = run("NLOPTIONS TECH=NONE;\n  ", "HEV=(INTEGRATE=HARDY) " + at_peer_point());
  const auto llh = loglik(h);
  ASSERT_TRUE(llh.has_value());
  EXPECT_NEAR(*llh, -1839.525, 1e-3);
}

}  // namespace
