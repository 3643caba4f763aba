// The module's record protocols and sort glue against the host's data
// services: both DSPATH paths, the observation counter, the write protocol,
// the sort through its trampoline, and the step's clean-up of data sets and
// utility files.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "abi/missing.h"
#include "data/ds_object.h"
#include "data/library.h"
#include "host_test_library.h"
#include "host/host_vectors.h"
#include "host/rt_dsio.h"
#include "host/rt_sort.h"
#include "host_test_step.h"
#include "util/util_files.h"

namespace {

class DataGlue : public HostStepTest {
 protected:
  // Three records with numeric a and b and text s. The "." in the second record is a missing b,
  // and the texts differ in length so that padding shows.
  void SetUp() override {
    HostStepTest::SetUp();
    dir_ = host_test_library("glue");
    std::ofstream(dir_ / "lib" / "in.csv") << "a,b,s\n1,2,xy\n3,.,abc\n5,6,z\n";
  }
  // The directory goes last, after the data sets and utility files have been ended and the library
  // table reset, so nothing is still using files in it.
  void TearDown() override {
    hs.begin_step(1);  // drops anything a test left registered
    data_services().end_step(1012);
    utility_files().end_step();
    library_table().reset();
    std::filesystem::remove_all(dir_);
  }
  // The status check does not stop the test, so after a failed open the failure is recorded and
  // the pointer is still returned.
  static HostDataSet* open(const char* lib, const char* member, uint32_t mode) {
    int32_t rc = 0;
    HostDataSet* ds = host_test_open_member(lib, member, mode, &rc);
    EXPECT_EQ(rc, 0);
    return ds;
  }
  std::filesystem::path dir_;
};

// Counts host_io_status calls with status 0 and passes them on.
int zero_status_calls = 0;
// The entry that was in the slot before the counting one. It must be set before the counting entry
// is installed, since that one calls through it.
void* real_io_status = nullptr;
void counting_io_status(HostRecordIo* io, int32_t status, int32_t operation) {
  if (status == 0) ++zero_status_calls;
  reinterpret_cast<void (*)(HostRecordIo*, int32_t, int32_t)>(real_io_status)(io, status, operation);
}

// What one pass over a data set delivered, with the observation counter as it stood afterwards.
struct Read {
  std::vector<double> rows;  // 4 doubles per record
  std::string texts;
  std::vector<double> fixed;
  int64_t counter;
};

// Reads the data set to its end through a read list with two kinds of target: offsets into the
// caller's row for variables 1 and 2, and fixed addresses for variable 2 again and for the text
// variable 3.
Read read_all(HostDataSet* ds, uint32_t frame_flags) {
  HostVarList* list = nullptr;
  EXPECT_EQ(host_ds_readlist_new(ds, 5, &list), 0);
  // Variable k goes to byte 8 * k, so a lands in row[1] and b in row[2]. No list item targets
  // row[0] and row[3], which therefore show stray writes.
  for (int k = 1; k <= 2; ++k) host_ds_readlist_add(list, k, 8 * k, nullptr, 8, 8, 0, 0);
  double fixed = 0;
  char text[4];
  host_ds_readlist_add(list, 2, 0, &fixed, 8, 102, 0, 0);
  host_ds_readlist_add(list, 3, 0, text, 4, 2, 0, 0);
  host_ds_readlist_end(list);
  // The test calls this function twice on one data set and expects equally many rows, so this
  // sequence has to bring the data set back to its first record.
  host_ds_pass_start(ds, 70);
  host_ds_next_group(ds);
  host_ds_pass_start(ds, 66);
  Read r;
  HostRecordIo io;
  std::memset(&io, 0, sizeof io);
  io.data_set = ds;
  io.operation = kIoReadNext;
  io.flags = frame_flags;
  double row[4];
  for (;;) {
    // Clearing before each read keeps a value of the previous record from passing for one of this
    // record.
    std::memset(row, 0, sizeof row);
    if (!rt_ds_read_obs(&io, list, row)) break;
    r.rows.insert(r.rows.end(), row, row + 4);
    // text and fixed are overwritten by the next read, so their values are saved now. The text has
    // no terminator and is taken as 4 bytes.
    r.texts.append(text, 4);
    r.fixed.push_back(fixed);
  }
  r.counter = ds->observations;
  host_ds_readlist_free(list);
  return r;
}

TEST_F(DataGlue, ReadProtocolGivesTheSameRowsOnBothPaths) {
  real_io_status = hs.entry_slot(48, 39);
  // From here on, status calls through this slot are counted. The old entry is put back after the
  // loop.
  hs.entry_slot(48, 39) = reinterpret_cast<void*>(&counting_io_status);
  Read inline_path, entry_path;
  for (bool entries : {false, true}) {
    hs.settings().options.erase("DSPATH");
    if (entries) hs.settings().options["DSPATH"] = "entries";
    zero_status_calls = 0;
    int32_t code = step([&] {
      HostDataSet* ds = open("LIB", "in", kDsOpenRead);
      EXPECT_EQ(ds->flags, entries ? 3 : 0);
      Read counted = read_all(ds, kIoCountObservations);
      Read uncounted = read_all(ds, 0);
      EXPECT_EQ(counted.counter, 3);
      EXPECT_EQ(uncounted.counter, 3);  // grows only with frame flag 0x40, which the second read lacks
      ASSERT_EQ(counted.rows.size(), uncounted.rows.size());
      // The comparison is by bits, so two missing values match when they carry the same pattern,
      // which a floating-point comparison would not grant for NaNs.
      EXPECT_EQ(std::memcmp(counted.rows.data(), uncounted.rows.data(), counted.rows.size() * sizeof(double)), 0);
      (entries ? entry_path : inline_path) = counted;
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
    // Bit 1 hands every status, also 0, to host_io_status.
    EXPECT_EQ(zero_status_calls, entries ? 6 : 0);
  }
  hs.entry_slot(48, 39) = real_io_status;
  hs.settings().options.erase("DSPATH");
  // 3 records of 4 doubles each.
  ASSERT_EQ(inline_path.rows.size(), 12u);
  EXPECT_EQ(inline_path.rows[1], 1);  // variable 1 at byte 8
  EXPECT_EQ(inline_path.rows[2], 2);  // variable 2 at byte 16
  EXPECT_EQ(inline_path.rows[0], 0);  // position 0 untouched
  // Each text fills 4 bytes, padded with blanks: "xy" gets two, "abc" one and "z" three.
  EXPECT_EQ(inline_path.texts, "xy  abc z   ");
  EXPECT_EQ(inline_path.fixed[2], 6);
  EXPECT_TRUE(is_missing(inline_path.fixed[1]));
  EXPECT_EQ(std::memcmp(inline_path.rows.data(), entry_path.rows.data(), 12 * sizeof(double)), 0);
  EXPECT_EQ(inline_path.texts, entry_path.texts);
}

TEST_F(DataGlue, WriteProtocolCopiesInputAndCells) {
  for (bool entries : {false, true}) {
    hs.settings().options.erase("DSPATH");
    if (entries) hs.settings().options["DSPATH"] = "ENTRIES";
    const char* member = entries ? "out2" : "out1";
    // Both data sets are left open in the step and closed by its end, so the files are compared
    // only after the loop.
    int32_t code = step([&] {
      HostDataSet* in = open("LIB", "in", kDsOpenRead);
      HostDataSet* out = open("LIB", member, kDsOpenCreate);
      HostOutDef* def = nullptr;
      ASSERT_EQ(host_ds_outdef_new(out, 4, 32, &def), 0);
      HostVarDef vd;
      host_ds_vardef_init(&vd);
      std::memcpy(vd.name, "P", 1);
      vd.name_length = 1;
      double cell = 0;
      // The definition keeps the address of cell, not its value, so each write picks up what cell
      // holds at that moment. P is added before the input's variables and so becomes the first
      // column.
      ASSERT_EQ(host_ds_outdef_add(def, &vd, 0, &cell, 0, 0, nullptr), 0);
      ASSERT_EQ(host_ds_outdef_copy_vars(def, in, nullptr, 0, nullptr), 0);
      ASSERT_EQ(host_ds_outdef_end(def), 0);
      host_ds_next_group(in);
      host_ds_pass_start(in, 66);
      HostRecordIo io;
      std::memset(&io, 0, sizeof io);
      io.data_set = in;
      io.flags = kIoCountObservations;
      // With no read list and no row, the read only moves the input to its next record; the write
      // then takes a, b and s from that record.
      while (rt_ds_read_obs(&io, nullptr, nullptr)) {
        // Gives P the values 0.5, 1 and 1.5 for the three records.
        cell += 0.5;
        EXPECT_EQ(rt_ds_write_obs(in, def, out), 0);
      }
      host_ds_outdef_free(def);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
  }
  hs.settings().options.erase("DSPATH");
  std::ifstream f1(dir_ / "lib" / "out1.csv"), f2(dir_ / "lib" / "out2.csv");
  std::string t1((std::istreambuf_iterator<char>(f1)), {}), t2((std::istreambuf_iterator<char>(f2)), {});
  EXPECT_EQ(t1, "P,a,b,s\n0.5,1,2,xy\n1,3,.,abc\n1.5,5,6,z\n");
  EXPECT_EQ(t1, t2);
}

// The first routine the tests hand the sort: records its part, then sorts.
void* seen_part = nullptr;
// Keeps the sort's behaviour by passing the call on. A seen_part that is still null afterwards
// means that the routine never ran.
int32_t recording_first(void* part, void* a, void* b, void* c) {
  seen_part = part;
  return host_sort_fn_first(part, a, b, c);
}

class SortGlue : public DataGlue {
 protected:
  // Writes the records, sorts them with K = 2 and returns the sorted file's
  // records and the sort's status.
  int32_t sort(std::vector<std::pair<double, double>>& records) {
    DsOpenDesc d;
    rt_utility_open_desc(&d);
    HostFile *in = nullptr, *out = nullptr;
    EXPECT_EQ(host_utility_open(&in, &d), 0);
    for (const auto& r : records) {
      // A record is 16 bytes: the first value at byte 0 and the second at byte 8, matching the two
      // keys below.
      double rec[2] = {r.first, r.second};
      EXPECT_EQ(host_file_write(in, rec, 16), 0);
    }
    // The file stands at its end after the writes, so it is rewound for the sort to read from the
    // first record.
    host_file_rewind(in, 0);
    EXPECT_EQ(host_utility_open(&out, &d), 0);
    host_file_rewind(out, 0);
    SortKey keys[2] = {{0, 8, 1, 1, {0, 0}}, {8, 8, 1, 1, {0, 0}}};
    SortRequest req;
    // Zeroing first leaves the fields not set below, the descriptors among them, in a known state.
    std::memset(&req, 0, sizeof req);
    req.first = &recording_first;
    req.second = reinterpret_cast<SortRoutine>(host_entry_address(481, 6));
    req.input = in;
    req.output = out;
    req.key_count = 2;
    req.keys = keys;
    req.record_length = 16;
    req.record_count = static_cast<int64_t>(records.size());
    req.flag_0x080 = req.flag_0x082 = req.flag_0x138 = 1;
    req.slots[0] = reinterpret_cast<SortRoutine>(host_entry_address(481, 7));
    req.slots[1] = reinterpret_cast<SortRoutine>(host_entry_address(481, 8));
    req.slots[2] = reinterpret_cast<SortRoutine>(host_entry_address(481, 9));
    seen_part = nullptr;
    int32_t status = rt_run_host_sort(&req);
    // The part must lie inside the request, at byte 0x20. Once this function returns, the address
    // serves for comparison only, as req is gone.
    expected_part = reinterpret_cast<uint8_t*>(&req) + 0x20;
    // These checks also run in the failure cases, so descriptors made before a failure must be
    // released and their pointers cleared too.
    EXPECT_EQ(req.trampoline_desc, nullptr);
    EXPECT_EQ(req.second_desc, nullptr);
    for (HostCallDesc* desc : req.descs) EXPECT_EQ(desc, nullptr);
    EXPECT_EQ(hs.live_counts().descriptors, 0);
    records.clear();
    host_file_rewind(out, 0);
    // Stops at the first read with a non-zero status. An output that was never written leaves the
    // vector empty.
    double rec[2];
    while (host_file_read(out, rec, 16) == 0) records.push_back({rec[0], rec[1]});
    EXPECT_EQ(host_file_close(in, 0), 0);
    EXPECT_EQ(host_file_close(out, 1), 0);
    return status;
  }
  void* expected_part = nullptr;
};

// Four pairs that the sort must treat as duplicates: {1, 5} twice, {2, 1} twice, two different
// missing codes with 3, and -0 and 0 with 7. Within each of the last two pairs the bits tell which
// record was kept.
std::vector<std::pair<double, double>> sample() {
  double m = missing_value(), ma = missing_with_code(kMissingCodeA);
  return {{2, 1}, {1, 5}, {m, 3}, {1, 5}, {2, 1}, {ma, 3}, {-0.0, 7}, {0, 7}};
}

TEST_F(SortGlue, SortsThroughTheTrampoline) {
  std::vector<std::pair<double, double>> recs = sample();
  // A value other than 0, so a step that never reaches the sort cannot pass as a success.
  int32_t status = -99;
  int32_t code = step([&] {
    status = sort(recs);
    host_step_end(0, 0);
  });
  EXPECT_EQ(code, 0) << log;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen_part, expected_part);
  // Eight records shrink to four, one per pair, with the missing value ahead of the numbers.
  ASSERT_EQ(recs.size(), 4u);
  // The ordinary missing value came before the coded one in the input, and it is the one kept.
  // Bits are compared because == would not tell the codes apart.
  EXPECT_EQ(std::bit_cast<uint64_t>(recs[0].first), kMissingBits);
  EXPECT_EQ(recs[0].second, 3);
  EXPECT_EQ(std::bit_cast<uint64_t>(recs[1].first), 0x8000000000000000ULL);  // -0 kept, 0 dropped
  EXPECT_EQ(recs[1].second, 7);
  EXPECT_EQ(recs[2], (std::pair<double, double>{1, 5}));
  EXPECT_EQ(recs[3], (std::pair<double, double>{2, 1}));
}

TEST_F(SortGlue, FailuresLeaveTheFileUnsortedAndNoDescriptor) {
  struct Case {
    const char* entry;
    int64_t nth;
  };
  // The first two cases fail the making of the first and of the second descriptor, the third fails
  // the sort after its set-up. Each must give a negative status without calling the comparison
  // routine.
  for (Case c : {Case{"host_calldesc_make", 1}, Case{"host_calldesc_make", 2}, Case{"host_sort_run", 1}}) {
    hs.settings().fails = {{c.entry, c.nth}};
    std::vector<std::pair<double, double>> recs = sample();
    int32_t status = 0;
    int32_t code = step([&] {
      status = sort(recs);
      host_step_end(0, 0);
    });
    EXPECT_EQ(code, 0) << log;
    EXPECT_LT(status, 0) << c.entry << ":" << c.nth;
    EXPECT_EQ(seen_part, nullptr);
    // sort() refills the vector from the output file, so empty means that nothing was written
    // there.
    EXPECT_TRUE(recs.empty());
  }
  hs.settings().fails.clear();
}

TEST_F(DataGlue, StepEndClosesEverythingAndCommitsByCode) {
  // 1020 has to come first: the file must be absent after it, and a run with 4 would already have
  // left made.csv behind.
  for (int32_t end : {1020, 4}) {
    int32_t code = step([&] {
      DsOpenDesc d;
      rt_utility_open_desc(&d);
      HostFile* f = nullptr;
      ASSERT_EQ(host_utility_open(&f, &d), 0);
      HostDataSet* out = open("LIB", "made", kDsOpenCreate);
      HostOutDef* def = nullptr;
      ASSERT_EQ(host_ds_outdef_new(out, 1, 0, &def), 0);
      HostVarDef vd;
      host_ds_vardef_init(&vd);
      vd.name[0] = 'v';
      vd.name_length = 1;
      double one = 1;
      host_ds_outdef_add(def, &vd, 0, &one, 0, 0, nullptr);
      host_ds_outdef_end(def);
      // The definition holds only its own cell and copies no variables, so no input data set is
      // needed.
      rt_ds_write_obs(nullptr, def, out);
      // Left open on purpose, so that the step ends with an input and an output data set and one
      // utility file still open.
      open("LIB", "in", kDsOpenRead);
      EXPECT_EQ(data_services().open_data_sets(), 2);
      EXPECT_EQ(utility_files().open_files(), 1);
      host_step_end(end, 0);
    });
    EXPECT_EQ(code, end);
    EXPECT_EQ(data_services().open_data_sets(), 0);
    EXPECT_EQ(utility_files().open_files(), 0);
    EXPECT_EQ(std::filesystem::exists(dir_ / "lib" / "made.csv"), end == 4) << log;
    if (end == 1020) {
      EXPECT_TRUE(logged("LIB.MADE")) << log;
    }
  }
  // Utility files must be removed as well as closed: no regular file may remain in the work
  // directory after both runs.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "work")) files += e.is_regular_file();
  EXPECT_EQ(files, 0);
}

}  // namespace
