// OUTEST= and OUT= members under faults: a member that is not written ends
// the step with a failing code, and whatever happens an existing member
// keeps its bytes unless the step wrote it whole; a member put in place is
// named in the log with its file, and one that was not is not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ref_support.h"

namespace {

const std::string kQrv = QRV_BINARY;
const std::string kOld = "old,member\n1,2\n";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int step_code(const RefRun& run) {
  if (!run.doc.is_object() || !run.doc.contains("steps") || run.doc["steps"].empty()) return -1;
  return run.doc["steps"][0].value("code", -1);
}

// The travel example with OUTEST= and OUT= in library OUT.
std::string script(const std::string& outest, const std::string& out) {
  return "QRV DATA=ref.travel " + outest +
         ";\n  MODEL choice = cost time / TYPE=CL CHOICE=(mode 1 2 3);\n  ID id;\n  OUTPUT " + out + " P=prob;\n";
}

struct Library {
  RefScratch scratch;
  std::string lib;
  Library() {
    lib = scratch.dir() + "/lib";
    std::filesystem::create_directories(lib);
    std::filesystem::copy_file(std::string(QRV_SOURCE_DIR) + "/examples/travel.csv", scratch.dir() + "/travel.csv");
    put(lib + "/est.csv", kOld);
    put(lib + "/pred.csv", kOld);
  }
  RefRun run(const std::string& text, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--lib", "out=" + lib});
    return run_qrv(kQrv, scratch.dir(), text, args, scratch);
  }
};

TEST(OutputCommit, FaultsNeverPassForSuccessAndKeepTheOldMember) {
  struct Case {
    const char* what;
    std::function<void(Library&)> arrange;
    std::string text;
    std::vector<std::string> args;
    int code, exit;
    bool est_kept, pred_kept;
  };
  const std::string both = script("OUTEST=out.est", "OUT=out.pred");
  // The second model lacks the restricted name and fails, so the step ends
  // with a warning code, and an ERROR, after the first one's OUT= was made.
  const std::string warned =
      "QRV DATA=ref.travel;\n  MODEL choice = cost time / TYPE=CL CHOICE=(mode 1 2 3);\n  ID id;\n"
      "  RESTRICT time = -0.05;\n  OUTPUT OUT=out.pred P=prob;\n  MODEL choice = cost / TYPE=CL CHOICE=(mode 1 2 3);\n";
  const auto pred_directory = [](Library& s) {
    std::filesystem::remove(s.lib + "/pred.csv");
    std::filesystem::create_directory(s.lib + "/pred.csv");
  };
  const std::vector<Case> cases = {
      {"written", [](Library&) {}, both, {}, 0, 0, false, false},
      {"member path a directory",
       [](Library& s) {
         std::filesystem::remove(s.lib + "/est.csv");
         std::filesystem::create_directory(s.lib + "/est.csv");
       },
       both, {}, 1020, 2, false, false},
      {"missing directory", [](Library&) {}, script("OUTEST='nosuch/est.csv'", "OUT=out.pred"), {}, 1020, 2, true, false},
      {"step ending with a warning", [](Library&) {}, warned, {}, 4, 2, true, false},
      {"member path a directory in a step ending with a warning", pred_directory, warned, {}, 1020, 2, true, false},
      {"optimiser not loaded", [](Library&) {}, both, {"--fail", "host_module_load"}, 1008, 2, true, true},
      {"OUTEST= given twice: the later one wins", [](Library&) {},
       script("OUTEST=out.est OUTEST=out.est2", "OUT=out.pred OUT=out.pred2"), {}, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Library s;
    c.arrange(s);
    const RefRun run = s.run(c.text, c.args);
    EXPECT_EQ(step_code(run), c.code) << run.err;
    EXPECT_EQ(run.exit_status, c.exit) << run.err;
    if (std::filesystem::is_regular_file(s.lib + "/est.csv")) {
      EXPECT_EQ(slurp(s.lib + "/est.csv") == kOld, c.est_kept);
    }
    if (std::filesystem::is_regular_file(s.lib + "/pred.csv")) {
      EXPECT_EQ(slurp(s.lib + "/pred.csv") == kOld, c.pred_kept);
    }
    for (const auto& e : std::filesystem::directory_iterator(s.lib))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path() << " left behind";
  }
}

// The note of each member put in place names its file; a quoted path is
// resolved from the current directory (the run's folder here).
TEST(OutputCommit, EachMemberPutInPlaceIsNamedWithItsFile) {
  Library s;
  std::filesystem::create_directory(s.scratch.dir() + "/sub");
  const RefRun run = s.run(script("OUTEST='sub/../est_here.csv'", "OUT=out.pred"));
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.err.find("NOTE: [129/9112] Data set sub/../est_here.csv was written to " + s.scratch.dir() +
                         "/est_here.csv.\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("NOTE: [129/9112] Data set OUT.PRED was written to " + s.lib + "/pred.csv.\n"),
            std::string::npos)
      << run.err;

  // The estimates cannot be put in place: their error and no note; the
  // predictions still go in place, with theirs.
  Library f;
  std::filesystem::remove(f.lib + "/est.csv");
  std::filesystem::create_directory(f.lib + "/est.csv");
  const RefRun failed = f.run(script("OUTEST=out.est", "OUT=out.pred"));
  EXPECT_EQ(step_code(failed), 1020) << failed.err;
  EXPECT_EQ(failed.err.find("Data set OUT.EST was written"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("NOTE: [129/9112] Data set OUT.PRED was written to " + f.lib + "/pred.csv.\n"),
            std::string::npos)
      << failed.err;
}

// Every allocation of the run failed in turn: a step that ends 0 wrote both
// members whole; any other end leaves both as they were.
TEST(OutputCommit, AnyFailedAllocationKeepsTheOldMembers) {
  Library probe;
  const std::string both = script("OUTEST=out.est", "OUT=out.pred");
  const RefRun good = probe.run(both);
  ASSERT_EQ(good.exit_status, 0) << good.err;
  const std::string est = slurp(probe.lib + "/est.csv"), pred = slurp(probe.lib + "/pred.csv");
  int failed = 0;
  for (int n = 1; n <= 160; ++n) {
    SCOPED_TRACE("alloc:" + std::to_string(n));
    Library s;
    const RefRun run = s.run(both, {"--fail", "alloc:" + std::to_string(n)});
    const std::string e = slurp(s.lib + "/est.csv"), p = slurp(s.lib + "/pred.csv");
    if (run.exit_status == 0) {
      EXPECT_EQ(e, est);
      EXPECT_EQ(p, pred);
    } else {
      ++failed;
      EXPECT_NE(step_code(run), 0);
      EXPECT_EQ(e, kOld);
      EXPECT_EQ(p, kOld);
    }
  }
  EXPECT_GT(failed, 0) << "no injected failure reached the run";
}

TEST(OutputCommit, ReadOnlyLibrary) {
  Library s;
  std::filesystem::permissions(s.lib, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool writable = ::access(s.lib.c_str(), W_OK) == 0;
  if (writable) {
    std::filesystem::permissions(s.lib, std::filesystem::perms::owner_all);
    GTEST_SKIP() << "this user writes into a read-only directory (root), so the fault cannot be made";
  }
  const RefRun run = s.run(script("OUTEST=out.est", "OUT=out.pred"));
  std::filesystem::permissions(s.lib, std::filesystem::perms::owner_all);
  EXPECT_EQ(step_code(run), 1020) << run.err;
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(slurp(s.lib + "/est.csv"), kOld);
  EXPECT_EQ(slurp(s.lib + "/pred.csv"), kOld);
}

// A writer killed mid-write leaves its temporaries; the next run that
// assigns the library removes them, and only them.
TEST(OutputCommit, StaleTemporariesAreRemoved) {
  Library s;
  put(s.lib + "/est.csv.tmp999999999", "half");
  put(s.lib + "/est.meta.json.tmp999999999", "half");
  put(s.lib + "/notes.tmp1", "kept");
  const std::string live = s.lib + "/est.csv.tmp" + std::to_string(::getpid());
  put(live, "a writer that still runs");
  const RefRun run = s.run(script("OUTEST=out.est", "OUT=out.pred"));
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(s.lib + "/est.csv.tmp999999999"));
  EXPECT_FALSE(std::filesystem::exists(s.lib + "/est.meta.json.tmp999999999"));
  EXPECT_TRUE(std::filesystem::exists(s.lib + "/notes.tmp1"));
  EXPECT_TRUE(std::filesystem::exists(live));
}

}  // namespace
