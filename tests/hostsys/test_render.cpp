// Display formats, the listing's streaming rule, and the JSON document.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sys/stat.h>

#include "render/cell_format.h"
#include "render/json_doc.h"
#include "render/listing.h"

namespace {

// Checks the text made from cells and documents: display formats, the listing as it is written in
// pieces, and the JSON form. This helper makes the special missing values, NaNs whose top 16 bits
// are all ones with a code in the next byte, so 0xD1 gives 0xFFFFD10000000000. The listing tests
// build a StepDocument by hand, flush it through a ListingWriter that appends to a string, and
// compare the whole string after each flush. The second argument of flush is false while the step
// runs and true at its end.
double missing(uint8_t code) { return std::bit_cast<double>(0xFFFF000000000000ULL | (uint64_t{code} << 40)); }

TEST(CellFormat, FormatTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The order matters: want[i] in each row below is the text expected for values[i].
  const double values[] = {0, -1.5, 123456.789, 1e-5, 1e12, missing(0xD1), missing(0xD2), nan, inf};
  // Formats 98 and 89 give four decimals and turn to an exponent for 1e-5 and 1e12, while format 2
  // keeps two decimals and prints 1e-5 as 0.00. The name PVALUE changes the result even with
  // format 0: values below .0001, also 0 and -1.5, become "<.0001".
  struct Row {
    int32_t format;
    const char* name;
    const char* want[9];
  } rows[] = {
      {0, "", {"0", "-1.5", "123456.79", "1e-05", "1e+12", ".", ".A", "NaN", "Inf"}},
      {98, "", {"0.0000", "-1.5000", "123456.7890", "1.0000E-05", "1.0000E+12", ".", ".A", "NaN", "Inf"}},
      {89, "", {"0.0000", "-1.5000", "123456.7890", "1.0000E-05", "1.0000E+12", ".", ".A", "NaN", "Inf"}},
      {2, "", {"0.00", "-1.50", "123456.79", "0.00", "1000000000000.00", ".", ".A", "NaN", "Inf"}},
      {0, "PVALUE", {"<.0001", "<.0001", "123456.7890", "<.0001", "1000000000000.0000", ".", ".A", "NaN", "Inf"}},
  };
  for (const Row& r : rows)
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(format_double(values[i], r.format, r.name), r.want[i]) << "format " << r.format << r.name << " value " << i;
  EXPECT_EQ(format_double(-inf, 98, ""), "-Inf");
  EXPECT_EQ(missing_text(missing(0xD0)), "._");
  // Codes 0xD2 to 0xEB are 26 values, one for each letter from .A to .Z.
  EXPECT_EQ(missing_text(missing(0xEB)), ".Z");
  // Negating the NaN sets its sign bit but not the other high bits that mark a missing value, so
  // it must not be taken for one.
  EXPECT_EQ(missing_text(-nan), "") << "an ordinary NaN is no missing value";
  // The smallest int32_t is written as a subtraction because 2147483648 does not fit an int as a
  // literal.
  EXPECT_EQ(format_cell(DocCell::of_int(-2147483647 - 1), 98, ""), "-2147483648");
}

std::unique_ptr<DocItem> line(const char* text) {
  auto it = std::make_unique<DocItem>();
  it->text = text;
  return it;
}

std::unique_ptr<DocItem> title(const char* text) {
  auto it = line(text);
  it->kind = ItemKind::Title;
  return it;
}

TEST(Listing, WritesOnlyCompletePrefixUntilTheEnd) {
  StepDocument doc;
  std::string out;
  ListingWriter w([&](const std::string& s) { out += s; });
  doc.items.push_back(line("one"));
  auto t = std::make_unique<DocItem>();
  t->kind = ItemKind::Table;
  t->complete = false;
  t->label = "Tab";
  t->columns.push_back({"x", "", "", ColumnType::Double, 5, 0, 6, 0, ""});
  // This column has 0 where the one above has 6 and so declares no width. The table must then wait
  // until it is complete, when its longest cell is known.
  t->columns.push_back({"n", "", "", ColumnType::Char, 6, -32, 0, 0, ""});
  t->rows.push_back({DocCell::of_double(1234567.5), DocCell::of_text("a")});
  // The document takes ownership below. The plain pointer stays valid because the item itself does
  // not move when the list of items grows.
  DocItem* table = t.get();
  doc.items.push_back(std::move(t));
  doc.items.push_back(line("two"));
  // Output stops at the first item that is not ready, so "two" is held back although it is
  // finished itself.
  w.flush(doc, false);
  EXPECT_EQ(out, "one\n");
  table->complete = true;
  w.flush(doc, false);
  // The cell 1234567.5 has nine characters, so the column grows from 6 to 9 and its heading is
  // moved right to match.
  EXPECT_EQ(out, "one\nTab\n\n        x  n\n1234567.5  a\n\ntwo\n") << "a minimum width never cuts a number";
  w.flush(doc, true);
  EXPECT_EQ(out, "one\nTab\n\n        x  n\n1234567.5  a\n\ntwo\n") << "nothing is written twice";
}

// Every column declares its width: the widths are known at publish, so the
// heading is written then and each row as it comes; what follows waits.
TEST(Listing, TableOfDeclaredWidthsIsWrittenAsItGrows) {
  StepDocument doc;
  std::string out;
  ListingWriter w([&](const std::string& s) { out += s; });
  doc.items.push_back(title("Head"));
  auto t = std::make_unique<DocItem>();
  t->kind = ItemKind::Table;
  t->complete = false;
  t->label = "History";
  t->columns.push_back({"Iter", "", "", ColumnType::Int, 3, 0, 6, 0, ""});
  t->columns.push_back({"ObjFunc", "", "", ColumnType::Double, 5, 0, 6, 89, ""});
  DocItem* table = t.get();
  doc.items.push_back(std::move(t));
  w.flush(doc, false);
  // The 38 blanks place the four letters of Head in the middle of 80 columns. Iter is set right in
  // its declared 6, while ObjFunc needs 7 and widens its own column.
  const std::string head = std::string(38, ' ') + "Head\n\nHistory\n\n  Iter  ObjFunc\n";
  EXPECT_EQ(out, head) << "the heading at publish, under its title";
  table->rows.push_back({DocCell::of_int(1), DocCell::of_double(2.5)});
  doc.items.push_back(line("after"));
  w.flush(doc, false);
  EXPECT_EQ(out, head + "     1   2.5000\n") << "the row as it comes; the line after waits";
  table->rows.push_back({DocCell::of_int(2), DocCell::of_double(-123456.25)});
  table->rows.push_back({DocCell::of_int(3), DocCell::of_double(0.5)});
  w.flush(doc, false);
  // The heading is already out, so the 12 characters of -123456.2500 cannot widen the column any
  // more. They follow the two-blank gap, and the next row returns to the old width.
  const std::string rows = "     1   2.5000\n     2  -123456.2500\n     3   0.5000\n";
  EXPECT_EQ(out, head + rows) << "a wider cell widens its own line only";
  table->complete = true;
  w.flush(doc, false);
  // Completing the table adds the blank line that ends it and lets the waiting line through.
  EXPECT_EQ(out, head + rows + "\nafter\n");
  w.flush(doc, true);
  EXPECT_EQ(out, head + rows + "\nafter\n") << "nothing is written twice";

  // Open when the step ends: the rows it got, then its incomplete line.
  StepDocument open;
  std::string cut;
  ListingWriter cw([&](const std::string& s) { cut += s; });
  auto o = std::make_unique<DocItem>();
  o->kind = ItemKind::Table;
  o->complete = false;
  o->columns.push_back({"Iter", "", "", ColumnType::Int, 3, 0, 6, 0, ""});
  o->rows.push_back({DocCell::of_int(1)});
  DocItem* grown = o.get();
  open.items.push_back(std::move(o));
  cw.flush(open, false);
  grown->rows.push_back({DocCell::of_int(2)});
  // The final flush writes the row that is still owed and then the incomplete line, which counts
  // both rows and not just those in this piece.
  cw.flush(open, true);
  EXPECT_EQ(cut, "  Iter\n     1\n     2\n(incomplete: the step ended after 2 rows, before the table was closed)\n\n");
  EXPECT_EQ(render_item(*grown), cut) << "the whole text is the same as the pieces";
}

TEST(Listing, OpenTableAtTheEndIsMarkedIncomplete) {
  StepDocument doc;
  std::string out;
  auto t = std::make_unique<DocItem>();
  t->kind = ItemKind::Table;
  t->complete = false;
  t->columns.push_back({"n", "Name", "", ColumnType::Char, 0, 6, -32, 0, ""});
  t->rows.push_back({DocCell::of_text("a")});
  doc.items.push_back(std::move(t));
  // A single flush at the end must mark the table too, although nothing was written while it was
  // open. The heading uses "Name" in place of "n", and one row is counted as "1 row".
  ListingWriter([&](const std::string& s) { out += s; }).flush(doc, true);
  EXPECT_EQ(out, "Name\na\n(incomplete: the step ended after 1 row, before the table was closed)\n\n");
}


// A title is written with the first item after it that has text; titles
// that head nothing (a step under NOPRINT) leave the listing empty.
TEST(Listing, TitlesAreWrittenOnlyAboveOutput) {
  const std::string head = std::string(38, ' ') + "Head\n\n";
  StepDocument doc;
  std::string out;
  ListingWriter w([&](const std::string& s) { out += s; });
  doc.items.push_back(title("Head"));
  w.flush(doc, false);
  EXPECT_EQ(out, "") << "held while nothing follows";
  doc.items.push_back(line("one"));
  w.flush(doc, false);
  EXPECT_EQ(out, head + "one\n");
  // Two titles in a row with no output after them: both are dropped at the end, even though an
  // earlier title was written.
  doc.items.push_back(title("Head"));
  doc.items.push_back(title("Head"));
  w.flush(doc, true);
  EXPECT_EQ(out, head + "one\n") << "trailing titles head nothing";

  StepDocument quiet;
  std::string none;
  ListingWriter q([&](const std::string& s) { none += s; });
  quiet.items.push_back(title("Head"));
  q.flush(quiet, false);
  // The final flush must not push out a title that was held back, so a step without output gives
  // an empty listing.
  q.flush(quiet, true);
  EXPECT_EQ(none, "");

  // A group's heading is output: the held title goes above it.
  StepDocument grouped;
  std::string g;
  ListingWriter gw([&](const std::string& s) { g += s; });
  grouped.items.push_back(title("Head"));
  auto group = std::make_unique<DocItem>();
  group->kind = ItemKind::Group;
  group->label = "Group";
  // The title rule holds inside a group as well: this one is written above "two", below the
  // group's own heading.
  group->items.push_back(title("Head"));
  group->items.push_back(line("two"));
  grouped.items.push_back(std::move(group));
  gw.flush(grouped, true);
  EXPECT_EQ(g, head + "Group\n\n" + head + "two\n");
}

TEST(Json, DoublesReadBackBitEqual) {
  // The set covers the hard cases: a negative zero, the largest double, and 1e-310 and 5e-324,
  // which lie below the normal range.
  const double values[] = {0.1, -0.0, 1e-310, 1.7976931348623157e308, 123456789.123, 5e-324, 1.0 / 3};
  Json row = Json::array();
  for (double v : values) row.push_back(cell_json(DocCell::of_double(v)));
  // JSON has no NaN, so missing values need another form: the plain one becomes null and a
  // lettered one the string ".A". They sit after the ordinary values, at indexes 7 and 8.
  row.push_back(cell_json(DocCell::of_double(missing(0xD1))));
  row.push_back(cell_json(DocCell::of_double(missing(0xD2))));
  Json back = Json::parse(row.dump());
  // Bits are compared because -0.0 == 0.0 would hide a lost sign.
  for (size_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(std::bit_cast<uint64_t>(back[i].get<double>()), std::bit_cast<uint64_t>(values[i])) << row[i].dump();
  EXPECT_TRUE(back[std::size(values)].is_null());
  EXPECT_EQ(back[std::size(values) + 1], ".A");
}

TEST(Json, FileReplacedWholeOrNotAtAll) {
  std::string dir = ::testing::TempDir() + "/json_doc_test";
  // The result is not checked, since the directory may be there from an earlier run.
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/out.json";
  std::string error;
  ASSERT_TRUE(write_file_replacing(path, "{\"a\":1}", error)) << error;
  std::ifstream in(path);
  // The extra parentheses keep this from being read as the declaration of a function.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\"a\":1}");
  // The parent directory does not exist, so the write has to report failure and give a reason in
  // error.
  EXPECT_FALSE(write_file_replacing(dir + "/nosuch/out.json", "{}", error));
  EXPECT_FALSE(error.empty());
  std::remove(path.c_str());
  // rmdir removes only an empty directory, so the file has to go first.
  rmdir(dir.c_str());
}

}  // namespace
