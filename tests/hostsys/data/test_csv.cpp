// CSV members: schema inference, record bytes, sidecars, the bad files and
// the written form.
#include "data/csv.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include "data/exact_decimal.h"
#include "data/values.h"
#include "data_fixture.h"

namespace {

using CsvMember = DataTest;

Table load(const std::string& file) {
  Table t;
  CsvReadInfo info;
  DataError err;
  std::string path = std::string(QRV_DATA_FIXTURES) + "/" + file;
  EXPECT_TRUE(read_csv_member(path, sidecar_path_for(path), t, info, err)) << err.text();
  return t;
}

// Runs body on each path of the scan of plain rows that this CPU runs, with
// the reader's own choice restored after; a path the CPU lacks is said.
template <class Body>
void on_each_cell_path(Body body) {
  const CsvCellPath chosen = csv_cell_path();
  for (CsvCellPath path : {CsvCellPath::Sse2, CsvCellPath::Avx2}) {
    const char* name = path == CsvCellPath::Sse2 ? "the SSE2 path" : "the AVX2 path";
    if (!csv_use_cell_path(path)) {
      std::printf("skipping %s: this CPU does not run it\n", name);
      continue;
    }
    SCOPED_TRACE(name);
    body();
  }
  csv_use_cell_path(chosen);
}

std::string chars(const Table& t, int64_t row, int var) {
  const Variable& v = t.schema.vars[static_cast<size_t>(var)];
  return std::string(reinterpret_cast<const char*>(t.row(row)) + v.offset, static_cast<size_t>(v.length));
}

TEST_F(CsvMember, InfersSchemaAndRecordBytes) {
  Table t;
  CsvReadInfo info;
  DataError err;
  std::string path = std::string(QRV_DATA_FIXTURES) + "/types.csv";
  ASSERT_TRUE(read_csv_member(path, "", t, info, err)) << err.text();
  EXPECT_TRUE(info.repeated_names);
  ASSERT_EQ(t.schema.vars.size(), 5u);
  struct Col {
    const char* name;
    VarKind kind;
    int32_t length, offset;
  };
  const Col expect[] = {{"id", VarKind::Num, 8, 0},     {"x", VarKind::Num, 8, 8},    {"name", VarKind::Char, 4, 16},
                        {"x", VarKind::Num, 8, 20},     {"note", VarKind::Char, 8, 28}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t.schema.vars[i].name, expect[i].name);
    EXPECT_EQ(t.schema.vars[i].kind, expect[i].kind) << i;
    EXPECT_EQ(t.schema.vars[i].length, expect[i].length) << i;
    EXPECT_EQ(t.schema.vars[i].offset, expect[i].offset) << i;
  }
  EXPECT_EQ(t.schema.record_length, 36);
  ASSERT_EQ(t.count(), 4);
  // Second x: ".", ".A", "-0", "+2"; first x: 1.5, ".", empty, 1e-310.
  EXPECT_EQ(bits(DataTest::num(t.row(0), 20)), kMissingBits);
  EXPECT_EQ(bits(DataTest::num(t.row(1), 20)), bits(missing_with_code(kMissingCodeA)));
  EXPECT_EQ(bits(DataTest::num(t.row(2), 20)), 0x8000000000000000ULL);
  EXPECT_EQ(DataTest::num(t.row(3), 20), 2.0);
  EXPECT_EQ(DataTest::num(t.row(0), 8), 1.5);
  EXPECT_EQ(bits(DataTest::num(t.row(1), 8)), kMissingBits);
  EXPECT_EQ(bits(DataTest::num(t.row(2), 8)), kMissingBits);
  EXPECT_EQ(DataTest::num(t.row(3), 8), 1e-310);
  EXPECT_EQ(chars(t, 0, 2), "ab  ");
  EXPECT_EQ(chars(t, 3, 2), " x  ");
  EXPECT_EQ(chars(t, 0, 4), "a,\"b\"   ");
  EXPECT_EQ(chars(t, 1, 4), "line\none");
  EXPECT_EQ(chars(t, 2, 4), "        ");
  EXPECT_EQ(t.schema.find("X "), 1);  // the first of the repeated names, case-blind
}

