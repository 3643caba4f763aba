// A message's figure rounded to significant digits reads, in the host's
// shortest form, with those digits and no more.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "host/rt_figure.h"

namespace {

std::string shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

TEST(RtFigure, ReadsWithItsSignificantDigits) {
  struct Case {
    double v;
    int32_t digits;
    const char* text;
  };
  const Case cases[] = {
      {1.0300439511740283e-08, 6, "1.03004e-08"},  // a small eigenvalue
      {0.98924312345, 6, "0.989243"},
      {-75.318345678, 6, "-75.3183"},
      {709.92837461, 6, "709.928"},
      {123456789.0, 6, "123457000"},
      {9.9999996, 6, "10"},  // the carry reaches a new digit
      {1.23456789e-300, 3, "1.23e-300"},
      {-2.5e15, 2, "-2.5e+15"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortest(rt_figure(c.v, c.digits)), c.text) << c.v;
}

TEST(RtFigure, LeavesZeroInfinityAndNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(rt_figure(0.0, 6), 0.0);
  EXPECT_EQ(rt_figure(inf, 6), inf);
  EXPECT_EQ(rt_figure(-inf, 6), -inf);
  EXPECT_TRUE(std::isnan(rt_figure(std::nan(""), 6)));
}

// Too small for the power of ten that would round it: shown as it is,
// never as NaN.
TEST(RtFigure, LeavesFiguresTooSmallToScale) {
  for (double v : {1e-305, -3.7e-310, std::numeric_limits<double>::denorm_min()})
    EXPECT_EQ(rt_figure(v, 6), v) << v;
}

}  // namespace
