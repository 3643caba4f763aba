// The commuting-mode data and a peer package's probit estimates on it, read
// at run time from the peer-data folder (QRV_PEER_DATA in the environment,
// else the folder the build was configured with), and the map between the
// peer's parameters and ours. The peer differences the utilities against
// bus and reports U with U'U = Omega_bus / s (car, carpool, rail), s the car
// entry of Omega_bus, and coefficients beta / sqrt(s); our model is
// UNITVARIANCE=(1 4) over the codes car 1, carpool 2, bus 3, rail 4, so
// sigma_car = sigma_rail = 1 and rail has no correlations.
#pragma once
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mnp_peer {

inline std::string data_dir() {
  const char* env = std::getenv("QRV_PEER_DATA");
  return env != nullptr ? env : QRV_PEER_DATA_DIR;
}

// Our parameters in model order.
inline const std::vector<std::string>& names() {
  static const std::vector<std::string> n = {"asc_car", "asc_carpool", "asc_rail", "cost",  "time",
                                             "STD_2",   "STD_3",       "RHO_21",   "RHO_31", "RHO_32"};
  return n;
}

inline std::vector<std::string> csv_cells(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  bool quoted = false;
  for (char ch : line) {
    if (ch == '"') quoted = !quoted;
    else if (ch == ',' && !quoted) out.push_back(cell), cell.clear();
    else cell += ch;
  }
  out.push_back(cell);
  return out;
}

// Writes the data with codes and alternative dummies (base bus) as
// DIR/mode.csv; false when the peer file is absent.
inline bool write_mode_csv(const std::string& dir) {
  std::ifstream in(data_dir() + "/mode_long.csv");
  if (!in) return false;
  std::ofstream out(dir + "/mode.csv");
  out << "id,mode,choice,asc_car,asc_carpool,asc_rail,cost,time\n";
  const std::map<std::string, int> codes = {{"car", 1}, {"carpool", 2}, {"bus", 3}, {"rail", 4}};
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const std::vector<std::string> c = csv_cells(line);
    if (c.size() < 5) continue;
    const int code = codes.at(c[1]);
    out << c[0] << ',' << code << ',' << c[2] << ',' << (code == 1) << ',' << (code == 2) << ',' << (code == 4) << ','
        << c[3] << ',' << c[4] << '\n';
  }
  return true;
}

struct Peer {
  std::map<std::string, double> estimate, stderr_;
  double loglik = NAN;
};

// The peer's R = 100 probit fit; empty when absent.
inline Peer read_peer() {
  Peer p;
  // The estimates file is the folder's one named *_reference_estimates.csv.
  std::string path;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir(), ec)) {
    const std::string name = entry.path().filename().string();
    const std::string tail = "_reference_estimates.csv";
    if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
      path = entry.path().string();
  }
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> c = csv_cells(line);
    if (c.size() < 5 || c[0].rfind("Mode MNP", 0) != 0) continue;
    p.estimate[c[1]] = std::stod(c[2]);
    p.stderr_[c[1]] = std::stod(c[3]);
    p.loglik = std::stod(c[4]);
  }
  return p;
}

// The peer's point as our parameters.
inline std::vector<double> to_ours(const std::map<std::string, double>& e) {
  const double u01 = e.at("car.carpool"), u02 = e.at("car.rail"), u11 = e.at("carpool.carpool"),
               u12 = e.at("carpool.rail"), u22 = e.at("rail.rail");
  // V = U'U over car (c), carpool (p), rail (r).
  const double vcp = u01, vcr = u02, vpp = u01 * u01 + u11 * u11, vpr = u01 * u02 + u11 * u12,
               vrr = u02 * u02 + u12 * u12 + u22 * u22;
  const double s = 2.0 / (1.0 + vrr - 2.0 * vcr);
  const double a = s * vrr - 1.0;  // sigma_bus^2
  const double sb = std::sqrt(a);
  const double rcb = (a - s * vcr) / sb;
  const double t = (a - s * vpr) / sb;  // rho_pb sigma_p
  const double sp = std::sqrt(s * vpp + 2.0 * t * sb - a);
  const double rpb = t / sp;
  const double rcp = (s * vcp + rcb * sb + t * sb - a) / sp;
  const double k = std::sqrt(s);
  return {e.at("(Intercept):car") * k, e.at("(Intercept):carpool") * k, e.at("(Intercept):rail") * k,
          e.at("cost") * k, e.at("time") * k, sp, sb, rcp, rcb, rpb};
}

// Our parameters in the peer's terms.
inline std::map<std::string, double> to_peer(const std::vector<double>& b) {
  const double sp = b[5], sb = b[6], rcp = b[7], rcb = b[8], rpb = b[9];
  // Sigma over car 0, carpool 1, bus 2, rail 3.
  const double sd[4] = {1.0, sp, sb, 1.0};
  double rho[4][4] = {{1, rcp, rcb, 0}, {rcp, 1, rpb, 0}, {rcb, rpb, 1, 0}, {0, 0, 0, 1}};
  auto S = [&](int i, int j) { return rho[i][j] * sd[i] * sd[j]; };
  const int idx[3] = {0, 1, 3};
  double om[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) om[i][j] = S(idx[i], idx[j]) - S(idx[i], 2) - S(idx[j], 2) + S(2, 2);
  const double s = om[0][0];
  double v[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) v[i][j] = om[i][j] / s;
  // U upper with U'U = V: U = L' for the lower factor L of V.
  const double l00 = std::sqrt(v[0][0]), l10 = v[1][0] / l00, l20 = v[2][0] / l00;
  const double l11 = std::sqrt(v[1][1] - l10 * l10), l21 = (v[2][1] - l20 * l10) / l11;
  const double l22 = std::sqrt(v[2][2] - l20 * l20 - l21 * l21);
  const double k = 1.0 / std::sqrt(s);
  return {{"(Intercept):car", b[0] * k}, {"(Intercept):carpool", b[1] * k}, {"(Intercept):rail", b[2] * k},
          {"cost", b[3] * k},            {"time", b[4] * k},                {"car.carpool", l10},
          {"car.rail", l20},             {"carpool.carpool", l11},          {"carpool.rail", l21},
          {"rail.rail", l22}};
}

inline std::string numbers(const std::vector<double>& v) {
  std::ostringstream s;
  s.precision(17);
  for (size_t i = 0; i < v.size(); ++i) s << (i ? " " : "") << v[i];
  return s.str();
}

}  // namespace mnp_peer