TEST_F(CsvMember, BomCrlfAndSidecar) {
  Table t = load("bom_crlf.csv");
  ASSERT_EQ(t.schema.vars.size(), 2u);
  EXPECT_EQ(t.schema.vars[0].name, "g");
  ASSERT_EQ(t.count(), 3);
  EXPECT_EQ(DataTest::num(t.row(2), 8), 4.0);

  Table s = load("typed.csv");
  EXPECT_EQ(s.schema.label, "Typed members");
  ASSERT_EQ(s.schema.vars.size(), 2u);
  EXPECT_EQ(s.schema.vars[0].kind, VarKind::Char);  // "007" stays text
  EXPECT_EQ(s.schema.vars[0].length, 5);
  EXPECT_EQ(s.schema.vars[0].label, "Code");
  EXPECT_EQ(s.schema.vars[1].format, "8.2");
  EXPECT_EQ(chars(s, 0, 0), "007  ");
}

TEST_F(CsvMember, BadFilesNameFileLineAndColumn) {
  struct Case {
    const char* file;
    const char* place;  // what the error text must contain
  };
  const Case cases[] = {
      {"bad_inf.csv", "bad_inf.csv line 3, column 2"},
      {"bad_nan.csv", "bad_nan.csv line 3, column 1"},
      {"bad_hex.csv", "bad_hex.csv line 3, column 1"},
      {"bad_ragged.csv", "bad_ragged.csv line 3, column 2"},
      {"bad_header.csv", "bad_header.csv line 1, column 2"},
      {"bad_sidecar.csv", "bad_sidecar.meta.json"},
      {"bad_long.csv", "bad_long.csv line 2, column 1"},
  };
  for (const Case& c : cases) {
    std::string path = std::string(QRV_DATA_FIXTURES) + "/" + c.file;
    Table t;
    CsvReadInfo info;
    DataError err;
    EXPECT_FALSE(read_csv_member(path, sidecar_path_for(path), t, info, err)) << c.file;
    EXPECT_NE(err.text().find(c.place), std::string::npos) << err.text();
    // The open fails with an ERROR naming the same place.
    std::string member = std::string(c.file).substr(0, std::string(c.file).size() - 4);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(data_open("FIX", member, false, kDsOpenRead), nullptr);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.place), std::string::npos) << log;
  }
}

TEST_F(CsvMember, InlineTextCases) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"a\n+1\n", true},  {"a\n1e400\n", false}, {"a\n-inf\n", false}, {"a\n\"x\"y\n", false},
      {"a\n\"open\n", false}, {"", false},      {"a,b\n1,2,3\n", false}, {"a\n 2 \n", true},
      {"a\nabcdefgh\n", true},  // one character column of 8 bytes
      {"co\xC3\xBBt\n1\n", true}, {"x\x9E\xD3\n1\n", false}, {"x\ty\n1\n", false},  // names are UTF-8 text
  };
  for (const Case& c : cases) {
    Table t;
    CsvReadInfo info;
    DataError err;
    EXPECT_EQ(parse_csv_member(c.text, "m.csv", "", "", t, info, err), c.ok) << c.text << ": " << err.text();
  }
  Table t;
  CsvReadInfo info;
  DataError err;
  ASSERT_TRUE(parse_csv_member("a\nabcdefgh\n", "m.csv", "", "", t, info, err));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.row(0)), 8), "abcdefgh");
}

