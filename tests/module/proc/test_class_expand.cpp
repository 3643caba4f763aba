// CLASS expansion in a host step: levels, column names, labels and cells,
// crossings, missing values, the list rewrite, errors and the installed
// data set.
#include <gtest/gtest.h>

#include <filesystem>

#include "class_fixture.h"
#include "data/data_api.h"
#include "data/ds_object.h"
#include "host/host_vectors.h"

namespace {

using Strings = std::vector<std::string>;

// Both ways of reading and writing: the inline routines and movers, and
// every call through the entries.
class ClassExpandPaths : public ClassExpandTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ClassExpandTest::SetUp();
    if (GetParam()) hs.settings().options["DSPATH"] = "ENTRIES";
  }
};
INSTANTIATE_TEST_SUITE_P(Paths, ClassExpandPaths, ::testing::Values(false, true));

TEST_P(ClassExpandPaths, MainEffectsInOrderOfFirstAppearance) {
  ClassCase c;
  c.csv = "y,x,COLOR\n1,0.5,red\n0,1.5,blue\n1,2,red\n0,3,green\n";
  c.class_names = {"COLOR"};
  c.lists = {"x COLOR"};
  c.out = "expanded";
  ClassResult r = expand(c);
  ASSERT_EQ(r.code, 0) << log;
  EXPECT_TRUE(r.installed);
  EXPECT_FALSE(r.work_member);
  EXPECT_FALSE(r.made_by_procedure);
  EXPECT_EQ(r.names, (Strings{"y", "x", "COLOR", "COLORred", "COLORblue", "COLORgreen"}));
  EXPECT_EQ(r.labels[3], "COLOR = red");
  EXPECT_EQ(r.labels[4], "COLOR = blue");
  EXPECT_EQ(r.labels[5], "COLOR = green");
  EXPECT_EQ(r.cells("COLORred"), (Strings{"1", "0", "1", "0"}));
  EXPECT_EQ(r.cells("COLORblue"), (Strings{"0", "1", "0", "0"}));
  EXPECT_EQ(r.cells("COLORgreen"), (Strings{"0", "0", "0", "1"}));
  EXPECT_EQ(r.cells("x"), (Strings{"0.5", "1.5", "2", "3"}));
  ASSERT_EQ(r.lists.size(), 1u);
  EXPECT_EQ(r.lists[0], (Strings{"x", "COLORred", "COLORblue", "COLORgreen"}));
  // The named OUT= data set is committed with its labels.
  std::string csv = read_lib("expanded.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "y,x,COLOR,COLORred,COLORblue,COLORgreen");
  std::string side = read_lib("expanded.meta.json");
  EXPECT_NE(side.find("COLOR = green"), std::string::npos) << side;
}

// Numeric levels are "%g" texts; '-' becomes '_' in names, not in labels;
// a one-level variable draws a warning and still gets its column.
TEST_F(ClassExpandTest, NumericLevelsNamesAndLabels) {
  ClassCase c;
  c.csv = "N,X,c,k\n1.0000001,-2,p,25\n1.0000002,3,q,30\n1.0000001,3,p,30\n";
  c.class_names = {"N", "X", "c", "k"};
  c.lists = {"N X c*k"};
  ClassResult r = expand(c);
  ASSERT_EQ(r.code, 0) << log;
  EXPECT_TRUE(logged("[496/2419]")) << log;
  EXPECT_NE(log.find("N has only one level"), std::string::npos) << log;
  int n1 = r.column("N1");
  ASSERT_GE(n1, 0);
  EXPECT_EQ(r.labels[static_cast<size_t>(n1)], "N = 1");
  EXPECT_EQ(r.cells("N1"), (Strings{"1", "1", "1"}));
  ASSERT_GE(r.column("X_2"), 0);
  ASSERT_GE(r.column("X3"), 0);
  EXPECT_EQ(r.labels[static_cast<size_t>(r.column("X_2"))], "X = -2");
  EXPECT_EQ(r.labels[static_cast<size_t>(r.column("X3"))], "X = 3");
  EXPECT_EQ(r.cells("X_2"), (Strings{"1", "0", "0"}));
  // The two-digit numeric levels stay whole in names, labels and matching.
  for (const char* name : {"cpk25", "cpk30", "cqk25", "cqk30"}) EXPECT_GE(r.column(name), 0) << name;
  EXPECT_EQ(r.labels[static_cast<size_t>(r.column("cqk30"))], "c = q * k = 30");
  EXPECT_EQ(r.cells("cpk25"), (Strings{"1", "0", "0"}));
  EXPECT_EQ(r.cells("cqk30"), (Strings{"0", "1", "0"}));
  EXPECT_EQ(r.cells("cpk30"), (Strings{"0", "0", "1"}));
  EXPECT_EQ(r.lists[0], (Strings{"N1", "X_2", "X3", "cpk25", "cpk30", "cqk25", "cqk30"}));
}

TEST_F(ClassExpandTest, CrossingsShareColumnsAndKeepTheirPlace) {
  ClassCase c;
  c.csv = "y,A,B,X,Y,p,q,r,w\n"
          "1,1,1,2.5,1,1,1,4,7\n"
          "0,2,2,3,2,2,2,5,8\n"
          "1,3,1,4,3,3,1,6,9\n"
          "0,1,2,.,4,1,2,7,1\n";
  c.class_names = {"A", "B", "q"};
  c.lists = {"A*B A*X", "B*A X*Y", "p q*r w"};
  ClassResult r = expand(c);
  ASSERT_EQ(r.code, 0) << log;
  Strings ab = {"A1B1", "A1B2", "A2B1", "A2B2", "A3B1", "A3B2"};
  Strings ax = {"A1X", "A2X", "A3X"};
  Strings bcc = {"q1r", "q2r"};
  Strings first = ab;
  first.insert(first.end(), ax.begin(), ax.end());
  EXPECT_EQ(r.lists[0], first);
  EXPECT_EQ(r.lists[1], ab);  // B*A names the same columns; X*Y is gone
  Strings third = {"p"};
  third.insert(third.end(), bcc.begin(), bcc.end());
  third.push_back("w");
  EXPECT_EQ(r.lists[2], third);
  // The columns exist once, in order: main effects, then crossings.
  EXPECT_EQ(Strings(r.names.begin() + 9, r.names.end()), (Strings{"A1", "A2", "A3", "B1", "B2", "q1", "q2", "A1B1",
                                                                  "A1B2", "A2B1", "A2B2", "A3B1", "A3B2", "A1X", "A2X",
                                                                  "A3X", "q1r", "q2r"}));
  EXPECT_EQ(r.labels[static_cast<size_t>(r.column("A2B1"))], "A = 2 * B = 1");
  EXPECT_EQ(r.labels[static_cast<size_t>(r.column("A3X"))], "A = 3 * X");
  EXPECT_EQ(r.cells("A2B2"), (Strings{"0", "1", "0", "0"}));
  EXPECT_EQ(r.cells("A1X"), (Strings{"2.5", "0", "0", "."}));
  EXPECT_EQ(r.cells("A3X"), (Strings{"0", "0", "4", "."}));
  EXPECT_EQ(r.cells("q2r"), (Strings{"0", "5", "0", "7"}));
  EXPECT_TRUE(logged("[496/2423]"));
  EXPECT_NE(log.find("X * Y"), std::string::npos) << log;
}

// One fixture for the missing-value rules, and same-named columns written
// and reopened intact.
TEST_F(ClassExpandTest, MissingValuesAndTheBlankLevel) {
  ClassCase c;
  c.csv = "N,A,Z,S,x1,x\n1,1,2,red,9,1\n.,2,3,.x,9,1\n2,1,.,\" blue\",9,1\n1,2,4,red,9,1\n";
  c.sidecar = R"({"variables":[{"name":"N"},{"name":"A"},{"name":"Z"},{"name":"S","type":"char","length":6},)"
              R"({"name":"x1"},{"name":"x"}]})";
  c.class_names = {"N", "A", "S", "x"};
  c.lists = {"N A*Z S"};
  c.out = "missing";
  ClassResult r = expand(c);
  ASSERT_EQ(r.code, 0) << log;
  EXPECT_EQ(r.cells("N1"), (Strings{"1", ".", "0", "1"}));
  EXPECT_EQ(r.cells("N2"), (Strings{"0", ".", "1", "0"}));
  EXPECT_EQ(r.cells("A1Z"), (Strings{"2", "0", ".", "0"}));
  EXPECT_EQ(r.cells("A2Z"), (Strings{"0", "3", ".", "4"}));
  // ".x" is no level: 0 everywhere; a leading blank gives the empty level,
  // whose column carries the variable's own name.
  EXPECT_EQ(r.cells("Sred"), (Strings{"1", "0", "0", "1"}));
  int blank = r.column("S");
  ASSERT_GE(blank, 0);
  int second = -1;
  for (size_t i = static_cast<size_t>(blank) + 1; i < r.names.size(); ++i)
    if (r.names[i] == "S") second = static_cast<int>(i);
  ASSERT_GT(second, blank) << "the design column of the empty level";
  EXPECT_EQ(r.labels[static_cast<size_t>(second)], "S = ");
  std::vector<std::string> cells;
  for (const auto& row : r.rows) cells.push_back(row[static_cast<size_t>(second)]);
  EXPECT_EQ(cells, (Strings{"0", "0", "1", "0"}));
  // CLASS x with the level 1 gives a second x1, addressed by position.
  int x1 = r.column("x1");
  ASSERT_GE(x1, 0);
  size_t design_x1 = 0;
  for (size_t i = static_cast<size_t>(x1) + 1; i < r.names.size(); ++i)
    if (r.names[i] == "x1") design_x1 = i;
  ASSERT_GT(design_x1, static_cast<size_t>(x1));
  EXPECT_EQ(r.labels[design_x1], "x = 1");
  EXPECT_EQ(r.cells("x1"), (Strings{"9", "9", "9", "9"}));
  for (const auto& row : r.rows) EXPECT_EQ(row[design_x1], "1");
  EXPECT_EQ(r.lists[0], (Strings{"N1", "N2", "A1Z", "A2Z", "Sred", "S"}));

  // Committed and read back in a later step, both same-named columns stay.
  int32_t code = step([&] {
    std::string reason;
    HostDataSet* ds = data_open("LIB", "missing", false, kDsOpenRead);
    ASSERT_NE(ds, nullptr);
    const Schema& s = data_services().find(ds)->schema();
    ASSERT_EQ(s.vars.size(), r.names.size());
    for (size_t i = 0; i < s.vars.size(); ++i) EXPECT_EQ(s.vars[i].name, r.names[i]) << i;
    EXPECT_EQ(s.vars[design_x1].label, "x = 1");
    host_step_end(0, 0);
  });
  EXPECT_EQ(code, 0) << log;
  EXPECT_TRUE(logged("[129/9101]")) << log;
}

struct ErrorCase {
  const char* what;
  ClassCase c;
  const char* message;  // catalogue/number
  int32_t code;
  const char* text;     // a fragment of the message
};

TEST_F(ClassExpandTest, ErrorsEndTheStepWithTheirMessage) {
  ErrorCase cases[4];
  cases[0] = {"a crossing without CLASS", {}, "[496/2422]", 112, "CLASS statement"};
  cases[0].c.csv = "y,a,b\n1,2,3\n";
  cases[0].c.class_seen = false;
  cases[0].c.lists = {"a*b"};
  cases[1] = {"an empty input", {}, "[496/2421]", 108, "LIB.IN"};
  cases[1].c.csv = "y,c\n";
  cases[1].c.class_names = {"c"};
  cases[2] = {"a character variable that is no CLASS variable", {}, "[496/2428]", 108, "The variable s is character"};
  cases[2].c.csv = "c,s\n1,u\n2,v\n";
  cases[2].c.class_names = {"c"};
  cases[2].c.lists = {"c s"};
  cases[3] = {"a level-less CLASS variable in a list", {}, "[496/2440]", 112, "CLASS variable m has no level"};
  cases[3].c.csv = "c,m\n1,.\n2,.A\n";
  cases[3].c.class_names = {"c", "m"};
  cases[3].c.lists = {"c*m"};
  for (const ErrorCase& e : cases) {
    SCOPED_TRACE(e.what);
    ClassResult r = expand(e.c);
    EXPECT_EQ(r.code, e.code) << log;
    EXPECT_TRUE(logged(e.message)) << log;
    EXPECT_NE(log.find(e.text), std::string::npos) << log;
  }
}

// A level-less CLASS variable that no list names is passed over: no
// column, no error; the other CLASS variables expand as usual.
TEST_F(ClassExpandTest, LevelLessVariableNoListNames) {
  ClassCase c;
  c.csv = "c,m\n1,.\n2,.\n";
  c.class_names = {"c", "m"};
  c.lists = {"c"};
  ClassResult r = expand(c);
  ASSERT_EQ(r.code, 0) << log;
  EXPECT_FALSE(logged("ERROR")) << log;
  EXPECT_EQ(r.names, (Strings{"c", "m", "c1", "c2"}));
  EXPECT_EQ(r.lists[0], (Strings{"c1", "c2"}));
}

// Levels come from the whole input, so every BY group has the same
// columns; the expanded data set keeps the BY groups and attributes.
TEST_F(ClassExpandTest, ByGroupsShareTheColumns) {
  ClassCase c;
  c.csv = "g,k\n1,a\n1,b\n2,c\n2,a\n";
  c.sidecar = R"({"variables":[{"name":"g","label":"Group","format":"BEST4."},{"name":"k","type":"char","length":1}]})";
  c.class_names = {"k"};
  c.by = "g";
  ClassResult r = expand(c);
  ASSERT_EQ(r.code, 0) << log;
  EXPECT_EQ(r.names, (Strings{"g", "k", "ka", "kb", "kc"}));
  EXPECT_EQ(r.labels[0], "Group");
  EXPECT_EQ(r.cells("kc"), (Strings{"0", "0", "1", "0"}));
  EXPECT_EQ(r.groups, 2);
  // Without OUT= the expansion writes WORK._CLSS_ and marks it as its own.
  EXPECT_TRUE(r.work_member);
  EXPECT_TRUE(r.made_by_procedure);
  EXPECT_TRUE(r.installed);
  // The step's end deletes it; nothing reaches the work directory.
  EXPECT_FALSE(r.work_member_after_close);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/work/_clss_.csv"));
}

}  // namespace

