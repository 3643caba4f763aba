// The --dump views: one table gives what the option accepts, what its usage
// error names, the lines of --help and the rows of the options table in
// docs/running.md.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "env/run_settings.h"

namespace {

int parse_one(const std::string& arg, HostRunSettings& s, std::string& error) {
  std::string a = arg;
  char* argv[] = {const_cast<char*>("qrv"), a.data()};
  int i = 1;
  return parse_run_option(2, argv, i, s, error);
}

TEST(DumpViews, EveryViewIsAcceptedAndListed) {
  std::string unknown_error;
  HostRunSettings none;
  ASSERT_EQ(parse_one("--dump=tables", none, unknown_error), -1);
  EXPECT_TRUE(none.dumps.empty());
  const std::string help = "\n" + dump_help_text();
  ASSERT_FALSE(dump_views().empty());
  for (const DumpView& v : dump_views()) {
    SCOPED_TRACE(v.name);
    HostRunSettings s;
    std::string error;
    EXPECT_EQ(parse_one(std::string("--dump=") + v.name, s, error), 1) << error;
    EXPECT_EQ(s.dumps, std::vector<std::string>{v.name});
    EXPECT_NE(unknown_error.find(std::string(" ") + v.name), std::string::npos) << unknown_error;
    EXPECT_NE(help.find(std::string("\n  --dump=") + v.name + " "), std::string::npos) << help;
  }
  EXPECT_NE(unknown_error.find("not 'tables'"), std::string::npos) << unknown_error;
}

// Every help line fits the usage text's width; continuation lines start
// in the description column.
TEST(DumpViews, HelpLinesAreWrappedInTheDescriptionColumn) {
  std::istringstream in(dump_help_text());
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    SCOPED_TRACE(line);
    EXPECT_LE(line.size(), 86u);
    if (line.rfind("  --dump=", 0) == 0) continue;
    EXPECT_EQ(line.find_first_not_of(' '), 24u);
  }
  EXPECT_GE(lines, static_cast<int>(dump_views().size()));
}

// The options table of docs/running.md has one row per view, in the table's order,
// and no row for a view the program does not have.
TEST(DumpViews, OptionsTableListsEveryView) {
  std::ifstream in(QRV_OPTIONS_DOC);
  ASSERT_TRUE(in) << QRV_OPTIONS_DOC;
  std::vector<std::string> rows;
  const std::string prefix = "| `--dump=";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t end = line.find('`', prefix.size());
    ASSERT_NE(end, std::string::npos) << line;
    rows.push_back(line.substr(prefix.size(), end - prefix.size()));
  }
  std::vector<std::string> views;
  for (const DumpView& v : dump_views()) views.push_back(v.name);
  EXPECT_EQ(rows, views);
}

}  // namespace
