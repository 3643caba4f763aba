// Utility files: fixed-length records, end of file, truncation, short
// reads, failures and the spill to WORK; the record sort of one file into
// another.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "abi/host_data.h"
#include "abi/missing.h"
#include "data/library.h"
#include "env/host_system.h"
#include "step/step_end.h"
#include "util/record_sort.h"
#include "env/host_entries_impl.h"
#include "util/util_files.h"

namespace {

using namespace host_impl;

class UtilityFile : public ::testing::TestWithParam<int64_t> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qrv-util-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    library_table().reset();
    std::string reason;
    ASSERT_TRUE(library_table().set_work(dir_.string(), reason));
    utility_files().set_spill_threshold(GetParam());
    host_system().begin_step(1);
  }
  void TearDown() override {
    utility_files().end_step();
    utility_files().set_spill_threshold(64LL << 20);
    library_table().reset();
    std::filesystem::remove_all(dir_);
  }
  HostFile* open() {
    DsOpenDesc d{};
    std::memset(d.library, ' ', 8);
    std::memset(d.member, ' ', 32);
    std::memcpy(d.member_type, "UTILITY ", 8);
    d.open_mode = kDsOpenUtility;
    d.utility_word = 1;
    d.word_0x88 = -1;
    HostFile* f = nullptr;
    EXPECT_EQ(host_utility_open(&f, &d), 0);
    return f;
  }
  int spill_files() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) n += e.is_regular_file();
    return n;
  }
  std::filesystem::path dir_;
};

TEST_P(UtilityFile, RecordsEndOfFileAndTruncation) {
  HostFile* f = open();
  for (double v : {1.0, 2.0, 3.0}) {
    double rec[2] = {v, v * 10};
    ASSERT_EQ(host_file_write(f, rec, 16), 0);
  }
  if (GetParam() < 48) {
    EXPECT_EQ(spill_files(), 1);
  }
  host_file_rewind(f, 0);
  for (double v : {1.0, 2.0, 3.0}) {
    double rec[2] = {0, 0};
    ASSERT_EQ(host_file_read(f, rec, 16), 0);
    EXPECT_EQ(rec[0], v);
    EXPECT_EQ(rec[1], v * 10);
  }
  unsigned char guard[24];
  std::memset(guard, 0x5A, sizeof guard);
  EXPECT_EQ(host_file_read(f, guard + 4, 16), 1);
  for (unsigned char c : guard) EXPECT_EQ(c, 0x5A);

  // Short reads take the first bytes of each record.
  host_file_rewind(f, 0);
  double half = 0;
  ASSERT_EQ(host_file_read(f, &half, 8), 0);
  EXPECT_EQ(half, 1.0);
  ASSERT_EQ(host_file_read(f, &half, 8), 0);
  EXPECT_EQ(half, 2.0);

  // A write truncates at the position: rewind + one write leaves one record.
  host_file_rewind(f, 0);
  double one[2] = {9, 90};
  ASSERT_EQ(host_file_write(f, one, 16), 0);
  host_file_rewind(f, 0);
  double rec[2];
  ASSERT_EQ(host_file_read(f, rec, 16), 0);
  EXPECT_EQ(rec[0], 9);
  EXPECT_EQ(host_file_read(f, rec, 16), 1);

  // Failures: wrong length, a read longer than the record, a closed file.
  EXPECT_LT(host_file_write(f, rec, 8), 0);
  host_file_rewind(f, 0);
  EXPECT_LT(host_file_read(f, rec, 24), 0);
  EXPECT_EQ(utility_files().open_files(), 1);
  EXPECT_EQ(host_file_close(f, 1), 0);
  EXPECT_EQ(utility_files().open_files(), 0);
  EXPECT_LT(host_file_close(f, 1), 0);
  EXPECT_LT(host_file_write(f, rec, 16), 0);
  EXPECT_LT(host_file_read(f, rec, 16), 0);
  EXPECT_EQ(spill_files(), 0);
}

