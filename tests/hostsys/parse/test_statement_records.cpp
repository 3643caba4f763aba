// The records the host actions build, compared as --dump=stmts text with
// golden files; the value checks and their messages; variable lists in
// data-set order and data-set names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "abi/host_data.h"
#include "data/data_api.h"
#include "data/ds_object.h"
#include "parse_fixture.h"

namespace {

// Most tests pass statement text to parse() and judge the error count, the dump and the log. Tests
// that need the task record or its input data set drive the parse by hand inside step(): they set
// the step text, reset a static task, run host_parse_run, copy the results into locals of the
// test, and then call host_step_end. The assertions run on those copies after the step is over.
// g_task and g_other carry state into the switch_input callback, so they must be set before the
// parse that calls it.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A file that cannot be opened reads as empty text, so a missing golden file shows up as a
// difference from "" and not as an open error.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StmtRecords : public ParseTest {
 protected:
  // The --dump=stmts listing of the step.
  std::string dump_of(const std::string& text) {
    // The dump setting belongs to the host and outlasts one parse. It is cleared again below so
    // that a later parse in the same test prints nothing.
    host_system().settings().dumps = {"stmts"};
    testing::internal::CaptureStdout();
    ParseResult r = parse(text);
    std::string out = testing::internal::GetCapturedStdout();
    host_system().settings().dumps.clear();
    // EXPECT is needed here because ASSERT cannot be used in a function that returns a value. The
    // dump is returned even after a parse error.
    EXPECT_EQ(r.errors, 0) << text << "\n" << log;
    return out;
  }
  void expect_golden(const std::string& name, const std::string& text) {
    std::string got = dump_of(text);
    std::string path = std::string(QRV_PARSE_GOLDEN_DIR) + "/" + name + ".txt";
    // The comparison is exact, so spaces and line ends in the golden file count.
    EXPECT_EQ(got, read_file(path)) << name;
  }
};

TEST_F(StmtRecords, ModelStatementDump) {
  expect_golden("model", "m1: MODEL y = x1 x2 / TYPE=NL MAXIT=50 NOINT CHOICE=(alt 1 2 3);");
}

TEST_F(StmtRecords, UtilityNestAndNloptionsDump) {
  expect_golden("utility_nest_nloptions",
                "UTILITY U(1, 2 @ 3) = x1;\nn: NEST LEVEL(1 2) = (1 2 @ 3, 4 @ 5);\n"
                "NLOPTIONS TECH=QN MAXITER=200;\nNLOPTIONS MAXITER=. ABSFCONV=1e-3 7 SOCKET=port;");
}

TEST_F(StmtRecords, RestartInitialIdAndByDump) {
  expect_golden("restart_initial_id_by",
                "MODEL y = a / RESTART;\nBY a DESCENDING b;\nMODEL y = a / RESTART=(ADDRANDOM) "
                "INITIAL=(1 TO 2 BY 0.5, -1);\nID z;\nOUTPUT OUT=pred P=prob XBETA=xb;");
}

TEST_F(StmtRecords, ByListKeepsDescendingAndNotsorted) {
  std::vector<ByRequest> by;
  bool notsorted = false, found = false;
  step([&] {
    // DESCENDING holds for the whole range after it: x1-x2 becomes two requests, both descending,
    // which with a makes three.
    host_system().step().text = "QRV DATA=fix;\nBY a DESCENDING x1-x2 NOTSORTED;";
    static ProcTaskRecord task;
    // A static is initialized once per process, so this assignment is what gives a repeated run of
    // the test a cleared record.
    task = ProcTaskRecord{};
    host_impl::host_parse_run(proc_grammar_descriptor(), &task, 0, nullptr, 0, 0);
    found = statement_by_list(&task, by, notsorted);
    host_impl::host_step_end(0, 0);
  });
  // found starts as false, so a step that ends before the list is read stops here, ahead of the
  // indexing below.
  ASSERT_TRUE(found) << log;
  ASSERT_EQ(by.size(), 3u);
  EXPECT_EQ(by[0].name, "a");
  EXPECT_FALSE(by[0].descending);
  EXPECT_EQ(by[1].name, "x1");
  EXPECT_TRUE(by[1].descending);
  EXPECT_TRUE(by[2].descending);
  EXPECT_TRUE(notsorted);
}

