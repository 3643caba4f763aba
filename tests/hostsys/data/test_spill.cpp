// Outputs past their memory limit keep their records in a temporary file:
// read back they are the records of the same output kept in memory (reads,
// BY groups and their order check, rewinds, group references, the member
// written at the end of the step), and a failing file ends the step naming
// the data set, the directory and the reason.
#include <sys/resource.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "data_fixture.h"

namespace {

using namespace host_impl;

// About 32 kB a record: a reader's 1 MB window holds 32 of them, and the
// file's 1 MB write buffer as many, so 100 records move both several times.
constexpr int32_t kTextLength = 32000;
constexpr int64_t kRecordLength = 8 + 8 + kTextLength;

// The text of record v: its number at both ends of a run of one letter, so
// a record read from the wrong place or cut short shows.
std::string text_of(int v) {
  std::string t(kTextLength, static_cast<char>('a' + v % 26));
  std::string n = std::to_string(v);
  t.replace(0, n.size(), n);
  t.replace(t.size() - n.size(), n.size(), n);
  return t;
}

struct Seen {
  int32_t code = 0;
  bool spilled = false;            // the records were in a file
  std::vector<std::string> reads;  // what the reader saw, in order
  std::string csv, sidecar;        // the member written at the end of the step
  std::string log;
};

class Spill : public DataTest {
 protected:
  void TearDown() override {
    data_services().set_spill_limit(kOutputSpillBytes);
    DataTest::TearDown();
  }

  // OUT.SPL with a BY key g, the record number v and its text t, one record
  // per key, written through the inline routine.
  void write(HostDataSet* out, const std::vector<double>& keys) {
    HostOutDef* def = nullptr;
    ASSERT_EQ(host_ds_outdef_new(out, 3, 0, &def), 0);
    double g = 0, v = 0;
    std::string t(kTextLength, ' ');
    const char* names[] = {"g", "v", "t"};
    for (int i = 0; i < 3; ++i) {
      HostVarDef vd;
      host_ds_vardef_init(&vd);
      vd.name[0] = names[i][0];
      vd.name_length = 1;
      if (i == 2) {
        vd.type = kVarChar;
        vd.length = kTextLength;
      }
      void* value = i == 0 ? static_cast<void*>(&g) : i == 1 ? static_cast<void*>(&v) : t.data();
      ASSERT_EQ(host_ds_outdef_add(def, &vd, 0, value, 0, 0, nullptr), 0);
    }
    ASSERT_EQ(host_ds_outdef_end(def), 0);
    for (size_t i = 0; i < keys.size(); ++i) {
      g = keys[i];
      v = static_cast<double>(i);
      const std::string text = text_of(static_cast<int>(i));
      std::memcpy(t.data(), text.data(), text.size());  // in place: the definition holds t's address
      host_ds_write_obs(def, nullptr);
      HostRecordIo io{};
      io.data_set = out;
      ASSERT_EQ(out->routines->slot[3](&io), 0);
    }
  }

  // One record as the reader sees it; a wrong text is a failure of its own.
  static std::string seen(const void* rec) {
    const int v = static_cast<int>(num(rec, 8));
    const std::string t(static_cast<const char*>(rec) + 16, kTextLength);
    EXPECT_TRUE(t == text_of(v)) << "the text of record " << v;
    return std::to_string(num(rec, 0)) + ":" + std::to_string(v);
  }

  static bool next(HostDataSet* ds, bool entries) {
    HostRecordIo io{};
    io.data_set = ds;
    int32_t status;
    if (entries) {
      host_ds_read_next(&io);
      status = static_cast<int32_t>(ds->status);
    } else {
      status = ds->routines->slot[0](&io);
    }
    if (status != 0) return false;
    ds->current = io.buffer;
    return true;
  }

