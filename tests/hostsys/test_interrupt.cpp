// Interrupts: the handler's own path, taken while an output member is half
// written, removes the host's temporary files, writes the prepared
// document and its line, and ends the process by the signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "data/csv.h"
#include "data/table.h"
#include "env/cleanup_table.h"
#include "step/interrupt.h"

namespace {

namespace fs = std::filesystem;

// Checks that an interrupted process cleans up after itself, using a real child process and real
// signals. The parent forks, places a FIFO where the child's temporary file would go, and releases
// the child through a pipe; the child then blocks in the middle of its write. The parent sends the
// signals, waits for the child's death and reads back the member, the document and the error text
// that are left on disk. The cleanup table is also tested alone, within the test process.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Enough rows that the member's text fills a pipe many times over.
Table big_table() {
  Table t;
  t.schema.add({"x", VarKind::Num, 8, "", "", 0});
  for (int i = 0; i < 200000; ++i) {
    const double v = i + 0.125;
    // The schema has one 8-byte numeric column, so the bytes of v are a whole row.
    t.append(reinterpret_cast<const uint8_t*>(&v));
  }
  return t;
}

class InterruptAsyncPath : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory; a
    // leftover under the same name is removed first.
    dir_ = fs::temp_directory_path() / ("qrv-interrupt-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(InterruptAsyncPath, MidWriteRemovesTemporariesAndEndsBySignal) {
  struct Case {
    const char* what;
    int sig;
    int signals;   // sent one after the other
    int grace_ms;  // the first signal's grace time
  };
  // In the first case the child is stuck and makes no entry call, so its 100 ms run out. In the
  // second the grace time is a minute, so a prompt end must come from the second signal.
  const Case cases[] = {
      {"no entry call within the grace time", SIGINT, 1, 100},
      {"a second signal", SIGTERM, 2, 60000},
  };
  const Table table = big_table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path member = dir_ / "m.csv", doc = dir_ / "doc.json", err = dir_ / "stderr.txt";
    // The old content lets the end of the test show that the half-written member never replaced
    // it.
    std::ofstream(member, std::ios::binary) << "old\n";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDERR_FILENO);
      host_interrupt_install();
      host_interrupt_set_grace_ms(c.grace_ms);
      host_interrupt_set_document(doc.string(), [](int sig, int step) {
        return "{\"signal\": " + std::to_string(sig) + ", \"step\": " + std::to_string(step) + "}\n";
      });
      host_interrupt_set_step(3);
      char byte;
      // The child waits here until the parent has made the FIFO, whose name needs the child's pid.
      // Exit codes 90 and 91 tell a failed wait from a finished write in the failure message
      // below.
      if (::read(go[0], &byte, 1) != 1) ::_exit(90);
      std::string error;
      write_csv_member(table, member.string(), sidecar_path_for(member.string()), nullptr, error);
      ::_exit(91);  // the write must never end
    }
    ::close(go[0]);
    // The member's temporary is a FIFO that the test reads a little of and
    // then leaves full, so the writer is stopped inside its write.
    const fs::path temporary = member.string() + temporary_suffix(pid);
    // This must come before the byte is sent, or the child could create an ordinary file under
    // that name and never block.
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    // Opening for reading waits until the child opens the FIFO for writing, and the read then
    // proves that the write has begun.
    const int fifo = ::open(temporary.c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    char buf[4096];
    ASSERT_GT(::read(fifo, buf, sizeof buf), 0);
    for (int k = 0; k < c.signals; ++k) {
      // The pause lets the writer fill the FIFO before the first signal, and keeps a second one
      // from merging with a first that is still pending.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(pid, c.sig);
    }
    int status = 0;
    // The read end stays open until the child is gone; closing it earlier would break the pipe and
    // disturb the writer.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fifo);
    ::close(go[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    EXPECT_EQ(slurp(member), "old\n");
    EXPECT_EQ(slurp(doc), "{\"signal\": " + std::to_string(c.sig) + ", \"step\": 3}\n");
    const std::string name = c.sig == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_EQ(slurp(err), "ERROR: The run was interrupted by " + name +
                              " during step 3 and ended at once; its temporary files were removed.\n");
  }
}

TEST(CleanupTable, TracksUntilForgottenAndRemovesWholeDirectories) {
  const fs::path dir = fs::temp_directory_path() / ("qrv-cleanup-test-" + std::to_string(::getpid()));
  fs::create_directories(dir / "work");
  std::ofstream(dir / "a.tmp") << "a";
  std::ofstream(dir / "kept") << "k";
  std::ofstream(dir / "work" / "m.csv") << "m";
  // The table is shared by the whole process, so counts are compared with this starting value and
  // not with zero.
  const int before = cleanup_tracked_count();
  const int a = cleanup_track((dir / "a.tmp").string(), CleanupKind::File);
  const int kept = cleanup_track((dir / "kept").string(), CleanupKind::File);
  const int work = cleanup_track((dir / "work").string(), CleanupKind::Directory);
  // A path of kCleanupPathBytes characters is too long and gets -1. It takes no entry, as the
  // count of before + 2 shows.
  EXPECT_EQ(cleanup_track(std::string(kCleanupPathBytes, 'x'), CleanupKind::File), -1);
  cleanup_untrack(kept);
  EXPECT_EQ(cleanup_tracked_count(), before + 2);
  cleanup_remove_all_signal_safe();
  EXPECT_FALSE(fs::exists(dir / "a.tmp"));
  EXPECT_FALSE(fs::exists(dir / "work"));
  EXPECT_TRUE(fs::exists(dir / "kept"));
  // The slots are given back after their paths are gone, which returns the count to where it
  // began.
  cleanup_untrack(a);
  cleanup_untrack(work);
  EXPECT_EQ(cleanup_tracked_count(), before);
  fs::remove_all(dir);
}

}  // namespace