// The BY statement groups the procedure's input: its variables, in order,
// with DESCENDING and NOTSORTED, are the data set's BY groups after the parse.
TEST_F(StmtRecords, ByListGroupsTheInput) {
  std::vector<ByVar> by;
  bool notsorted = false;
  step([&] {
    host_system().step().text = "QRV DATA=fix;\nBY a DESCENDING x1 NOTSORTED;";
    static ProcTaskRecord task;
    task = ProcTaskRecord{};
    host_impl::host_parse_run(proc_grammar_descriptor(), &task, 0, nullptr, 0, 0);
    DataSetObject* d = data_services().find(static_cast<HostDataSet*>(task.input_handles[0]));
    // With no object behind the handle, by stays empty and the size assertion below fails with the
    // log, without a null access.
    if (d) {
      by = d->by;
      notsorted = d->notsorted;
    }
    host_impl::host_step_end(0, 0);
  });
  ASSERT_EQ(by.size(), 2u) << log;
  EXPECT_EQ(by[0].index, 0);
  EXPECT_FALSE(by[0].descending);
  // The index counts from 0 in data-set order: a, b, c, x1 puts a at 0 and x1 at 3.
  EXPECT_EQ(by[1].index, 3);
  EXPECT_TRUE(by[1].descending);
  EXPECT_TRUE(notsorted);
}

TEST_F(StmtRecords, SystemAndDiagonalOnlySetTheirBits) {
  std::string plain = dump_of("QRV DATA=fix;\nMODEL y = a;");
  std::string with = dump_of("QRV DATA=fix SYSTEM;\nMODEL y = a / DIAGONAL;");
  EXPECT_EQ(plain, "STMT QRV bits -\n  slot 6 given 1 data set WORK.FIX (input)\nSTMT MODEL bits -\n"
                   "  slot 4 given 1 list {y}\n  slot 5 given 1 list {1}\n");
  // Against the plain dump only the bits fields differ, from - to 1 for QRV and from - to 16 for
  // MODEL. The slot lines must stay identical.
  EXPECT_EQ(with, "STMT QRV bits 1\n  slot 6 given 1 data set WORK.FIX (input)\nSTMT MODEL bits 16\n"
                  "  slot 4 given 1 list {y}\n  slot 5 given 1 list {1}\n");
}

TEST_F(StmtRecords, ValueChecksCountOneErrorNamingTheValue) {
  // Texts without a QRV statement are still checked against WORK.FIX, as the ID message shows. The
  // size cases lie well over the limit of 100000: 1 TO 1e9 asks for a billion values and
  // x1-x999999 for 999999 names.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"MODEL y = a / LSMETHOD=9;", "the value 9 of LSMETHOD= must be from 1 to 8"},
      {"MODEL y = a / SINGULAR=2;", "the value 2 of SINGULAR= must be from 0 to 1"},
      {"QRV DATA=fix NCHOICE=3;", "the option NCHOICE is not valid in this statement (QRV statement)"},
      {"ID q;", "the variable q is not in the data set WORK.FIX (ID statement)"},
      {"MODEL y = a / INITIAL=(1 TO 1e9);", "a number list item has more than 100000 values"},
      {"ID x1-x999999;", "the range x1-x999999 names more than 100000 variables"},
      {"QRV DATA=fix(keep=a b);", "data set options (keep=a b) are not supported"},
      {"MODEL y = a / INITIAL=(1 TO 2 BY 0);", "a number list item steps by 0"},
  };
  for (const Case& c : cases) {
    ParseResult r = parse(c.text);
    // Exactly one error is required, so a check that reports twice, or sets off a second message,
    // fails too.
    EXPECT_EQ(r.errors, 1) << c.text << "\n" << log;
    EXPECT_TRUE(has(log, c.message)) << c.text << "\n" << log;
  }
  // In MODEL, NCHOICE= is stored.
  ParseResult r = parse("MODEL y = a / NCHOICE=3;");
  EXPECT_TRUE(has(r.dump, "slot 48 given 1 number 3")) << r.dump;
}

TEST_F(StmtRecords, VariableListsInDataSetOrder) {
  // A numbered range may count down (x3-x1), while a--c goes by position. The typed forms take the
  // positions between both ends and keep one type: a-NUMERIC-s drops s, and x5-CHARACTER-s keeps
  // only s. The last case shows that a quoted name and an upper-case Z both find their variables.
  struct Case {
    const char* list;
    const char* names;
  } cases[] = {
      {"x1-x3", "x1,x2,x3"},
      {"x3-x1", "x3,x2,x1"},
      {"a--c", "a,b,c"},
      {"a-NUMERIC-s", "a,b,c,x1,x2,x3,x4,x5,z,y,alt,type,data,u"},
      {"x5-CHARACTER-s", "s"},
      {"x:", "x1,x2,x3,x4,x5"},
      {"_NUMERIC_", "a,b,c,x1,x2,x3,x4,x5,z,y,alt,type,data,u"},
      {"_CHARACTER_", "s"},
      {"_ALL_", "a,b,c,x1,x2,x3,x4,x5,z,y,alt,type,data,u,s"},
      {"'x1'n Z", "x1,z"},
  };
  for (const Case& c : cases) {
    ParseResult r = parse(std::string("ID ") + c.list + ";");
    EXPECT_EQ(r.errors, 0) << c.list << "\n" << log;
    // The closing brace is part of the searched text, so extra names at the end of the list are
    // caught.
    EXPECT_TRUE(has(r.dump, std::string("slot 7 given 1 list {") + c.names + "}")) << c.list << "\n" << r.dump;
  }
  // Unlike x3-x1, a range by position must not run backwards.
  ParseResult r = parse("ID c--a;");
  EXPECT_EQ(r.errors, 1);
}