// Numbers past the double range: a tiny one reads as its nearest double,
// a huge one is refused naming the range; through the fast path of a row
// of plain numbers and through the cell-by-cell path of a text column.
TEST_F(CsvMember, NumbersAtTheEdgesOfTheDoubleRange) {
  struct Case {
    const char* cell;
    double value;        // when read
    const char* refused;  // else what the reason says
  };
  const double smallest = std::numeric_limits<double>::denorm_min();
  const Case cases[] = {
      {"1e-400", 0.0, nullptr},         {"-1e-400", 0.0, nullptr},
      {"5e-324", smallest, nullptr},    {"2.4703282292062328e-324", smallest, nullptr},
      {"2e-324", 0.0, nullptr},         {"0.0000000000000000000000000000000000000000000000000000000001e-300", 0.0, nullptr},
      {"1e400", 0, "'1e400' is outside the range of the numbers a data set holds, whose magnitudes reach 1.7976931348623157e+308"},
      {"-1e400", 0, "'-1e400' is outside the range"},
      {"1e-400000000000000000000", 0.0, nullptr},
  };
  for (const Case& c : cases)
    for (const char* shape : {"a,b\n1,%s\n", "a,b\nx,%s\n"}) {
      std::string text = shape;
      text.replace(text.find("%s"), 2, c.cell);
      SCOPED_TRACE(text);
      Table t;
      CsvReadInfo info;
      DataError err;
      const bool ok = parse_csv_member(text, "m.csv", "", "", t, info, err);
      if (c.refused) {
        EXPECT_FALSE(ok);
        EXPECT_NE(err.text().find(c.refused), std::string::npos) << err.text();
        EXPECT_NE(err.text().find("m.csv line 2, column 2"), std::string::npos) << err.text();
        continue;
      }
      ASSERT_TRUE(ok) << err.text();
      double v = -1;
      std::memcpy(&v, t.row(0) + t.schema.vars[1].offset, 8);
      EXPECT_EQ(v, c.value);
      EXPECT_FALSE(std::signbit(v));
    }
}

// A bad cell or name of a million characters shows its first 40 and its
// length; a header of one field holding a TAB or a semicolon says what the
// file seems separated by.
TEST_F(CsvMember, ReasonsShowWhatMisleadsInFewWords) {
  const std::string huge_number = "1" + std::string(1000000, '0');
  const std::string long_name(1000000, 'n');
  struct Case {
    std::string text, reason;
  };
  const Case cases[] = {
      {"a\n" + huge_number + "\n",
       "'1000000000000000000000000000000000000000...' (1000001 characters) is outside the range"},
      {"a\nnan" + std::string(1000000, 'x') + "\n",
       "'nanxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' (1000003 characters) is not a number the data set can hold"},
      {long_name + "\n1\n", "the variable name 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...' (1000000 characters) is longer"},
      {"id\tmode\tchoice\n1\t1\t0\n",
       "the header is the one field 'id\\x09mode\\x09choice', which holds TAB: the file seems to be separated by TAB"},
      {"id;mode;choice\n1;1;0\n", "which holds ';': the file seems to be separated by ';'"},
  };
  for (const Case& c : cases) {
    Table t;
    CsvReadInfo info;
    DataError err;
    const bool ok = parse_csv_member(c.text, "m.csv", "", "", t, info, err);
    EXPECT_FALSE(ok) << c.text.substr(0, 60);
    EXPECT_NE(err.text().find(c.reason), std::string::npos) << err.text();
    // The log line (ERROR, id, data set name and this text) stays short.
    EXPECT_LT(err.text().size(), 220u) << err.text();
  }
}

