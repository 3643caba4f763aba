// The probit on the commuting-mode data against a peer package's fit (read
// from the peer-data folder at run time; skipped when absent): the log-
// likelihood at the peer's point mapped into our parameters, for 100 and
// 1000 draws, against make_peer.py's values (expected.json), and a fit from
// our default start, which must come back within one of the peer's
// standard errors of its estimates.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "mnp_peer.h"
#include "ref_support.h"

namespace {

const std::string kQrv = QRV_BINARY;
const std::string kPeerDir = MNP_PEER_DIR;

// make_peer.py's mapped point (15 digits) and the log-likelihoods there.
const RefJson& expected() {
  static const RefJson ref = [] {
    std::ifstream in(kPeerDir + "/expected.json");
    std::stringstream s;
    s << in.rdbuf();
    return RefJson::parse(s.str(), nullptr, false);
  }();
  return ref;
}

std::string script(const std::string& options) {
  return "QRV DATA=ref.mode;\n  ID id;\n  MODEL choice = asc_car asc_carpool asc_rail cost time / TYPE=MNP "
         "CHOICE=(mode 1 2 3 4) UNITVARIANCE=(1 4) " +
         options + ";\n";
}

std::optional<double> loglik(const RefRun& run) {
  auto lists = find_items(run.doc, "facts", "FitSummary");
  if (lists.empty()) return std::nullopt;
  for (const RefJson& f : (*lists[0])["facts"])
    if (f.value("label", "").rfind("Log Likelihood", 0) == 0 && f.value("label", "").find("(") == std::string::npos)
      return cell_number(f["value"]);
  return std::nullopt;
}

class MnpPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = mnp_peer::read_peer();
    if (peer_.estimate.size() != 10 || !mnp_peer::write_mode_csv(data_.dir()))
      GTEST_SKIP() << "peer data not found in " << mnp_peer::data_dir();
  }
  RefScratch data_;
  mnp_peer::Peer peer_;
};

TEST_F(MnpPeer, LoglikAtThePeersPoint) {
  const RefJson& ref = expected();
  ASSERT_FALSE(ref.is_discarded()) << "expected.json";
  const std::vector<double> point = mnp_peer::to_ours(peer_.estimate);
  // Three of its values, known to 7 places: cost, STD_2, RHO_21.
  EXPECT_NEAR(point[3], -0.6192342, 1e-7);
  EXPECT_NEAR(point[5], 3.1423970, 1e-7);
  EXPECT_NEAR(point[7], 0.9242632, 1e-7);
  // The test's own map agrees with the script's to its 15 digits.
  std::vector<double> mapped;
  for (const RefJson& v : ref["point"]) mapped.push_back(v.get<double>());
  ASSERT_EQ(mapped.size(), point.size());
  for (size_t i = 0; i < point.size(); ++i)
    EXPECT_EQ(near_text(point[i], mapped[i], 1e-13, 1e-3), "") << mnp_peer::names()[i];
  const auto back = mnp_peer::to_peer(point);
  for (const auto& [name, value] : peer_.estimate) EXPECT_NEAR(back.at(name), value, 1e-12) << name;
  for (const auto& [draws, want] : ref["loglik"].items()) {
    RefScratch scratch;
    const RefRun run = run_qrv(
        kQrv, data_.dir(), script("NSIMUL=" + draws + " MAXITER=0 INITIAL=(" + mnp_peer::numbers(mapped) + ")"), {},
        scratch);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(near_text(loglik(run), want.get<double>(), 1e-9), "") << draws;
  }
  EXPECT_EQ(ref["loglik"].size(), 2u);
}

// At 100 draws the simulated likelihood rises toward a singular Omega, so
// the optimum is not the peer's to more than its standard errors, and the
// fit may say it converged only where the gradient is small: otherwise it
// stops without progress or at the iteration limit, and says so.
TEST_F(MnpPeer, FitFromTheDefaultStart) {
  RefScratch scratch;
  const RefRun run = run_qrv(kQrv, data_.dir(), script("NSIMUL=100"), {}, scratch);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::optional<double> ll = loglik(run);
  ASSERT_TRUE(ll.has_value());
  EXPECT_NEAR(*ll, peer_.loglik, 1.0);
  auto tables = find_items(run.doc, "table", "ParameterEstimates");
  ASSERT_FALSE(tables.empty());
  const RefJson& t = *tables[0];
  const int est = column_index(t, "Estimate");
  std::vector<double> b;
  for (const RefJson& row : t["rows"]) b.push_back(cell_number(row[est]).value_or(NAN));
  ASSERT_EQ(b.size(), 10u);
  for (const auto& [name, value] : mnp_peer::to_peer(b))
    EXPECT_LE(std::fabs(value - peer_.estimate.at(name)), peer_.stderr_.at(name)) << name;
  auto status = find_items(run.doc, "table", "ConvergenceStatus");
  ASSERT_FALSE(status.empty());
  const RefJson& st = *status[0];
  const std::optional<double> code = cell_number(st["rows"][0][column_index(st, "Status")]);
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(*code == 0.0 || *code == 1.0 || *code == 2.0) << "status " << *code;
  std::optional<double> gradient;
  for (const RefJson* list : find_items(run.doc, "facts", "FitSummary"))
    for (const RefJson& f : (*list)["facts"])
      if (f.value("label", "").rfind("Maximum Absolute Projected Gradient", 0) == 0) gradient = cell_number(f["value"]);
  ASSERT_TRUE(gradient.has_value());
  if (*code == 0.0) {
    EXPECT_LT(*gradient, 1e-3) << "converged with a gradient of " << *gradient;
  }
}

}  // namespace
