// The mixed logit on the peer's Electricity data against the peer's
// cross-section estimates (mlogit_reference_estimates.csv, read at run time;
// skipped when the peer data are absent). The peer draws its own Halton
// numbers, so a fit of ours is held to one peer standard error per
// estimate, not to digits; a scale is compared by its size, since a
// normal's sign is not identified. Our sd.* is <name>_S, the mean <name>_M.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../cl_reference/ref_support.h"
#include "peer_estimates.h"

namespace {

const std::string kQrv = QRV_BINARY;
const std::string kPeerDir = QRV_PEER_DATA;
const std::string kWorkDir = PEER_WORK_DIR;
const char* kPeerCl = "Electricity CL";
const char* kPeerMxl = "Electricity MXL cross-section (panel=FALSE): all 6 normal, R=100 Halton";
const std::vector<std::string> kVars = {"pf", "cl", "loc", "wk", "tod", "seas"};

PeerRows read_peer(const std::string& model) {
  return read_peer_rows(kPeerDir + "/mlogit_reference_estimates.csv", model);
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Fits run to a small gradient, for comparisons to the peer's digits.
constexpr const char* kTightFit = "NLOPTIONS GCONV=1E-30 ABSGCONV=1E-6;\n  ";

class PeerMxl : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = kPeerDir + "/electricity_long.csv";
    if (!std::filesystem::exists(data_)) GTEST_SKIP() << "peer data absent: " << data_;
    cl_ = read_peer(kPeerCl);
    mxl_ = read_peer(kPeerMxl);
    ASSERT_EQ(cl_.terms.size(), kVars.size()) << "the peer's estimates lack rows of " << kPeerCl;
    ASSERT_EQ(mxl_.terms.size(), 2 * kVars.size()) << "the peer's estimates lack rows of " << kPeerMxl;
    std::filesystem::create_directories(kWorkDir);
  }
  RefRun run(const std::string& before, const std::string& options) {
    const std::string script = "QRV DATA='" + data_ + "';\n  ID chid;\n  " + before +
                               "MODEL choice = pf cl loc wk tod seas / TYPE=MXL CHOICE=(alt) "
                               "MIXED=(NORMALPARM=(pf cl loc wk tod seas)) " +
                               options + ";\n";
    RefRun r = run_qrv(kQrv, kWorkDir, script, {}, scratch_);
    EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << script;
    return r;
  }
  static std::optional<double> fact(const RefRun& r, const std::string& label) {
    for (const RefJson* list : find_items(r.doc, "facts", "FitSummary"))
      for (const RefJson& f : (*list)["facts"])
        if (trimmed(f.value("label", "")) == label) return cell_number(f["value"]);
    return std::nullopt;
  }
  // A column of ParameterEstimates by parameter name.
  static std::map<std::string, double> column(const RefRun& r, const std::string& name) {
    std::map<std::string, double> out;
    auto tables = find_items(r.doc, "table", "ParameterEstimates");
    if (tables.empty()) return out;
    const RefJson& t = *tables[0];
    const int p = column_index(t, "Parameter"), e = column_index(t, name);
    if (p < 0 || e < 0) return out;
    for (const RefJson& row : t["rows"]) {
      auto v = cell_number(row[static_cast<size_t>(e)]);
      if (row[static_cast<size_t>(p)].is_string() && v) out[trimmed(row[static_cast<size_t>(p)].get<std::string>())] = *v;
    }
    return out;
  }
  // Every estimate within one of the peer's standard errors (scales by
  // size), and the log-likelihood within 3 of the peer's.
  void within_one_peer_se(const RefRun& r) {
    std::map<std::string, double> ours = column(r, "Estimate");
    ASSERT_FALSE(ours.empty());
    for (const std::string& v : kVars) {
      for (const bool scale : {false, true}) {
        const std::string name = v + (scale ? "_S" : "_M");
        const PeerTerm& peer = mxl_.terms[scale ? "sd." + v : v];
        ASSERT_TRUE(ours.count(name)) << name;
        const double got = scale ? std::fabs(ours[name]) : ours[name];
        const double want = scale ? std::fabs(peer.estimate) : peer.estimate;
        EXPECT_LE(std::fabs(got - want), peer.stderr_) << name << ": ours " << got << ", the peer's " << want;
      }
    }
    const auto ll = fact(r, "Log Likelihood");
    ASSERT_TRUE(ll.has_value());
    EXPECT_NEAR(*ll, mxl_.loglik, 3.0);
  }

