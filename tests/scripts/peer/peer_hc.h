// The peer's heating/cooling data as the nested-logit fits read it: the
// alternatives coded 1, 2, ... in the order of their names, the cooling
// costs (icca, occa) zero outside the cooling systems, income on the room
// systems and on the cooling systems, and a cooling constant.
#pragma once
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The CSV text from ROWS, hc_long.csv's cells unquoted (id, alt, depvar,
// ich, och, icca, occa, income), its header first; empty when a row has
// fewer cells.
inline std::string hc_csv_text(const std::vector<std::vector<std::string>>& rows) {
  constexpr size_t kCells = 8;
  std::map<std::string, int> codes;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].size() < kCells) return "";
    codes[rows[i][1]] = 0;
  }
  int next = 0;
  for (auto& [name, code] : codes) code = ++next;
  const std::set<std::string> cooling = {"gcc", "ecc", "erc", "hpc"}, room = {"erc", "er"};
  std::ostringstream out;
  out << "id,alt,depvar,ich,och,icca,occa,inc_room,inc_cooling,int_cooling\n";
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const bool c = cooling.count(r[1]) > 0;
    out << r[0] << "," << codes.at(r[1]) << "," << r[2] << "," << r[3] << "," << r[4] << "," << (c ? r[5] : "0") << ","
        << (c ? r[6] : "0") << "," << (room.count(r[1]) ? r[7] : "0") << "," << (c ? r[7] : "0") << "," << (c ? 1 : 0)
        << "\n";
  }
  return out.str();
}