// A procedure action that installs another input data set: later lists
// are resolved against it.
ProcTaskRecord* g_task = nullptr;
// The callback is a plain function and ignores its last argument, so the handle reaches it through
// this global.
void* g_other = nullptr;
int32_t switch_input(ParserRecord*, ParseToken*, ActionRecord* a, void*) {
  // The switch has to fall after y is resolved and before the ID list is read, since y is only in
  // fix and q only in other.
  if (a->code == 49 && g_task) g_task->input_handles[0] = g_other;
  return 1;
}

TEST_F(StmtRecords, ListsFollowTheCurrentInput) {
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before data_open reads it. Its columns are q, a, while the ID list is a q: the dump must keep
  // the order of the list.
  std::ofstream(dir / "other.csv") << "q,a\n1,2\n";
  ParseResult r;
  int32_t code = step([&] {
    g_other = data_open("WORK", "other", false, kDsOpenRead);
    HostSystem& h = host_system();
    h.step().text = "QRV DATA=fix;\nMODEL y = a;\nID a q;";
    static ProcTaskRecord task;
    task = ProcTaskRecord{};
    task.action_callback = &switch_input;
    g_task = &task;
    host_impl::host_parse_run(proc_grammar_descriptor(), &task, 0, nullptr, 0, 0);
    r.errors = task.parse_errors;
    // The dump reads the step's statement arena, so it is taken before host_step_end.
    r.dump = dump_statements(&task, step_statement_arena());
    host_impl::host_step_end(0, 0);
  });
  // The static task keeps its callback after the test; with g_task null the callback changes
  // nothing.
  g_task = nullptr;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(r.errors, 0) << log;
  EXPECT_TRUE(has(r.dump, "slot 7 given 1 list {a,q}")) << r.dump;
  // The MODEL variable y came from fix: its number there is 10.
  EXPECT_TRUE(has(r.dump, "slot 4 given 1 list {y}")) << r.dump;
}

TEST_F(StmtRecords, DataSetNames) {
  // OUTPUT alone gets the next free WORK member, named in a note.
  std::ofstream(dir / "data1.csv") << "v\n1\n";
  // data1.csv already takes the name WORK.DATA1, so the first free member is DATA2.
  ParseResult r = parse("OUTPUT;");
  EXPECT_EQ(r.errors, 0) << log;
  EXPECT_TRUE(has(r.dump, "STMT OUTPUT bits -\n  slot 1 given 1 data set WORK.DATA2 (output)")) << r.dump;
  EXPECT_TRUE(has(log, "NOTE: [40/5] The output data set of the OUTPUT statement is WORK.DATA2.")) << log;

  // A quoted DATA= path is opened as given.
  std::string path = (dir / "given.csv").string();
  std::ofstream(path) << "k,l\n1,2\n";
  // ID l makes the parse look up a column of the file, so success shows more than an accepted
  // path.
  r = parse("QRV DATA='" + path + "';\nID l;");
  EXPECT_EQ(r.errors, 0) << log;
  EXPECT_TRUE(has(r.dump, "slot 6 given 1 data set " + path + " (input)")) << r.dump;

  // A library of its own; an unknown library is an error; no path is made
  // from an unchecked name.
  std::filesystem::create_directories(dir / "mylib");
  std::ofstream(dir / "mylib" / "m1.csv") << "a,b\n1,2\n";
  std::string why;
  ASSERT_TRUE(library_table().assign("MYLIB", (dir / "mylib").string(), why)) << why;
  // The library was assigned as MYLIB and is written here in lower case, so the lookup must ignore
  // case.
  r = parse("QRV DATA=mylib.m1;\nID b;");
  EXPECT_EQ(r.errors, 0) << log;
  r = parse("QRV DATA=nolib.x;");
  EXPECT_EQ(r.errors, 1);
  EXPECT_TRUE(has(log, "the library NOLIB is not known")) << log;
  r = parse("QRV DATA='../x'n;");
  EXPECT_EQ(r.errors, 1);
  EXPECT_TRUE(has(log, "the member name '../x' is not a name")) << log;

}

}  // namespace