  // The optimum a fit ended at, as a user would check it: the fit run on
  // from its own estimates to a gradient of 1e-6 moves the log-likelihood
  // by at most LL_TOL and no estimate by more than SE_SHARE of its
  // standard error.
  void at_its_optimum(const RefRun& r, const std::string& draws, double ll_tol, double se_share) {
    const std::map<std::string, double> ours = column(r, "Estimate");
    ASSERT_EQ(ours.size(), 2 * kVars.size());
    std::string initial = "INITIAL=(";
    char text[40];
    for (const std::string& v : kVars)
      for (const char* part : {"_M", "_S"}) {
        std::snprintf(text, sizeof text, "%.17g ", ours.at(v + part));
        initial += text;
      }
    const RefRun tight = run(kTightFit, draws + " " + initial + ")");
    const auto ll = fact(r, "Log Likelihood"), optimum = fact(tight, "Log Likelihood");
    ASSERT_TRUE(ll.has_value() && optimum.has_value());
    EXPECT_NEAR(*ll, *optimum, ll_tol);
    const std::map<std::string, double> best = column(tight, "Estimate"), se = column(tight, "StdErr");
    for (const auto& [name, value] : ours) {
      ASSERT_TRUE(best.count(name) && se.count(name)) << name;
      EXPECT_LE(std::fabs(value - best.at(name)), se_share * se.at(name)) << name;
    }
  }

  std::string data_;
  PeerRows cl_, mxl_;
  RefScratch scratch_;
};


// The peer's own start: its conditional-logit estimates, every scale 0.1.
std::string peers_start(PeerRows& cl) {
  std::string initial = "INITIAL=(";
  char text[40];
  for (const std::string& v : kVars) {
    std::snprintf(text, sizeof text, "%.17g 0.1 ", cl.terms[v].estimate);
    initial += text;
  }
  return initial + ")";
}

TEST_F(PeerMxl, FitFromThePeersStart) { within_one_peer_se(run(kTightFit, peers_start(cl_))); }

// The same start at the default criteria, as a user runs it.
TEST_F(PeerMxl, DefaultFitFromThePeersStart) {
  const RefRun r = run("", peers_start(cl_));
  within_one_peer_se(r);
  at_its_optimum(r, "", 1e-3, 0.05);
}

TEST_F(PeerMxl, TightFitFromTheDefaultStart) { within_one_peer_se(run(kTightFit, "")); }

// The defaults: every scale starts at 1e-6, where its gradient is zero by
// symmetry, and the fit leaves that saddle by the curvature of the end
// point's check.
TEST_F(PeerMxl, FitFromTheDefaultStart) {
  const RefRun r = run("", "");
  within_one_peer_se(r);
  at_its_optimum(r, "", 1e-3, 0.05);
}

// Five hundred draws from the default start. The simulated likelihood has
// optima of its own for several sign patterns of the scales; the fit must
// end at one (the default criteria stopped it at the saddle, at -4951.68),
// no worse than the optimum reached from the hundred-draw estimates.
TEST_F(PeerMxl, DefaultFitWithFiveHundredDraws) {
  const RefRun r = run("", "NSIMUL=500");
  at_its_optimum(r, "NSIMUL=500", 0.05, 0.05);
  const auto ll = fact(r, "Log Likelihood");
  ASSERT_TRUE(ll.has_value());
  EXPECT_GE(*ll, -4939.9972 - 0.05);
}

// Our draws at the peer's estimates, a thousand per choice set: the exact
// simulated log-likelihood of our own draws, without iterating.
TEST_F(PeerMxl, ExactValueWithAThousandDraws) {
  std::string initial = "INITIAL=(";
  char text[64];
  for (const std::string& v : kVars) {
    std::snprintf(text, sizeof text, "%.17g %.17g ", mxl_.terms[v].estimate, mxl_.terms["sd." + v].estimate);
    initial += text;
  }
  const RefRun r = run("", initial + ") NSIMUL=1000 MAXITER=0");
  const auto ll = fact(r, "Log Likelihood");
  ASSERT_TRUE(ll.has_value());
  EXPECT_EQ(near_text(ll, -4940.589598895854, 1e-9), "");
}

}  // namespace