// Files as exporters and users hand them over: row ends of every kind,
// empty lines at the end or inside, and paths that are no CSV file.
TEST_F(CsvMember, FilesAsExportersWriteThem) {
  struct Case {
    const char* what;
    std::string text;  // written to the file; unused where path is given
    std::string path;  // a path read as it is
    int64_t rows;      // -1: refused
    const char* error; // what the error text must contain
  };
  const Case cases[] = {
      {"LF", "a,b\n1,2\n3,4\n", "", 2, ""},
      {"CRLF", "a,b\r\n1,2\r\n3,4\r\n", "", 2, ""},
      {"CR only", "a,b\r1,2\r3,4\r", "", 2, ""},
      {"CR only, no last row end", "a,b\r1,2\r3,4", "", 2, ""},
      {"mixed row ends", "a,b\r\n1,2\r3,4\n", "", 2, ""},
      {"BOM", "\xEF\xBB\xBF" "a,b\n1,2\n", "", 1, ""},
      {"one trailing empty line", "a,b\n1,2\n3,4\n\n", "", 2, ""},
      {"three trailing empty lines", "a,b\n1,2\n3,4\n\n\r\n\n", "", 2, ""},
      {"empty line inside", "a,b\n1,2\n\n3,4\n", "", -1, "m.csv line 3, column 1: an empty line"},
      {"empty line after the header", "a,b\r\n\r\n3,4\r\n", "", -1, "m.csv line 2, column 1: an empty line"},
      {"one column: an empty line inside is a missing cell", "a\n1\n\n3\n\n", "", 3, ""},
      {"quoted CR and LF stay in the value; lines still count", "a,b\n\"x\ry\",\"p\nq\"\n1,2,3\n", "", -1,
       "m.csv line 5, column 3"},
      {"header only", "a,b\n", "", 0, ""},
      {"header only, no row end", "a,b", "", 0, ""},
      {"directory", "", "DIR", -1, "is a directory"},
      {"device", "", "/dev/zero", -1, "is not a regular file"},
  };
  for (const Case& c : cases) {
    std::string path = c.path == "DIR" ? out_dir() : c.path;
    if (path.empty()) {
      path = out_dir() + "/m.csv";
      put(out_dir(), "m.csv", c.text);
    }
    Table t;
    CsvReadInfo info;
    DataError err;
    bool ok = read_csv_member(path, "", t, info, err);
    EXPECT_EQ(ok, c.rows >= 0) << c.what << ": " << err.text();
    if (ok) {
      EXPECT_EQ(t.count(), c.rows) << c.what;
      EXPECT_EQ(t.schema.vars.size(), c.text.rfind("a,b", 3) != std::string::npos ? 2u : 1u) << c.what;
    } else {
      EXPECT_NE(err.text().find(c.error), std::string::npos) << c.what << ": " << err.text();
    }
  }
  // The values themselves under each kind of row end.
  Table t;
  CsvReadInfo info;
  DataError err;
  ASSERT_TRUE(parse_csv_member("a,b\r1,x\r\n3,\"y\rz\"\n", "m.csv", "", "", t, info, err)) << err.text();
  ASSERT_EQ(t.count(), 2);
  EXPECT_EQ(DataTest::num(t.row(1), 0), 3.0);
  EXPECT_EQ(chars(t, 0, 1), "x  ");
  EXPECT_EQ(chars(t, 1, 1), "y\rz");
}

// The plain decimals that the reader converts on its own read as the
// full conversion reads them, bit for bit.
TEST(CsvNumbers, PlainDecimalsMatchTheFullConversion) {
  on_each_cell_path([&] {
    const char* cells[] = {"0",       "-0",       "7",        "-123.456", "0.1",         "1e22",     "1e23",
                           "4.5e-3",  "1.5E+3",   "999999999999999", "9999999999999999", "1e-22", "1e-23",
                           "0.000001", "123456789012345e-22", "12345678901234.5", "-9.87654321e10", "2.2250738585072014e-308",
                           "00000000012.5", "12345678.1234567", "1234567.12345678", "-0.0000001", "5.", "+3", "1e0005",
                           "0.27210803254629412", "-0.065929669118605427", "12345678901234567890123",
                           "1.7976931348623157e308", "1e-300", "-1.2345678901234567e-5", "-0.00000000000000000000001"};
    // Each cell as the only one of its row near the end of the text, and
    // inside whole rows of plain decimals with more text behind it.
    for (const char* tail : {"", ",1"}) {
      std::string text = *tail ? "v,w\n" : "v\n";
      for (const char* c : cells) text += std::string(c) + tail + "\n";
      if (*tail)
        for (int i = 0; i < 8; ++i) text += "0,1\n";
      Table t;
      CsvReadInfo info;
      DataError err;
      ASSERT_TRUE(parse_csv_member(text, "m.csv", "", "", t, info, err)) << err.text();
      ASSERT_GE(t.count(), static_cast<int64_t>(std::size(cells)));
      for (size_t i = 0; i < std::size(cells); ++i)
        EXPECT_EQ(DataTest::bits(DataTest::num(t.row(static_cast<int64_t>(i)), 0)),
                  DataTest::bits(*parse_number_cell(cells[i])))
            << cells[i] << " tail '" << tail << "'";
    }
  });
}

