// Helpers of the numerical-library tests: bit-level comparisons, the missing
// value test, the reference CSV tables and a counting floating-point handler.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "abi/plat_fp.h"

inline bool is_ordinary_missing(double v) { return std::bit_cast<uint64_t>(v) == 0xFFFFD10000000000ULL; }

// Distance in units of the last place between two finite doubles of one sign.
inline int64_t ulp_distance(double a, double b) {
  const int64_t ia = std::bit_cast<int64_t>(a);
  const int64_t ib = std::bit_cast<int64_t>(b);
  return ia > ib ? ia - ib : ib - ia;
}

inline double rel_err(double got, double want) {
  if (got == want) return 0.0;
  return std::fabs(got - want) / std::fabs(want);
}

// A table cell as a double; unlike std::stod it takes subnormals.
inline double to_double(const std::string& cell) { return std::strtod(cell.c_str(), nullptr); }

// Rows of a reference table (header line skipped); text columns are kept.
inline std::vector<std::vector<std::string>> read_fixture(const std::string& name) {
  std::ifstream in(std::string(QRV_NUM_FIXTURES) + "/" + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  if (!std::getline(in, line)) return rows;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Counts the exceptions raised while it is installed, per code.
class FpRaiseCounter {
 public:
  FpRaiseCounter() {
    counts_() = {};
    previous_ = plat_fp_set_handler(&record);
  }
  ~FpRaiseCounter() { plat_fp_set_handler(previous_); }
  int overflow() const { return counts_()[0]; }
  int divide() const { return counts_()[1]; }
  int invalid() const { return counts_()[2]; }
  int total() const { return counts_()[0] + counts_()[1] + counts_()[2] + counts_()[3]; }

 private:
  static std::array<int, 4>& counts_() {
    static std::array<int, 4> c{};
    return c;
  }
  static void record(uint32_t code) {
    auto& c = counts_();
    ++c[code == kPlatFpOverflow ? 0 : code == kPlatFpDivideByZero ? 1 : code == kPlatFpInvalid ? 2 : 3];
  }
  PlatFpHandler previous_;
};
