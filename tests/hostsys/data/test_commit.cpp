// Outputs of a step: readable once closed, committed at the end of a step
// with code 0 or 4, discarded otherwise; names that cannot be opened.
#include <cfloat>

#include "data_fixture.h"
#include "env/run_settings.h"

namespace {

using namespace host_impl;

class Commit : public DataTest {
 protected:
  // An output with one numeric variable v holding the given values.
  HostDataSet* write_member(const std::string& lib, const std::string& member, std::vector<double> values) {
    HostDataSet* out = data_open(lib, member, false, kDsOpenCreate);
    EXPECT_NE(out, nullptr);
    HostOutDef* def = nullptr;
    EXPECT_EQ(host_ds_outdef_new(out, 1, 0, &def), 0);
    HostVarDef vd;
    host_ds_vardef_init(&vd);
    vd.name[0] = 'v';
    vd.name_length = 1;
    double cell = 0;
    // The definition is given the address of cell, not a value, so cell has to outlive every write
    // made through def. That holds here because the loop below is the last to write.
    EXPECT_EQ(host_ds_outdef_add(def, &vd, 0, &cell, 0, 0, nullptr), 0);
    EXPECT_EQ(host_ds_outdef_end(def), 0);
    for (double v : values) {
      cell = v;
      // An observation takes two calls: this one builds the record from the bound cells, and the
      // write routine in slot 3 then adds it to the output.
      host_ds_write_obs(def, nullptr);
      HostRecordIo io{};
      io.data_set = out;
      EXPECT_EQ(out->routines->slot[3](&io), 0);
    }
    return out;
  }
  int dir_files(const std::string& dir) {
    int n = 0;
    // Adds 1 for a regular file and 0 for a directory, which the write failure test relies on.
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(Commit, FailedStepLeavesTheOldMemberAndNoTemporary) {
  put(out_dir(), "keep.csv", "v\n1\n");
  std::string before = slurp(out_dir() + "/keep.csv");
  HostDataSet* out = write_member("OUT", "keep", {5, 6});
  // Closing makes the output readable within the step but does not touch the library's file; that
  // waits for the step's end code.
  host_ds_close(out, 0);
  ::testing::internal::CaptureStderr();
  data_services().end_step(1020);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("OUT.KEEP"), std::string::npos) << log;
  EXPECT_EQ(slurp(out_dir() + "/keep.csv"), before);
  // Just the old keep.csv: neither a temporary nor a sidecar from the failed step.
  EXPECT_EQ(dir_files(out_dir()), 1);
}

TEST_F(Commit, MemberNeverWrittenLeavesTheOldOne) {
  put(out_dir(), "keep.csv", "v\n1\n");
  // Opened for creation but never given a definition, so even a step that ends with 0 has nothing
  // to put in place of the old member.
  HostDataSet* out = data_open("OUT", "keep", false, kDsOpenCreate);
  ASSERT_NE(out, nullptr);
  host_ds_close(out, 0);
  write_member("OUT", "made", {});  // a variable and no observations is written
  data_services().end_step(0);
  EXPECT_EQ(slurp(out_dir() + "/keep.csv"), "v\n1\n");
  EXPECT_FALSE(std::filesystem::exists(out_dir() + "/keep.meta.json"));
  EXPECT_EQ(slurp(out_dir() + "/made.csv"), "v\n");
}

TEST_F(Commit, WriteFailureFailsTheStep) {
  // A directory standing where the member's file should go makes the write fail whatever rights
  // the test runs with.
  std::filesystem::create_directory(out_dir() + "/dir.csv");
  write_member("OUT", "dir", {1});
  write_member("OUT", "fine", {2});
  host_system().begin_step(1);
  ::testing::internal::CaptureStderr();
  data_services().end_step(0);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("OUT.DIR could not be written"), std::string::npos) << log;
  // The step was ended with 0, so the 1020 comes from the failed commit itself. The other output
  // is still committed: one failure does not stop the rest.
  EXPECT_EQ(host_system().step_code(), 1020);
  EXPECT_EQ(slurp(out_dir() + "/fine.csv"), "v\n2\n");
  EXPECT_EQ(dir_files(out_dir()), 2);  // fine.csv and its sidecar, no temporary
}

TEST_F(Commit, CodeFourCommitsClosedAndOpenOutputs) {
  HostDataSet* closed = write_member("OUT", "a", {1});
  host_ds_close(closed, 0);
  write_member("OUT", "b", {2, 3});  // still open at the end of the step
  data_services().end_step(4);
  EXPECT_EQ(slurp(out_dir() + "/a.csv"), "v\n1\n");
  EXPECT_EQ(slurp(out_dir() + "/b.csv"), "v\n2\n3\n");
  EXPECT_TRUE(std::filesystem::exists(out_dir() + "/b.meta.json"));
  // Two members, each a CSV file and its sidecar.
  EXPECT_EQ(dir_files(out_dir()), 4);
  EXPECT_EQ(data_last_committed(), "OUT.B");
}

TEST_F(Commit, CloseAndReopenInTheStep) {
  HostDataSet* out = write_member("WORK", "tscs", {7, 8});
  EXPECT_EQ(data_open("WORK", "tscs", false, kDsOpenRead), nullptr);  // still being written
  ASSERT_EQ(host_ds_close(out, 0), 0);
  EXPECT_NE(host_ds_close(out, 0), 0);  // closed already
  // Closed but not yet committed, the member can be read in the same step, and by a name in
  // another case.
  HostDataSet* in = data_open("WORK", "TSCS", false, kDsOpenRead);
  ASSERT_NE(in, nullptr);
  int64_t obs = 0;
  xoinfo(in, kXoObservations, &obs);
  EXPECT_EQ(obs, 2);
  // close(1) drops the WORK member made in the step; another library's stays.
  EXPECT_EQ(host_ds_close(in, 1), 0);
  HostDataSet* kept = write_member("OUT", "kept", {1});
  EXPECT_EQ(host_ds_close(kept, 1), 0);
  EXPECT_EQ(data_services().open_data_sets(), 0);
  data_services().end_step(0);
  // The member was dropped before the commit, so a step ending with 0 writes no file for it.
  EXPECT_FALSE(std::filesystem::exists(work_dir() + "/tscs.csv"));
  EXPECT_TRUE(std::filesystem::exists(out_dir() + "/kept.csv"));
}

TEST_F(Commit, NamesThatCannotBeOpened) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(data_open("NOLIB", "x", false, kDsOpenRead), nullptr);
  EXPECT_EQ(data_open("OUT", "bad-name", false, kDsOpenCreate), nullptr);
  // A member name with a path in it could reach outside the library's directory, so it is refused
  // as a name.
  EXPECT_EQ(data_open("OUT", "../x", false, kDsOpenCreate), nullptr);
  EXPECT_EQ(data_open("OUT", "absent", false, kDsOpenRead), nullptr);
  EXPECT_EQ(data_open("OUT", "x", false, 0x12), nullptr);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("NOLIB"), std::string::npos);
  EXPECT_NE(log.find("bad-name"), std::string::npos);
  // Through the descriptor: blank library is WORK; a quoted name is a path.
  DsOpenDescData d{};
  std::memcpy(d.head.library, "        ", 8);
  // The descriptor's names are fixed-width fields padded with blanks and without a closing NUL;
  // member_length says that only the first 2 of the 32 bytes count.
  std::memcpy(d.head.member, "w1                              ", 32);
  d.head.member_length = 2;
  std::memcpy(d.head.member_type, "DATA    ", 8);
  d.head.open_mode = kDsOpenCreate;
  d.head.word_0x88 = -1;
  HostDataSet* ds = nullptr;
  ASSERT_EQ(host_ds_open(&ds, &d.head, 6), 0);
  XoinfoName name{};
  xoinfo(ds, kXoName, &name);
  EXPECT_EQ(std::string(name.text, static_cast<size_t>(name.length)), "WORK.W1");
  std::string path = std::string(QRV_DATA_FIXTURES) + "/bom_crlf.csv";
  DsOpenDescData q{};
  // Only a pointer and a length are stored, so path must stay alive until the open has returned.
  q.head.quoted_path = path.c_str();
  q.head.quoted_path_length = static_cast<int64_t>(path.size());
  q.head.open_mode = kDsOpenRead;
  ASSERT_EQ(host_ds_open(&ds, &q.head, 6), 0);
  int64_t obs = 0;
  xoinfo(ds, kXoObservations, &obs);
  EXPECT_EQ(obs, 3);
}