TEST_F(CsvMember, WrittenFormReadsBack) {
  Table t;
  t.schema.add({"p", VarKind::Num, 8, "Probability", "", 0});
  t.schema.add({"s", VarKind::Char, 6, "", "", 0});
  const double values[] = {missing_value(), missing_with_code(kMissingCodeA), -0.0, 1e-310, 0.1, 1.0 / 3,
                           1.7976931348623157e308, missing_with_code(kMissingCodeUnderscore)};
  const char* texts[] = {"a,\"b\"", " lead", "x\ny", "plain", "", "trail ", "\"", "z"};
  for (int i = 0; i < 8; ++i) {
    std::vector<uint8_t> rec(14, ' ');
    std::memcpy(rec.data(), &values[i], 8);
    std::memcpy(rec.data() + 8, texts[i], std::strlen(texts[i]));
    t.append(rec.data());
  }
  std::string csv = out_dir() + "/rt.csv";
  bool nonfinite = false;
  std::string error;
  ASSERT_TRUE(write_csv_member(t, csv, sidecar_path_for(csv), &nonfinite, error)) << error;
  EXPECT_FALSE(nonfinite);
  Table back;
  CsvReadInfo info;
  DataError err;
  ASSERT_TRUE(read_csv_member(csv, sidecar_path_for(csv), back, info, err)) << err.text();
  EXPECT_EQ(back.schema.vars[0].label, "Probability");
  EXPECT_EQ(back.schema.vars[1].length, 6);
  EXPECT_EQ(back.bytes, t.bytes);
  // No temporary is left beside the member.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(out_dir())) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
}

// A member whose text is many times the writer's piece size: the file holds
// every row once, in order, and an infinity in the last row is still told.
TEST_F(CsvMember, LargeMemberIsWrittenWholeInPieces) {
  Table t;
  t.schema.add({"n", VarKind::Num, 8, "", "", 0});
  t.schema.add({"s", VarKind::Char, 4, "", "", 0});
  const int rows = 400000;
  std::string expected = "n,s\n";
  for (int i = 0; i < rows; ++i) {
    const bool last = i == rows - 1;
    double v = last ? std::numeric_limits<double>::infinity() : i % 1000;
    const char* text = i % 3 == 0 ? "a,b " : "cd  ";
    std::vector<uint8_t> rec(12);
    std::memcpy(rec.data(), &v, 8);
    std::memcpy(rec.data() + 8, text, 4);
    t.append(rec.data());
    expected += (last ? std::string(".") : std::to_string(i % 1000)) + (i % 3 == 0 ? ",\"a,b\"\n" : ",cd\n");
  }
  ASSERT_GT(expected.size(), 3u << 20);
  std::string csv = out_dir() + "/large.csv";
  bool nonfinite = false;
  std::string error;
  ASSERT_TRUE(write_csv_member(t, csv, sidecar_path_for(csv), &nonfinite, error)) << error;
  std::ifstream in(csv, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first - written.begin();
  EXPECT_TRUE(written == expected) << "the written text differs from byte " << at << ": "
                                   << written.substr(at > 20 ? at - 20 : 0, 60);
  EXPECT_TRUE(nonfinite);
  bool text_nonfinite = false;
  EXPECT_TRUE(csv_text(t, &text_nonfinite) == expected);
  EXPECT_TRUE(text_nonfinite);
}

TEST_F(CsvMember, LoneBlankCellReadsBackAsARow) {
  Table t;
  t.schema.add({"s", VarKind::Char, 3, "", "", 0});
  for (const char* v : {"ab ", "   ", "   "}) t.append(reinterpret_cast<const uint8_t*>(v));
  std::string csv = out_dir() + "/blank.csv";
  std::string error;
  ASSERT_TRUE(write_csv_member(t, csv, sidecar_path_for(csv), nullptr, error)) << error;
  Table back;
  CsvReadInfo info;
  DataError err;
  ASSERT_TRUE(read_csv_member(csv, "", back, info, err)) << err.text();  // without the sidecar too
  EXPECT_EQ(back.count(), 3);
}

// Long decimals (16 to 19 digits, as full-precision exports write them)
// read as the full conversion reads their text, bit for bit: random ones
// in every placement of the point, and ties between two doubles, which
// round to the even one.
TEST_F(CsvMember, LongDecimalsReadAsTheFullConversion) {
  on_each_cell_path([&] {
    std::vector<std::string> cells = {
        "9007199254740992.5", "9007199254740993.5", "9007199254740993", "18014398509481989",
        "18014398509481990", "18014398509481991", "18014398509481994", "36028797018963971",
        "0.10000000000000000555", "0.1000000000000000055511151231257827", "1152921504606846977",
        "4503599627370496.25", "4503599627370497.75", "-0.065929669118605427", "0.0000000000000000001",
        "9999999999999999999", "-9999999999999999.999", "0.9999999999999999999", "1.0000000000000000000",
        "0.00000000000000000000", "-0.00000000000000000", "1234567890123456.7e-3", "123456789012345678e-19"};
    std::mt19937_64 rng(20261216);
    for (int i = 0; i < 20000; ++i) {
      const int digits = 16 + static_cast<int>(rng() % 4);
      std::string d;
      for (int k = 0; k < digits; ++k) d.push_back(static_cast<char>('0' + rng() % 10));
      const size_t point = rng() % (d.size() + 1);
      std::string cell = (rng() & 1 ? "-" : "") + (point == 0 ? "0" : d.substr(0, point));
      if (point < d.size()) cell += "." + d.substr(point);
      cells.push_back(cell);
    }
    std::string text = "v\n";
    for (const std::string& c : cells) text += c + "\n";
    Table t;
    CsvReadInfo info;
    DataError err;
    ASSERT_TRUE(parse_csv_member(text, "m.csv", "", "", t, info, err)) << err.text();
    ASSERT_EQ(t.count(), static_cast<int64_t>(cells.size()));
    for (size_t r = 0; r < cells.size(); ++r) {
      double want = 0, got = 0;
      auto res = std::from_chars(cells[r].data(), cells[r].data() + cells[r].size(), want);
      ASSERT_EQ(res.ec, std::errc()) << cells[r];
      std::memcpy(&got, t.row(static_cast<int64_t>(r)), 8);
      EXPECT_EQ(DataTest::bits(got), DataTest::bits(want)) << cells[r];
    }
  });
}

// The quotient by multiplication with 10^-k gives the division's bits (or
// its refusal): ties between two doubles, exact quotients and the largest
// mantissas, where the product alone cannot decide, and random mantissas
// of every length over every power.
TEST(ExactDecimal, MultiplicationGivesTheDivisionsBits) {
  struct Case {
    uint64_t m;
    int k;
  };
  std::vector<Case> cases = {{45035996273704965ULL, 1},   // (2^53 + 1)/2, a tie
                             {45035996273704975ULL, 1},   // (2^53 + 3)/2, a tie rounding up
                             {5, 1},
                             {25, 2},
                             {9999999999999999999ULL, 19},
                             {1, 19},
                             {18446744073709551615ULL, 1},  // beyond the division's 64 bits
                             {18446744073709551615ULL, 19},
                             {1ULL << 63, 3}};
  std::mt19937_64 rng(20261217);
  for (int i = 0; i < 400000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 19);
    uint64_t m = i % 5 == 0 ? rng() : rng() % kExactPow10[digits];
    cases.push_back({m == 0 ? 1 : m, 1 + static_cast<int>(rng() % kExactPow10Max)});
  }
  for (const Case& c : cases) {
    double want = -1, got = -1;
    const bool divided = exact_decimal_divide(c.m, c.k, want);
    ASSERT_EQ(exact_decimal_quotient(c.m, c.k, got), divided) << c.m << " / 10^" << c.k;
    EXPECT_EQ(DataTest::bits(got), DataTest::bits(want)) << c.m << " / 10^" << c.k;
  }
}