  // Writes OUT.SPL under the limit, reads it back by groups of g: each
  // group's reference before its first read, its records, the group again
  // after a rewind; then every group once more after a restart. The step
  // then commits the member.
  Seen run(int64_t limit, const std::vector<double>& keys, bool entries) {
    host_system().begin_step(1);
    data_services().set_spill_limit(limit);
    data_services().entries_path = entries;
    Seen s;
    ::testing::internal::CaptureStderr();
    s.code = step_code([&] {
      HostDataSet* out = data_open("OUT", "spl", false, kDsOpenCreate);
      ASSERT_NE(out, nullptr);
      write(out, keys);
      ASSERT_EQ(host_ds_close(out, 0), 0);
      HostDataSet* in = data_open("OUT", "spl", false, kDsOpenRead);
      ASSERT_NE(in, nullptr);
      s.spilled = data_services().find(in)->table->spill != nullptr;
      std::string reason;
      ASSERT_TRUE(data_attach_by(in, {{"g"}}, false, reason)) << reason;
      int64_t obs = 0;
      xoinfo(in, kXoObservations, &obs);
      s.reads.push_back("obs " + std::to_string(obs));
      for (int pass = 0; pass < 2; ++pass) {
        host_ds_pass_start(in, kPassRestart);
        while (host_ds_next_group(in)) {
          const void* ref = nullptr;
          xoinfo(in, kXoRecord, &ref);
          s.reads.push_back("group " + seen(ref));
          for (int again = 0; again < (pass == 0 ? 2 : 1); ++again) {
            host_ds_pass_start(in, kPassGroup);
            while (next(in, entries)) s.reads.push_back(seen(in->current));
          }
        }
      }
    });
    data_services().end_step(s.code);
    if (s.code == 0) {
      s.csv = slurp(out_dir() + "/spl.csv");
      s.sidecar = slurp(out_dir() + "/spl.meta.json");
    }
    s.log = ::testing::internal::GetCapturedStderr();
    return s;
  }
};

std::vector<double> runs_of_seven(int n) {
  std::vector<double> keys;
  for (int i = 0; i < n; ++i) keys.push_back(i / 7);
  return keys;
}

TEST_F(Spill, RecordsGroupsRewindsAndMemberAsFromMemory) {
  const int n = 100;
  const std::vector<double> keys = runs_of_seven(n);
  const Seen memory = run(kOutputSpillBytes, keys, false);
  ASSERT_EQ(memory.code, 0) << memory.log;
  ASSERT_EQ(memory.reads.size(), 1u + 2 * 15 + 3 * n);  // 15 groups, each read three times
  EXPECT_EQ(memory.reads[1], "group 0.000000:0");
  EXPECT_EQ(memory.reads.back(), "14.000000:99");
  ASSERT_GT(memory.csv.size(), static_cast<size_t>(n * kTextLength));
  EXPECT_FALSE(memory.spilled);
  struct Case {
    const char* what;
    int64_t limit;
    bool entries;
    bool spilled;
  };
  const Case cases[] = {
      {"the first record goes to the file", 1, false, true},
      {"the same through the read entry", 1, true, true},
      {"three records in memory, then the file", 3 * kRecordLength, false, true},
      // The 40 go to the file at once, so its buffer holds 72..99 when the
      // reader's last window (96..99) is read: a read inside the buffer.
      {"forty records in memory: file writes out of step with the windows", 40 * kRecordLength, false, true},
      {"the last record passes the limit", n * kRecordLength - 1, false, true},
      {"every record fits the limit", n * kRecordLength, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Seen spilled = run(c.limit, keys, c.entries);
    ASSERT_EQ(spilled.code, 0) << spilled.log;
    EXPECT_EQ(spilled.spilled, c.spilled);
    EXPECT_EQ(spilled.reads, memory.reads);
    EXPECT_TRUE(spilled.csv == memory.csv);
    EXPECT_EQ(spilled.sidecar, memory.sidecar);
    EXPECT_EQ(spilled.log, memory.log);
  }
}

// The order check compares each record with the one before it, also when
// the two lie in different windows of the file.
TEST_F(Spill, OrderBreakAtTheEdgeOfAWindow) {
  // The break is at the first record of the second window; what the first
  // window's last place holds once the second is read (record 63) is no
  // break, so a compare with a stale record would pass over it.
  std::vector<double> keys(64, 1);
  std::fill(keys.begin(), keys.begin() + 32, 5);
  const Seen memory = run(kOutputSpillBytes, keys, false);
  const Seen spilled = run(1, keys, false);
  EXPECT_EQ(memory.code, 1020);
  EXPECT_EQ(spilled.code, 1020);
  EXPECT_NE(memory.log.find("observation 33 is out of order"), std::string::npos) << memory.log;
  EXPECT_EQ(spilled.log, memory.log);
}

TEST_F(Spill, FileThatCannotBeMadeEndsTheStep) {
  const std::string gone = (root_ / "gone").string();
  std::filesystem::create_directory(gone);
  std::string reason;
  ASSERT_TRUE(library_table().set_work(gone, reason)) << reason;
  data_services().set_spill_limit(1);
  HostDataSet* out = data_open("OUT", "spl", false, kDsOpenCreate);
  ASSERT_NE(out, nullptr);
  std::filesystem::remove(gone);
  ::testing::internal::CaptureStderr();
  int32_t code = step_code([&] { write(out, {1, 2}); });
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1020);
  EXPECT_NE(log.find("Data set OUT.SPL grew past what is kept in memory, and a temporary file for its records could "
                     "not be made in " + gone + ": " + std::strerror(ENOENT)),
            std::string::npos)
      << log;
}

// The file refuses bytes past the process's file-size limit, as a full disk
// would refuse them.
TEST_F(Spill, WriteRefusedByTheFileEndsTheStep) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  data_services().set_spill_limit(1);
  ::testing::internal::CaptureStderr();
  int32_t code = step_code([&] {
    HostDataSet* out = data_open("OUT", "spl", false, kDsOpenCreate);
    ASSERT_NE(out, nullptr);
    write(out, runs_of_seven(100));
  });
  std::string log = ::testing::internal::GetCapturedStderr();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(code, 1020);
  EXPECT_NE(log.find("Data set OUT.SPL could not write its records to its temporary file in " + work_dir() + ": " +
                     std::strerror(EFBIG)),
            std::string::npos)
      << log;
  EXPECT_TRUE(std::filesystem::is_empty(work_dir())) << "the file has no name to leave behind";
}