TEST_F(Commit, OutputRoundTripIsBitForBit) {
  // The x values are the ones a text round trip easily spoils: two kinds of missing value,
  // negative zero, a subnormal, decimals with no exact double, and the largest double.
  put(out_dir(), "src.csv", "x,s\n.,\"a,\"\"b\"\"\"\n.A,plain\n-0,x\n1e-310,y\n0.1,z\n0.3333333333333333,w\n"
                            "1.7976931348623157e308,v\n");
  HostDataSet* in = data_open("OUT", "src", false, kDsOpenRead);
  ASSERT_NE(in, nullptr);
  HostDataSet* out = data_open("OUT", "dst", false, kDsOpenCreate);
  HostOutDef* def = nullptr;
  ASSERT_EQ(host_ds_outdef_new(out, 4, 32, &def), 0);
  HostVarDef vd;
  host_ds_vardef_init(&vd);
  double cells[2];
  for (int i = 0; i < 2; ++i) {
    const char* n = i == 0 ? "P" : "XB";
    // The name is copied without its NUL. Reusing vd works because the second name is longer and
    // covers the first, and name_length is set each time.
    std::memcpy(vd.name, n, std::strlen(n));
    vd.name_length = static_cast<int16_t>(std::strlen(n));
    ASSERT_EQ(host_ds_outdef_add(def, &vd, 0, &cells[i], 0, 0, nullptr), 0);
  }
  // The copied variables follow the two computed ones, so a record of dst holds P at 0, XB at 8, x
  // at 16 and s at 24. The reads below use these offsets.
  ASSERT_EQ(host_ds_outdef_copy_vars(def, in, nullptr, 0, nullptr), 0);
  ASSERT_EQ(host_ds_outdef_end(def), 0);
  host_ds_next_group(in);
  HostRecordIo io{};
  io.data_set = in;
  std::vector<double> xs;
  while (in->routines->slot[0](&io) == 0) {
    // The copied variables are taken from the input record passed to host_ds_write_obs, while P
    // and XB come from cells, so both must be set for the same row before that call.
    in->current = io.buffer;
    xs.push_back(num(io.buffer, 0));
    cells[0] = num(io.buffer, 0);
    cells[1] = -num(io.buffer, 0);
    host_ds_write_obs(def, in->current);
    HostRecordIo w{};
    w.data_set = out;
    ASSERT_EQ(out->routines->slot[3](&w), 0);
  }
  // Ending the step commits dst, so what is opened next comes from the written file.
  data_services().end_step(0);
  HostDataSet* back = data_open("OUT", "dst", false, kDsOpenRead);
  ASSERT_NE(back, nullptr);
  HostRecordIo r{};
  r.data_set = back;
  for (size_t i = 0; i < xs.size(); ++i) {
    ASSERT_EQ(back->routines->slot[0](&r), 0);
    EXPECT_EQ(bits(num(r.buffer, 0)), bits(xs[i])) << i;
    EXPECT_EQ(bits(num(r.buffer, 16)), bits(xs[i])) << i;
    // Negating a missing value flips the sign bit of its NaN, so XB is compared only for real
    // numbers. For -0 it must come back as plain 0.
    if (!is_missing(xs[i])) {
      EXPECT_EQ(bits(num(r.buffer, 8)), bits(-xs[i])) << i;
    }
  }
  // The read after the last of the seven rows reports the end with a positive code.
  EXPECT_GT(back->routines->slot[0](&r), 0);
  // Starting the pass again returns to the first record, whose text held a comma and doubled
  // quotes.
  host_ds_pass_start(back, kPassGroup);
  ASSERT_EQ(back->routines->slot[0](&r), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(r.buffer) + 24, 5), "a,\"b\"");
  ASSERT_EQ(xs.size(), 7u);
  EXPECT_EQ(xs[6], DBL_MAX);
  EXPECT_EQ(xs[5], 1.0 / 3);
}

}  // namespace

