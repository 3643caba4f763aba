// The peer's ModeCanada trips (car, train, air) as a numeric long-layout
// member for qrv: the alternative as 1 car, 2 train, 3 air, the alternative
// constants of train and air, and urban and income for train and air each
// (car is the base), as the peer's HEV model uses them.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "derived_file.h"

// The columns written, the regressors in the peer's term order.
inline const char* kModeCanadaHeader =
    "case,alt,choice,asc_train,asc_air,freq,cost,ivt,ovt,urban_train,urban_air,income_train,income_air";
inline const char* kModeCanadaModel =
    "MODEL choice = asc_train asc_air freq cost ivt ovt urban_train urban_air income_train income_air"
    " / TYPE=HEV CHOICE=(alt)";

// Reads SOURCE (case, alt, choice, dist, cost, ivt, ovt, freq, income,
// urban; alt quoted) and writes TARGET; false with *error on any surprise.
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
  std::ostringstream out;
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
  if (!replace_file(target, out.str())) {
    *error = target + ": cannot be written";
    return false;
  }
  return true;
}
