// The peer's ModeCanada trips (car, train, air) as a numeric long-layout
// member for qrv: the alternative as 1 car, 2 train, 3 air, the alternative
// constants of train and air, and urban and income for train and air each
// (car is the base), as the peer's HEV model uses them.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The columns written, the regressors in the peer's term order.
inline const char* kModeCanadaHeader =
    "case,alt,choice,asc_train,asc_air,freq,cost,ivt,ovt,urban_train,urban_air,income_train,income_air";
inline const char* kModeCanadaModel =
    "MODEL choice = asc_train asc_air freq cost ivt ovt urban_train urban_air income_train income_air"
    " / TYPE=HEV CHOICE=(alt)";

// Reads SOURCE (case, alt, choice, dist, cost, ivt, ovt, freq, income,
// urban; alt quoted) and writes TARGET; false with *error on any surprise.
// The tests of one binary run in parallel processes that each write TARGET:
// it is written beside itself and renamed, so no reader sees half a file.
inline bool write_modecanada(const std::string& source, const std::string& target, std::string* error) {
  std::ifstream in(source);
  if (!in) {
    *error = source + ": cannot be read";
    return false;
  }
  std::string line;
  std::getline(in, line);
  if (line != "\"case\",\"alt\",\"choice\",\"dist\",\"cost\",\"ivt\",\"ovt\",\"freq\",\"income\",\"urban\"") {
    *error = source + ": unexpected header " + line;
    return false;
  }
  const std::string part = target + ".part" + std::to_string(::getpid());
  std::ofstream out(part);
  out << kModeCanadaHeader << "\n";
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream cells(line);
    std::string c;
    while (std::getline(cells, c, ',')) f.push_back(c);
    if (f.size() != 10) {
      *error = source + ": a row without ten cells: " + line;
      return false;
    }
    const std::string alt = f[1] == "\"car\"" ? "1" : f[1] == "\"train\"" ? "2" : f[1] == "\"air\"" ? "3" : "";
    if (alt.empty()) {
      *error = source + ": unknown alternative " + f[1];
      return false;
    }
    const bool train = alt == "2", air = alt == "3";
    const std::string& income = f[8];
    const std::string& urban = f[9];
    out << f[0] << "," << alt << "," << f[2] << "," << (train ? 1 : 0) << "," << (air ? 1 : 0) << "," << f[7] << ","
        << f[4] << "," << f[5] << "," << f[6] << "," << (train ? urban : "0") << "," << (air ? urban : "0") << ","
        << (train ? income : "0") << "," << (air ? income : "0") << "\n";
  }
  out.close();
  if (!out || std::rename(part.c_str(), target.c_str()) != 0) {
    *error = target + ": cannot be written";
    std::remove(part.c_str());
    return false;
  }
  return true;
}
