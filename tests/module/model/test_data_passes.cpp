// The two data passes on small hand-made data: counts and cross-products,
// the alternative set, the overflow guard, the row block, the choice-set
// checks and warnings, the start statistics and the clean-up after a
// failure.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <sstream>

#include "abi/missing.h"
#include "host/host_vectors.h"
#include "model/mdl_passes.h"
#include "pass_fixture.h"

namespace {

// A CSV with the header x1..xp, y, id, the CHOICE= columns c1..ck.
std::string csv(int32_t p, int32_t k, const std::vector<std::string>& rows) {
  std::ostringstream out;
  for (int32_t i = 1; i <= p; ++i) out << "x" << i << ",";
  out << "y,id";
  for (int32_t i = 1; i <= k; ++i) out << ",c" << i;
  out << "\n";
  for (const std::string& r : rows) out << r << "\n";
  return out.str();
}

// One single-row decision maker per CHOICE= code.
std::string one_row_per_code(const std::vector<std::string>& codes) {
  std::vector<std::string> rows;
  int32_t id = 0;
  for (const std::string& code : codes) rows.push_back("1,1," + std::to_string(++id) + "," + code);
  return csv(1, 1, rows);
}

bool is_missing_value(double v) { return std::isnan(v); }

void expect_near_rel(double got, double want, const char* what) {
  EXPECT_NEAR(got, want, 1e-12 * std::fabs(want)) << what;
}

using DataPasses = PassTest;

// x1, y, id, c: the third row lacks its CHOICE= value, the fifth its
// regressor.
const std::vector<std::string> kSixRows = {"1,1,1,1", "2,0,1,2", "3,0,2,.", "4,1,2,2", ".,0,3,1", "6,1,3,2"};

// The chosen-row rule read off the response itself agrees with the
// truncation it stands for at every edge: each side of -1, 0, 1 and 2, the
// signed zeros, the smallest numbers, the integers past 2^53, the
// infinities and the NaNs (the missing values among them).
TEST(ChosenRow, AgreesWithTruncationAtEveryEdge) {
  const double inf = HUGE_VAL;
  const double cases[] = {0.0, -0.0, 4.9e-324, -4.9e-324, 2.2250738585072014e-308, 0.5, -0.5,
                          std::nextafter(1.0, 0.0), 1.0, std::nextafter(1.0, 2.0), 1.5,
                          std::nextafter(2.0, 0.0), 2.0, 3.0, -std::nextafter(1.0, 0.0), -1.0,
                          -std::nextafter(1.0, 2.0), -2.0, 9007199254740993.0, 1e300, -1e300, inf, -inf,
                          std::nan(""), -std::nan(""), missing_value(), missing_with_code(kMissingCodeA + 1)};
  for (double y : cases) {
    const double t = std::trunc(y);
    EXPECT_EQ(mdl_row_chosen(y, false), t != 0.0) << y;
    EXPECT_EQ(mdl_row_chosen(y, true), t == 1.0) << y;
  }
  // A quiet NaN leaves the invalid flag as it found it, as truncation does.
  volatile double quiet = std::nan("");
  std::feclearexcept(FE_ALL_EXCEPT);
  const bool chosen = mdl_row_chosen(quiet, false), ranked = mdl_row_chosen(quiet, true);
  EXPECT_EQ(std::fetestexcept(FE_INVALID), 0);
  EXPECT_TRUE(chosen);
  EXPECT_FALSE(ranked);
}

TEST_F(DataPasses, CountsAndCrossProductsOverTheCompleteRows) {
  write_csv(csv(1, 1, kSixRows));
  PassResult r = run(PassModel{});
  EXPECT_EQ(r.first, 0) << log;
  EXPECT_EQ(r.second, 0) << log;
  EXPECT_EQ(r.rows_read, 6);
  EXPECT_EQ(r.rows_used, 4);
  EXPECT_EQ(r.rows_read_int, 6);
  EXPECT_EQ(r.rows_used_int, 4);
  // Packed (1, x, y) over rows 1, 2, 3, 4 and 6.
  EXPECT_EQ(r.pass_cp, (std::vector<double>{5, 16, 66, 3, 11, 3}));
  EXPECT_EQ(r.alternatives, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(r.choice_sets, 3);
  EXPECT_EQ(r.chosen_freq, (std::vector<double>{1, 2}));
}

TEST_F(DataPasses, NomissStopsAtTheFirstIncompleteRowAfterACompleteOne) {
  write_csv(csv(1, 1, kSixRows));
  PassModel m;
  m.nomiss = true;
  PassResult r = run(m);
  EXPECT_EQ(r.first, 0) << log;
  EXPECT_EQ(r.second, 0) << log;
  EXPECT_EQ(r.rows_read, 2);
  EXPECT_EQ(r.rows_used, 2);
  EXPECT_TRUE(logged("[688/5021]")) << log;
  EXPECT_TRUE(logged("observation 3 ")) << log;
  // The second pass reads the same two rows: one set, both rows in memory.
  EXPECT_EQ(r.choice_sets, 1);
  ASSERT_TRUE(r.rows_in_memory);
  EXPECT_EQ(r.row_block.size(), 2u * 5u);
  EXPECT_EQ(r.row_block[5 + 1], 2);
}

struct AltCase {
  const char* name;
  std::vector<std::string> codes;  // one row per code, each its own set
  std::vector<int32_t> declared;
  std::vector<int32_t> expect;     // empty: the first pass fails
  const char* message;             // expected message, or nullptr
};

TEST_F(DataPasses, AlternativeSetTable) {
  const AltCase cases[] = {
      {"unsorted", {"3", "1", "2"}, {}, {1, 2, 3}, nullptr},
      {"non-integer", {"1.7", "1.2", "3"}, {}, {1, 3}, nullptr},
      {"missing first", {".", ".A", "1", "2"}, {}, {1, 2}, nullptr},
      {"huge and infinite passed over", {"-1e300", "1", "2", "3e9"}, {}, {1, 2}, nullptr},
      {"declared differs", {"1", "2", "3", "4"}, {1, 2, 3}, {}, "[688/1205]"},
      {"declared agrees", {"3", "1", "2"}, {1, 2, 3}, {1, 2, 3}, nullptr},
      {"single code", {"5", "5", "5"}, {}, {}, "[688/1204]"},
      {"all missing", {".", ".", "."}, {}, {}, "[688/1204]"},
  };
  for (const AltCase& c : cases) {
    write_csv(one_row_per_code(c.codes));
    PassModel m;
    m.declared = c.declared;
    PassResult r = run(m, false);
    if (c.expect.empty()) {
      EXPECT_EQ(r.first, 108) << c.name << "\n" << log;
    } else {
      EXPECT_EQ(r.first, 0) << c.name << "\n" << log;
      EXPECT_EQ(r.alternatives, c.expect) << c.name;
    }
    if (c.message) {
      EXPECT_TRUE(logged(c.message)) << c.name << "\n" << log;
    }
  }
}

TEST_F(DataPasses, NoCompleteRowGivesMessage21) {
  write_csv(csv(1, 1, {".,1,1,1", ".,0,1,2"}));
  PassResult r = run(PassModel{}, false);
  EXPECT_EQ(r.first, 108);
  EXPECT_TRUE(logged("[688/21]")) << log;
  EXPECT_TRUE(is_missing_value(r.fit.sse));
}

TEST_F(DataPasses, SeveralChoiceVariablesGiveTheFirstOnesCodes) {
  // CHOICE=(c1 1 2, c2 5 6 7): the set comes from c1 alone.
  std::vector<std::string> rows;
  int32_t id = 0;
  for (int32_t s = 0; s < 3; ++s) {
    ++id;
    rows.push_back("1,1," + std::to_string(id) + ",1," + std::to_string(5 + s));
    rows.push_back("2,0," + std::to_string(id) + ",2," + std::to_string(7 - s));
  }
  write_csv(csv(1, 2, rows));
  PassModel m;
  m.k = 2;
  PassResult r = run(m);
  EXPECT_EQ(r.first, 0) << log;
  EXPECT_EQ(r.second, 0) << log;
  EXPECT_EQ(r.alternatives, (std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(logged("[688/5005]")) << log;
  EXPECT_EQ(r.chosen_freq, (std::vector<double>{3, 0}));
}

TEST_F(DataPasses, MoreThan30000AlternativesOnlyWhenRowsRemain) {
  std::vector<std::string> rows;
  for (int32_t i = 1; i <= 30001; ++i) rows.push_back("1,1," + std::to_string(i) + "," + std::to_string(i));
  write_csv(csv(1, 1, rows));
  PassResult r = run(PassModel{}, false);
  EXPECT_EQ(r.first, 0) << log.substr(0, 2000);
  EXPECT_EQ(r.alternatives.size(), 30001u);
  EXPECT_FALSE(logged("[688/1201]"));
  rows.push_back("1,1,30002,1");
  write_csv(csv(1, 1, rows));
  r = run(PassModel{}, false);
  EXPECT_EQ(r.first, 108);
  EXPECT_TRUE(logged("[688/1201]")) << log.substr(0, 2000);
}

struct UnitCase {
  int32_t type;
  std::vector<std::string> codes;
  std::vector<int32_t> list;
  std::vector<int32_t> expect;  // empty: failure
  const char* message;
};

TEST_F(DataPasses, UnitScaleAndUnitVarianceLists) {
  const UnitCase cases[] = {
      {MODEL_HEV, {"1", "2", "3"}, {2, 9, 3}, {2, 3}, nullptr},
      {MODEL_HEV, {"1", "2", "3"}, {2, 9}, {}, "[688/94]"},
      {MODEL_HEV, {"1", "2", "3"}, {3, 3, 2}, {3, 2}, nullptr},
      {MODEL_MNP, {"1", "4", "7"}, {}, {4, 7}, nullptr},
      {MODEL_MNP, {"1", "4", "7"}, {4, 9}, {}, "[688/5004]"},
      {MODEL_MNP, {"1", "4", "7"}, {7, 9, 1}, {7, 1}, nullptr},
      {MODEL_MNP, {"1", "4", "7"}, {4, 4}, {}, "[688/5004]"},
  };
  for (const UnitCase& c : cases) {
    write_csv(one_row_per_code(c.codes));
    PassModel m;
    m.type = c.type;
    if (c.type == MODEL_HEV) m.unit_scales = c.list;
    else m.unit_variances = c.list;
    PassResult r = run(m, false);
    if (c.expect.empty()) {
      EXPECT_EQ(r.first, 108) << log;
      EXPECT_TRUE(logged(c.message)) << log;
    } else {
      EXPECT_EQ(r.first, 0) << log;
      EXPECT_EQ(r.unit_list, c.expect);
    }
  }
}

TEST_F(DataPasses, OverflowGuardAlsoAfterTheLastRow) {
  for (int32_t big_row : {2, 3}) {
    std::vector<std::string> rows = {"1,1,1,1", "2,0,1,2", "3,1,2,1"};
    rows[big_row - 1] = "1e77,0,1,2";
    write_csv(csv(1, 1, rows));
    PassResult r = run(PassModel{});
    EXPECT_EQ(r.first, 108) << big_row;
    EXPECT_TRUE(logged("[688/92]")) << log;
    EXPECT_TRUE(is_missing_value(r.fit.sse));
    EXPECT_EQ(r.fit.error_df, 0);
    EXPECT_EQ(r.second, -1);
  }
}

TEST_F(DataPasses, RowsKeptInMemoryExactlyWhenHalfTheReportedMemoryHoldsThem) {
  // p = 6, one response, an ID and one CHOICE= variable: e = 10, so 1000
  // rows need 80008 bytes, 78 kilobytes.
  std::vector<std::string> rows;
  for (int32_t i = 0; i < 1000; ++i) {
    std::ostringstream r;
    for (int32_t c = 1; c <= 6; ++c) r << ((i * 7 + c * 3) % 11) * 0.5 + c << ",";
    r << (i % 2 == 0 ? 1 : 0) << "," << i / 2 + 1 << "," << i % 2 + 1;
    rows.push_back(r.str());
  }
  write_csv(csv(6, 1, rows));
  PassModel m;
  m.p = 6;
  hs.settings().mem_kb = 156;
  PassResult kept = run(m);
  hs.settings().mem_kb = 155;
  PassResult reread = run(m);
  EXPECT_EQ(kept.second, 0) << log;
  EXPECT_EQ(reread.second, 0) << log;
  EXPECT_TRUE(kept.rows_in_memory);
  EXPECT_FALSE(reread.rows_in_memory);
  EXPECT_EQ(kept.row_block.size(), 10000u);
  EXPECT_EQ(kept.row_block[10 * 999 + 7], 0);  // the last row's response
  EXPECT_EQ(kept.choice_sets, 500);
  EXPECT_EQ(kept.choice_sets, reread.choice_sets);
  EXPECT_EQ(kept.chosen_freq, reread.chosen_freq);
  EXPECT_EQ(kept.B, reread.B);
  EXPECT_EQ(kept.E, reread.E);
  EXPECT_EQ(kept.fit.sse, reread.fit.sse);
  EXPECT_EQ(kept.rank, 6);
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> rows;  // x, y, id, c
  PassModel model;
  const char* message;
};

PassModel with_rank() {
  PassModel m;
  m.rank = true;
  return m;
}
PassModel no_check(std::vector<int32_t> declared) {
  PassModel m;
  m.check_variables = false;
  m.declared = std::move(declared);
  return m;
}

TEST_F(DataPasses, ChoiceSetErrorTable) {
  const ErrorCase cases[] = {
      {"no chosen row", {"1,1,1,1", "2,0,1,2", "1,0,2,1", "2,0,2,2"}, {}, "[688/345]"},
      {"two chosen", {"1,1,1,1", "2,1,1,2"}, {}, "[688/346]"},
      {"shared ID, J+1 rows", {"1,1,1,1", "2,0,1,2", "1,0,1,1"}, {}, "[688/348]"},
      {"repeated alternative", {"1,1,1,1", "2,0,1,2", "1,0,1,1", "1,1,2,3", "2,0,2,2"}, {}, "[688/348]"},
      {"all single-row sets", {"1,1,1,1", "2,1,2,2"}, {}, "[688/351]"},
      {"rank below 1", {"1,0,1,1", "2,1,1,2", "3,2,1,3"}, with_rank(), "[688/347]"},
      // Only the rank 1 itself comes first: 1.5 truncates to 1 but ranks no row.
      {"ranks 1.5, 2, 3: no first", {"1,1.5,1,1", "2,2,1,2", "3,3,1,3"}, with_rank(), "[688/345]"},
      {"code outside the declared list", {"1,1,1,1", "2,0,1,3"}, no_check({1, 2}), "[688/5005]"},
      {"code without an int32 part", {"1,1,1,1", "2,0,1,3e9"}, no_check({1, 2}), "[688/5005]"},
      // A list of odd length with gaps: a code below it, between two of its codes and above it.
      {"code below a wide list", {"1,1,1,4", "2,0,1,1"}, no_check({2, 4, 6, 8, 10, 12, 14}),
       "[688/5005] The alternative 1 is not"},
      {"code in a gap of a wide list", {"1,1,1,12", "2,0,1,9"}, no_check({2, 4, 6, 8, 10, 12, 14}),
       "[688/5005] The alternative 9 is not"},
      {"code above a wide list", {"1,1,1,14", "2,0,1,15"}, no_check({2, 4, 6, 8, 10, 12, 14}),
       "[688/5005] The alternative 15 is not"},
  };
  for (const ErrorCase& c : cases) {
    write_csv(csv(1, 1, c.rows));
    PassResult r = run(c.model);
    EXPECT_EQ(r.first, 0) << c.name << "\n" << log;
    EXPECT_EQ(r.second, 108) << c.name << "\n" << log;
    EXPECT_TRUE(logged(c.message)) << c.name << "\n" << log;
    EXPECT_TRUE(r.row_buffer_null) << c.name;
    EXPECT_TRUE(r.design_rows_null) << c.name;
    EXPECT_FALSE(r.rows_in_memory) << c.name;
  }
}

// One set of 70 rows whose alternatives are 1..70 but for the last row's,
// which repeats `repeated` (0: none repeated): the repeat found among the
// first rows and among the late ones alike.
std::vector<std::string> wide_set(int32_t repeated) {
  std::vector<std::string> rows;
  for (int32_t a = 1; a <= 70; ++a) {
    const int32_t code = a == 70 && repeated > 0 ? repeated : a;
    rows.push_back(std::to_string(a) + "," + (a == 1 ? "1" : "0") + ",1," + std::to_string(code));
  }
  rows.push_back("1,1,2,1");
  rows.push_back("2,0,2,2");
  return rows;
}

TEST_F(DataPasses, RepeatedAlternativeOfAWideSet) {
  for (int32_t repeated : {0, 3, 66}) {
    write_csv(csv(1, 1, wide_set(repeated)));
    PassResult r = run(PassModel{});
    EXPECT_EQ(r.second, repeated > 0 ? 108 : 0) << repeated << "\n" << log;
    EXPECT_EQ(logged("[688/348]"), repeated > 0) << repeated << "\n" << log;
  }
}

TEST_F(DataPasses, NchoiceCountsEveryRowRead) {
  // NCHOICE=3: rows numbered 1, 2, 3, 1, 2, 3; the second decision maker's
  // middle row lacks its regressor, so its set has two rows.
  const std::string data = "x1,y,id\n1,1,1\n2,0,1\n3,0,1\n1,0,2\n.,1,2\n3,1,2\n";
  write_csv(data);
  PassModel m;
  m.k = 0;
  m.nchoice = 3;
  m.check_variables = false;
  PassResult r = run(m);
  EXPECT_EQ(r.second, 108) << log;
  EXPECT_TRUE(logged("[688/349]")) << log;
  write_csv("x1,y,id\n1,1,1\n2,0,1\n3,0,1\n1,0,2\n2,0,2\n3,1,2\n");
  r = run(m);
  EXPECT_EQ(r.second, 0) << log;
  EXPECT_EQ(r.chosen_freq, (std::vector<double>{1, 0, 1}));
}

TEST_F(DataPasses, ConstantRegressorWarning) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    bool warns;
  };
  const Case cases[] = {
      {"constant in every set", {"5,1,1,1", "5,0,1,2", "7,0,2,1", "7,1,2,2"}, true},
      {"varies in one set", {"5,1,1,1", "5,0,1,2", "7,0,2,1", "8,1,2,2"}, false},
      {"single set that varies", {"5,1,1,1", "6,0,1,2"}, false},
      {"single set, constant", {"5,1,1,1", "5,0,1,2"}, true},
  };
  for (const Case& c : cases) {
    write_csv(csv(1, 1, c.rows));
    PassResult r = run(PassModel{});
    EXPECT_EQ(r.second, 0) << c.name << "\n" << log;
    EXPECT_EQ(logged("[688/378]"), c.warns) << c.name << "\n" << log;
  }
}

TEST_F(DataPasses, InfnormZeroColumnRankCountAndMissingIdRow) {
  // INFNORM: x2 is 0 everywhere.
  write_csv("x1,x2,y,id,c1\n1,0,1,1,1\n-3,0,0,1,2\n2,0,0,2,1\n1,0,1,2,2\n");
  PassModel m;
  m.p = 2;
  m.infnorm = true;
  PassResult r = run(m);
  EXPECT_EQ(r.second, 0) << log;
  EXPECT_TRUE(logged("[688/74]")) << log;
  EXPECT_EQ(r.scale_factors, (std::vector<double>{3, 1}));
  EXPECT_EQ(r.scale_flags, (std::vector<int32_t>{0, 1}));

  // RANK 2, 1, 3: the row with 1 (alternative 2) is counted.
  write_csv(csv(1, 1, {"1,2,1,1", "2,1,1,2", "3,3,1,3", "1,1,2,1", "2,2,2,2", "3,3,2,3"}));
  r = run(with_rank());
  EXPECT_EQ(r.second, 0) << log;
  EXPECT_EQ(r.chosen_freq, (std::vector<double>{1, 1, 0}));

  // A row with a missing ID inside a set is passed over without closing it.
  write_csv(csv(1, 1, {"1,0,1,1", "2,0,.,2", "3,1,1,2", "1,1,2,1", "2,0,2,2"}));
  r = run(PassModel{});
  EXPECT_EQ(r.second, 0) << log;
  EXPECT_EQ(r.choice_sets, 2);
  EXPECT_EQ(r.chosen_freq, (std::vector<double>{1, 1}));
}

TEST_F(DataPasses, StartStatisticsOfTwoSetsOfTwoRows) {
  write_csv(csv(1, 1, {"1,1,1,1", "2,0,1,2", "3,0,2,1", "4,1,2,2"}));
  PassResult r = run(PassModel{});
  ASSERT_EQ(r.second, 0) << log;
  expect_near_rel(r.B[1], 1.0 / 6, "B[1]");
  EXPECT_EQ(r.B[0], 0);
  expect_near_rel(r.fit.sse, 7.0 / 6, "sse");
  expect_near_rel(r.fit.mse, 7.0 / 6, "mse");
  expect_near_rel(r.E[1], 0.19720265943665388, "E[1]");
  expect_near_rel(r.fit.r_square, 5.0 / 12, "r_square");
  expect_near_rel(r.fit.adj_r_square, 5.0 / 12, "adj_r_square");
  expect_near_rel(r.loglik, -2.2988805656766584, "loglik");
  expect_near_rel(r.fit.aic, 6.597761131353317, "aic");
  expect_near_rel(r.fit.sbc, 5.290908311913262, "sbc");
  EXPECT_EQ(r.rank, 1);
  EXPECT_EQ(r.free_params, 1);
  EXPECT_EQ(r.fit.error_df, 1);
}

TEST_F(DataPasses, StartStatisticsOfDegenerateDesigns) {
  // x2 = 2·x1: one regressor carries the fit.
  write_csv("x1,x2,y,id,c1\n1,2,1,1,1\n2,4,0,1,2\n3,6,0,2,1\n4,8,1,2,2\n");
  PassModel m;
  m.p = 2;
  PassResult r = run(m);
  ASSERT_EQ(r.second, 0) << log;
  EXPECT_EQ(r.rank, 1);
  EXPECT_EQ(r.free_params, 1);
  EXPECT_EQ(r.B[2], 0);

  // y = x exactly: no residual.
  write_csv(csv(1, 1, {"1,1,1,1", "0,0,1,2", "0,0,2,1", "1,1,2,2"}));
  r = run(PassModel{});
  ASSERT_EQ(r.second, 0) << log;
  EXPECT_EQ(r.fit.sse, 0);
  EXPECT_EQ(r.fit.r_square, 1);
  EXPECT_EQ(r.fit.adj_r_square, 1);
  EXPECT_TRUE(is_missing_value(r.fit.aic));
  EXPECT_TRUE(is_missing_value(r.fit.sbc));
  EXPECT_TRUE(is_missing_value(r.loglik));

  // Mixed logit: the statistics without the design rank.
  write_csv(csv(1, 1, {"1,1,1,1", "2,0,1,2", "3,0,2,1", "4,1,2,2"}));
  m = PassModel{};
  m.type = MODEL_MXL;
  r = run(m);
  ASSERT_EQ(r.second, 0) << log;
  EXPECT_EQ(r.rank, 0);
  EXPECT_EQ(r.free_params, 1);
  expect_near_rel(r.fit.sse, 7.0 / 6, "sse");
}

TEST_F(DataPasses, RepeatedModelsHoldOnePassFileAtATime) {
  write_csv(csv(1, 1, {"1,1,1,1", "2,0,1,2", "3,0,2,1", "4,1,2,2"}));
  // The declared list is checked again by every run, against the declared
  // values, not the set the run before put in the model specification.
  PassModel m;
  m.declared = {1, 2};
  PassResult r = run(m, true, 10);
  EXPECT_EQ(r.second, 0) << log;
  EXPECT_EQ(r.alternatives, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(r.max_open_files, 1);
}

TEST_F(DataPasses, HostFailuresOfThePassFileAndTheSort) {
  struct Case {
    const char* entry;
    int32_t first;
  };
  write_csv(csv(1, 1, {"1,1,1,1", "2,0,1,2", "3,0,2,1", "4,1,2,2"}));
  for (Case c : {Case{"host_utility_open", 1020}, Case{"host_file_write", 1020}, Case{"host_sort_run", 1020},
                 Case{"host_file_read", 108}}) {
    hs.settings().fails = {{c.entry, 1}};
    PassResult r = run(PassModel{}, false);
    hs.settings().fails.clear();
    EXPECT_EQ(r.first, c.first) << c.entry << "\n" << log;
    EXPECT_LE(r.max_open_files, 1) << c.entry;
  }
}

TEST_F(DataPasses, DumpShowsWhatThePassesLeft) {
  write_csv(csv(1, 1, {"1,1,1,1", "2,0,1,2", "3,0,2,1", "4,1,2,2"}));
  hs.settings().dumps = {"pass"};
  testing::internal::CaptureStdout();
  PassResult r = run(PassModel{});
  std::string out = testing::internal::GetCapturedStdout();
  hs.settings().dumps.clear();
  EXPECT_EQ(r.second, 0) << log;
  for (const char* line : {"pass: rows_read=4\n", "pass: pass_crossproducts=4 10 30 2 5 2\n", "pass: alternatives=1 2\n",
                           "pass: rows_in_memory=1\n", "pass: choice_sets=2\n", "pass: chosen_freq=1 1\n",
                           "pass: rank=1\n", "pass: free_params=1\n", "pass: B=0 0.16666666666666666\n",
                           "pass: sse=1.16666666666666", "pass: error_df=1\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

}  // namespace

// Each BY group starts from UNITSCALE=/UNITVARIANCE= as written: a code that
// one group lacks is dropped for that group only, so a later group that has
// it keeps it.
TEST_F(DataPasses, UnitListsStartAgainInEveryGroup) {
  for (const int32_t type : {MODEL_HEV, MODEL_MNP}) {
    std::vector<int32_t> written = {3, 2}, list = written, given = written;
    std::vector<int32_t> group1 = {1, 2}, group2 = {1, 2, 3, 4}, group1_mnp = {1, 2, 4};
    ModelSpec spec{};
    spec.model_type = type;
    if (type == MODEL_HEV) {
      spec.unit_scale_alts = list.data();
      spec.unit_scale_count = spec.unit_scale_given_count = 2;
      spec.unit_scale_as_given = given.data();
    } else {
      written = list = given = {3, 2, 4};
      spec.unit_variance_alts = list.data();
      spec.unit_variance_count = spec.unit_variance_given_count = 3;
      spec.unit_variance_as_given = given.data();
      spec.unit_variance_given = 1;
    }
    ModelChainEntry entry{};
    entry.specs = &spec;
    entry.spec_count = 1;
    RunState run{};
    run.model_cur = &entry;
    ModelOptions opts{};
    opts.model_type = type;
    std::vector<std::vector<int32_t>> kept;
    const int32_t code = step([&] {
      ProcContext ctx{};
      ctx.run = &run;
      ctx.mopts = &opts;
      ctx.model_pool = host_pool_create(nullptr, 1024, 0);
      for (std::vector<int32_t>* alts : {type == MODEL_HEV ? &group1 : &group1_mnp, &group2}) {
        ModelState ms{};
        ctx.mstate = &ms;
        spec.choice_alt_count = static_cast<int32_t>(alts->size());
        spec.choice_alt_values = alts->data();
        ASSERT_EQ(mdl_alternative_set(&ctx, 0, 0), 0) << log;
        if (type == MODEL_HEV) kept.emplace_back(spec.unit_scale_alts, spec.unit_scale_alts + spec.unit_scale_count);
        else kept.emplace_back(spec.unit_variance_alts, spec.unit_variance_alts + spec.unit_variance_count);
      }
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
    ASSERT_EQ(kept.size(), 2u);
    if (type == MODEL_HEV) EXPECT_EQ(kept[0], (std::vector<int32_t>{2}));
    else EXPECT_EQ(kept[0], (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(kept[1], written) << type;
    EXPECT_EQ(given, written);  // the written list itself is never compacted
  }
}