namespace {

TEST(Libraries, NamesOptionsAndPaths) {
  for (const char* ok : {"a", "_x", "LIB12345", "work"}) EXPECT_TRUE(valid_libref(ok)) << ok;
  // A libref has at most 8 characters: LIB12345 fits and LIB123456 does not.
  for (const char* bad : {"", "1a", "LIB123456", "a-b", "a.b"}) EXPECT_FALSE(valid_libref(bad)) << bad;
  EXPECT_TRUE(valid_member_name(std::string(32, 'm')));
  EXPECT_FALSE(valid_member_name(std::string(33, 'm')));
  EXPECT_FALSE(valid_member_name("../x"));

  const char* argv[] = {"qrv", "--lib", "in=" QRV_DATA_FIXTURES, "--work=/tmp/qrv-libtest-work", "--lib", "bad"};
  HostRunSettings s;
  std::string error;
  // The index is set to the option's own word before each call: 1 takes its value from the next
  // word, 3 carries it after the equals sign, and 4 has a value without NAME=DIR, which gives -1.
  int i = 1;
  EXPECT_EQ(parse_run_option(6, const_cast<char**>(argv), i, s, error), 1);
  i = 3;
  EXPECT_EQ(parse_run_option(6, const_cast<char**>(argv), i, s, error), 1);
  i = 4;
  EXPECT_EQ(parse_run_option(6, const_cast<char**>(argv), i, s, error), -1);
  EXPECT_NE(error.find("NAME=DIR"), std::string::npos);
  library_table().reset();
  ASSERT_TRUE(apply_library_settings(s, error)) << error;
  // The library was given as "in" and is found as IN, while the member name is lowered to make the
  // file name.
  EXPECT_EQ(library_table().member_path("IN", "Trips"), std::string(QRV_DATA_FIXTURES) + "/trips.csv");
  EXPECT_EQ(library_table().directory("work"), "/tmp/qrv-libtest-work");
  // WORK cannot be assigned as an ordinary library, even to a directory that exists.
  s.libraries = {{"WORK", "/tmp"}};
  EXPECT_FALSE(apply_library_settings(s, error));
  s.libraries = {{"x", "/no/such/dir"}};
  EXPECT_FALSE(apply_library_settings(s, error));
  EXPECT_NE(error.find("/no/such/dir"), std::string::npos);
  library_table().reset();
  std::filesystem::remove_all("/tmp/qrv-libtest-work");
}

}  // namespace