// The open file descriptors whose files lie in dir and have no name.
std::vector<int> unnamed_files_in(const std::string& dir) {
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(dir + "/", 0) == 0 && target.find("(deleted)") != std::string::npos)
      fds.push_back(std::stoi(e.path().filename().string()));
  }
  return fds;
}

// A file cut short under its reader: the records cannot be read back,
// neither by a reader nor by the commit that writes the member.
TEST_F(Spill, FileCutShortEndsTheStep) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "read");
    host_system().begin_step(1);
    data_services().set_spill_limit(1);
    ::testing::internal::CaptureStderr();
    int32_t code = step_code([&] {
      HostDataSet* out = data_open("OUT", "spl", false, kDsOpenCreate);
      ASSERT_NE(out, nullptr);
      write(out, runs_of_seven(100));
      ASSERT_EQ(host_ds_close(out, 0), 0);
      const std::vector<int> fds = unnamed_files_in(work_dir());
      ASSERT_EQ(fds.size(), 1u) << "the output's file";
      ASSERT_EQ(::ftruncate(fds[0], 0), 0);
      if (commit) return;
      HostDataSet* in = data_open("OUT", "spl", false, kDsOpenRead);
      ASSERT_NE(in, nullptr);
      next(in, false);
    });
    if (commit) data_services().end_step(code);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(commit ? host_system().step_code() : code, 1020);
    EXPECT_NE(log.find("Data set OUT.SPL could not read its records back from its temporary file in " + work_dir() +
                       ": " + std::strerror(EIO)),
              std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(out_dir() + "/spl.csv"));
    data_services().end_step(1020);
  }
}

}  // namespace

namespace {

// A failed read and a failed write are two failures: appends after a read
// that failed go on and succeed, and a write that fails later is reported
// as the write it is, beside the read.
TEST(SpillFileFailures, ReadAndWriteFailuresAreKeptApart) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  SpillFailure made{};
  std::unique_ptr<SpillFile> f = SpillFile::create(dir, &made);
  ASSERT_NE(f, nullptr);
  const uint8_t bytes[16] = {1, 2, 3};
  ASSERT_TRUE(f->append(bytes, sizeof bytes));
  uint8_t out[16];
  EXPECT_FALSE(f->read(8, out, sizeof out));  // past the end
  ASSERT_TRUE(f->read_failure().has_value());
  EXPECT_EQ(f->read_failure()->op, SpillOp::Read);
  EXPECT_TRUE(f->append(bytes, sizeof bytes));
  EXPECT_FALSE(f->write_failure().has_value());
  EXPECT_EQ(f->size(), 32);
  ASSERT_TRUE(f->read(16, out, sizeof out));
  EXPECT_EQ(out[0], 1);

  // Past the process's file-size limit the buffered bytes are refused.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::vector<uint8_t> big(2u << 20, 7);
  const bool appended = f->append(big.data(), big.size());
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(appended);
  ASSERT_TRUE(f->write_failure().has_value());
  EXPECT_EQ(f->write_failure()->op, SpillOp::Write);
  EXPECT_EQ(f->write_failure()->err, EFBIG);
  EXPECT_EQ(f->read_failure()->op, SpillOp::Read);
}

}  // namespace