namespace {

ClassCase crossing_case() {
  ClassCase c;
  c.csv = "y,A,B,X\n1,1,1,2\n0,2,2,3\n1,1,2,4\n";
  c.class_names = {"A", "B"};
  c.lists = {"A*B A*X B"};
  c.close = false;  // the step's own close is not the expansion's
  return c;
}

// Every allocation and every host call the expansion can see fail, failing
// in turn: the step always ends, never with 0 and never without an error.
TEST_F(ClassExpandTest, EveryFailureEndsTheStepWithAnError) {
  const char* entries[] = {"alloc", "xoinfo", "host_ds_open", "host_ds_var_lookup", "host_var_info",
                           "host_ds_readlist_new", "host_ds_outdef_new", "host_ds_outdef_copy_vars",
                           "host_ds_outdef_add", "host_ds_outdef_end", "host_ds_close"};
  for (const char* entry : entries) {
    bool failed_once = false;
    // The fixture's own open of the input is the first host_ds_open.
    for (int64_t n = std::string(entry) == "host_ds_open" ? 2 : 1; n < 400; ++n) {
      SCOPED_TRACE(std::string(entry) + ":" + std::to_string(n));
      hs.settings().fails = {{entry, n}};
      ClassResult r = expand(crossing_case());
      if (hs.step().fail_calls[entry] < n) break;  // the step made fewer calls
      if (r.code == 0) continue;                 // a failure the host or the expansion can pass over
      failed_once = true;
      // An error of its own besides the step's end line.
      std::string rest = log;
      for (size_t at; (at = rest.find("ERROR: [129/9002]")) != std::string::npos;) rest.erase(at, 17);
      EXPECT_NE(rest.find("ERROR:"), std::string::npos) << log;
    }
    hs.settings().fails.clear();
    EXPECT_TRUE(failed_once) << entry;
  }
}

}  // namespace