// Rows of three full-precision decimals from a fixed seed, as exporters
// write them: 200,000 make a table of about 11 MB.
std::vector<std::string> full_precision_rows(int count) {
  std::mt19937_64 rng(20261216);
  std::uniform_real_distribution<double> u(-1, 1);
  char buf[40];
  std::vector<std::string> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int r = 0; r < count; ++r) {
    std::string row;
    for (int c = 0; c < 3; ++c) {
      if (c) row.push_back(',');
      row.append(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%.17g", u(rng))));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A file large enough to be read a piece at a time reads as its whole
// text does: the same records and schema, or the same error, whatever
// stands far into the file (past the first pieces) or at its very end.
TEST_F(CsvMember, LargeFilesReadAsTheirWholeText) {
  struct Case {
    const char* what;
    std::string late;  // text put in before the row at three quarters of the file
    std::string eol;
    std::string tail;  // text after the last row
  };
  const Case cases[] = {
      {"plain", "", "\n", ""},
      {"CRLF, no final row end", "", "\r\n", "7,8,9"},
      {"missing values and a quoted number", ".,\"2.5\",.A\n", "\n", ""},
      {"a text column", "1,word,3\n", "\n", ""},
      {"a quoted field over two lines", "1,\"a\nb\",3\n", "\n", ""},
      {"a short row", "1,2\n", "\n", ""},
      {"an empty line among the rows", "\n", "\n", ""},
      // More empty lines than a piece holds: a piece of nothing else.
      {"empty lines among the rows", std::string(size_t{5} << 20, '\n'), "\n", ""},
      {"empty lines at the end", "", "\n", "\n\n"},
      {"a number out of range", "1e999,2,3\n", "\n", ""},
  };
  constexpr int kRows = 200000;
  const std::vector<std::string> rows = full_precision_rows(kRows);
  for (const Case& c : cases) {
    std::string text = "a,b,c" + c.eol;
    for (int r = 0; r < kRows; ++r) {
      if (r == kRows * 3 / 4) text += c.late;
      text += rows[static_cast<size_t>(r)] + c.eol;
    }
    text += c.tail;
    const std::string path = (root_ / "big.csv").string();
    put(root_.string(), "big.csv", text);
    Table whole, piece;
    CsvReadInfo wi, pi;
    DataError we, pe;
    const bool wok = parse_csv_member(text, path, "", "", whole, wi, we);
    const bool pok = read_csv_member(path, "", piece, pi, pe);
    ASSERT_EQ(pok, wok) << c.what;
    if (!wok) {
      EXPECT_EQ(pe.text(), we.text()) << c.what;
      continue;
    }
    EXPECT_EQ(piece.count(), whole.count()) << c.what;
    EXPECT_TRUE(piece.bytes == whole.bytes) << c.what;
    ASSERT_EQ(piece.schema.vars.size(), whole.schema.vars.size()) << c.what;
    for (size_t v = 0; v < whole.schema.vars.size(); ++v) {
      EXPECT_EQ(piece.schema.vars[v].kind, whole.schema.vars[v].kind) << c.what;
      EXPECT_EQ(piece.schema.vars[v].length, whole.schema.vars[v].length) << c.what;
    }
  }
}

// The rows of plain decimals are read by a fast path; with every cell
// quoted the same text goes field by field. Both read alike, the same
// records and schema or the same error: the 11 MB table, a late short row,
// and cells that test the fast path's shape (signs, points, exponents,
// blanks, 19 and 20 digits, cells about as long as its window, texts) in
// every column, among full-precision rows and within the last bytes of
// the text.
TEST_F(CsvMember, PlainRowsReadAsTheFieldByFieldPath) {
  on_each_cell_path([&] {
    const std::vector<std::string> rows = full_precision_rows(200000);
    const std::string long_digits = "1234567890123456789012345678901234567890";
    std::vector<std::string> odd = {"0", "-0", "7", "-7", "0.5", "-0.5", "5.", ".5", "-.5", "+3", "1e5", "1E-5",
                                    "-1.5e+300", "00012.50", "0.000", "-", ".", "--1", "1.2.3", " 1", "1 ", "1-",
                                    "1234567890123456789", "12345678901234567890", "99999999999999999999",
                                    "18446744073709551616", "-98765432109876543210.5", "0.1234567890123456789",
                                    "-1234567890.123456789", "123456789012345678.9", "9999999999999999999",
                                    "0.00000000000000000001", "x", "1x", "0x10", "inf", ".A", "",
                                    // the bytes just outside the digits' range
                                    "1/2", "1:2", "-0./5", "0.12345678901234567:"};
    for (size_t n : {size_t{15}, size_t{16}, size_t{29}, size_t{30}, size_t{31}, size_t{32}, size_t{33}}) {
      odd.push_back(long_digits.substr(0, n));
      odd.push_back("0." + long_digits.substr(0, n - 2));
    }
    // Every field quoted: the field-by-field path reads them all.
    auto quoted = [](const std::string& text) {
      std::string q = "\"";
      for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != ',' && c != '\n') q.push_back(c);
        else q += std::string("\"") + c + (c == ',' || i + 1 < text.size() ? "\"" : "");
      }
      if (text.back() != '\n') q.push_back('"');
      return q;
    };
    struct Case {
      std::string what, text;
    };
    std::vector<Case> cases;
    std::string table = "a,b,c\n";
    for (const std::string& r : rows) table += r + "\n";
    cases.push_back({"the 11 MB table", table});
    std::string short_row = "a,b,c\n";
    for (size_t r = 0; r < rows.size() / 10; ++r) short_row += (r == rows.size() / 20 ? "1,2" : rows[r]) + "\n";
    cases.push_back({"a short row", short_row});
    for (const std::string& o : odd) {
      std::string text = "a,b,c\n" + rows[0] + "\n";
      for (int place = 0; place < 3; ++place)
        for (size_t r = 1; r < 40; ++r) {
          std::string row = rows[r];
          const size_t first = row.find(','), second = row.find(',', first + 1);
          if (place == 0) row = o + row.substr(first);
          if (place == 1) row = row.substr(0, first + 1) + o + row.substr(second);
          if (place == 2) row = row.substr(0, second + 1) + o;
          text += row + "\n";
        }
      text += "1," + o + ",2\n1,2," + o;
      cases.push_back({"the cell '" + o + "'", text});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Table fast, fields;
      CsvReadInfo fi, qi;
      DataError fe, qe;
      const bool fok = parse_csv_member(c.text, "t.csv", "", "", fast, fi, fe);
      const bool qok = parse_csv_member(quoted(c.text), "t.csv", "", "", fields, qi, qe);
      ASSERT_EQ(fok, qok) << (fok ? qe.text() : fe.text());
      if (!fok) {
        EXPECT_EQ(fe.text(), qe.text());
        continue;
      }
      EXPECT_EQ(fast.count(), fields.count());
      EXPECT_TRUE(fast.bytes == fields.bytes);
      ASSERT_EQ(fast.schema.vars.size(), fields.schema.vars.size());
      for (size_t v = 0; v < fast.schema.vars.size(); ++v) {
        EXPECT_EQ(fast.schema.vars[v].kind, fields.schema.vars[v].kind) << v;
        EXPECT_EQ(fast.schema.vars[v].length, fields.schema.vars[v].length) << v;
      }
    }
  });
}

TEST_F(CsvMember, InfinitiesAreWrittenMissing) {
  Table t;
  t.schema.add({"v", VarKind::Num, 8, "", "", 0});
  double inf = std::numeric_limits<double>::infinity();
  t.append(reinterpret_cast<const uint8_t*>(&inf));
  bool nonfinite = false;
  EXPECT_EQ(csv_text(t, &nonfinite), "v\n.\n");
  EXPECT_TRUE(nonfinite);
}

TEST(CellValues, OrderOfNumbersAndMissingValues) {
  const double order[] = {missing_with_code(kMissingCodeUnderscore), missing_value(), missing_with_code(kMissingCodeA),
                          missing_with_code(kMissingCodeZ), -1e300, -0.0, 1e-310, 2.0};
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    EXPECT_LT(compare_numbers(order[i], order[i + 1]), 0) << i;
    EXPECT_GT(compare_numbers(order[i + 1], order[i]), 0) << i;
  }
  EXPECT_EQ(compare_numbers(-0.0, 0.0), 0);
  EXPECT_EQ(compare_sort_keys(missing_value(), missing_with_code(kMissingCodeA)), 0);
  EXPECT_LT(compare_sort_keys(missing_with_code(kMissingCodeA), -1e300), 0);
  EXPECT_EQ(parse_missing_literal(".z").has_value(), true);
  EXPECT_EQ(DataTest::bits(*parse_missing_literal(".z")), DataTest::bits(missing_with_code(kMissingCodeZ)));
}

// The words the record sort compares keep the order and the ties of
// compare_sort_keys over every pair of a spread of keys.
TEST(CellValues, SortKeyWordsOrderAsTheKeys) {
  const double inf = std::numeric_limits<double>::infinity();
  const double keys[] = {missing_value(), missing_with_code(kMissingCodeA), std::numeric_limits<double>::quiet_NaN(),
                         -inf, -1e300, -2.5, -1.0, -1e-310, -0.0, 0.0, 1e-310, 0.5, 1.0, 3.0, 1e300, inf};
  for (double a : keys)
    for (double b : keys) {
      const int c = compare_sort_keys(a, b);
      const uint64_t x = sort_key_word(a), y = sort_key_word(b);
      EXPECT_EQ(c < 0, x < y) << a << " " << b;
      EXPECT_EQ(c == 0, x == y) << a << " " << b;
    }
}

}  // namespace