TEST_P(UtilityFile, SortWritesEachDistinctTupleOnceInOrder) {
  HostFile* in = open();
  HostFile* out = open();
  const double m = missing_value(), ma = missing_with_code(kMissingCodeA);
  const double data[][2] = {{2, 1}, {1, 5}, {m, 3}, {1, 5}, {2, 1}, {ma, 3}, {-0.0, 7}, {0, 7}};
  for (const auto& r : data) ASSERT_EQ(host_file_write(in, r, 16), 0);
  host_file_rewind(in, 0);
  SortKey keys[2] = {{0, 8, 1, 1, {0, 0}}, {8, 8, 1, 1, {0, 0}}};
  SortRequest req{};
  req.input = in;
  req.output = out;
  req.key_count = 2;
  req.keys = keys;
  req.record_length = 16;
  req.record_count = 8;
  ASSERT_EQ(host_sort_fn_first(reinterpret_cast<uint8_t*>(&req) + kSortPartOffset, nullptr, nullptr, nullptr), 0);
  host_file_rewind(out, 0);
  const uint64_t expect[][2] = {{kMissingBits, 0x4008000000000000ULL},
                                {0x8000000000000000ULL, 0x401C000000000000ULL},
                                {0x3FF0000000000000ULL, 0x4014000000000000ULL},
                                {0x4000000000000000ULL, 0x3FF0000000000000ULL}};
  for (const auto& e : expect) {
    uint64_t rec[2];
    ASSERT_EQ(host_file_read(out, rec, 16), 0);
    EXPECT_EQ(rec[0], e[0]);
    EXPECT_EQ(rec[1], e[1]);
  }
  uint64_t rec[2];
  EXPECT_EQ(host_file_read(out, rec, 16), 1);

  // Many records of few distinct keys (the alternatives of a model's rows),
  // enough to grow the table of distinct keys: each key once, ascending,
  // the first record of each kept.
  HostFile* many = open();
  HostFile* sorted = open();
  constexpr int32_t kRows = 5000, kDistinct = 700;
  for (int32_t i = 0; i < kRows; ++i) {
    const double r[2] = {static_cast<double>((i * 7919) % kDistinct) - 300.0, static_cast<double>(i)};
    ASSERT_EQ(host_file_write(many, r, 16), 0);
  }
  SortKey one[1] = {{0, 8, 1, 1, {0, 0}}};
  req.input = many;
  req.output = sorted;
  req.key_count = 1;
  req.keys = one;
  req.record_count = kRows;
  ASSERT_EQ(sort_utility_records(reinterpret_cast<uint8_t*>(&req) + kSortPartOffset), 0);
  host_file_rewind(sorted, 0);
  for (int32_t k = 0; k < kDistinct; ++k) {
    double r[2];
    ASSERT_EQ(host_file_read(sorted, r, 16), 0);
    EXPECT_EQ(r[0], k - 300.0);
    // The first i with i * 7919 = k (mod kDistinct).
    int32_t i = 0;
    while ((i * 7919) % kDistinct != k) ++i;
    EXPECT_EQ(r[1], i);
  }
  EXPECT_EQ(host_file_read(sorted, rec, 16), 1);
  req.input = in;
  req.output = out;
  req.key_count = 2;
  req.keys = keys;
  req.record_count = 8;

  // Keys of another type or order, or a record length that differs.
  keys[1].type = 2;
  EXPECT_LT(sort_utility_records(reinterpret_cast<uint8_t*>(&req) + kSortPartOffset), 0);
  keys[1].type = 1;
  req.record_length = 24;
  EXPECT_LT(sort_utility_records(reinterpret_cast<uint8_t*>(&req) + kSortPartOffset), 0);
}

// A file that grows from a few records past several huge pages keeps
// every record through each growth; held in memory, its storage then lies
// on whole aligned huge pages.
TEST(UtilityFileStorage, GrowthKeepsEveryRecord) {
  host_system().begin_step(1);
  UtilFileObject* f = utility_files().open();
  constexpr int32_t kRecords = 300000;  // 4.8 MB of records
  for (int32_t i = 0; i < kRecords; ++i) {
    const double r[2] = {static_cast<double>(i), -static_cast<double>(i)};
    ASSERT_EQ(f->write(r, 16), 0);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f->memory.data()) % kRecordHugePage, 0u);
  EXPECT_EQ(f->memory.capacity() % kRecordHugePage, 0u);
  f->rewind();
  for (int32_t i = 0; i < kRecords; ++i) {
    double r[2];
    ASSERT_EQ(f->read(r, 16), 0);
    ASSERT_EQ(r[0], i);
    ASSERT_EQ(r[1], -i);
  }
  EXPECT_EQ(record_growth(16, 20), 32u);
  EXPECT_EQ(record_growth(0, 24), 24u);
  EXPECT_EQ(record_growth(kRecordGrowHuge / 2, kRecordGrowHuge / 2 + 1), kRecordHugePage);
  utility_files().end_step();
}

// Entirely in memory, and spilled after the first record.
INSTANTIATE_TEST_SUITE_P(Storage, UtilityFile, ::testing::Values(int64_t{1} << 30, int64_t{20}));

}  // namespace
