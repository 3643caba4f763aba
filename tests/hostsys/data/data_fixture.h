// Shared set-up of the data-service tests: library FIX over the fixtures,
// OUT over a fresh directory, WORK in another, and the step's objects
// discarded after each test.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "abi/host_data.h"
#include "abi/missing.h"
#include "data/data_api.h"
#include "env/host_entries_impl.h"
#include "data/library.h"
#include "env/host_system.h"
#include "step/step_end.h"
#include "util/util_files.h"

class DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // Process id and test name keep tests that run at the same time, in one process or several,
    // out of each other's directories.
    root_ = fs::temp_directory_path() /
            ("qrv-data-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a directory under the same name, and its members would
    // upset tests that count files.
    fs::remove_all(root_);
    fs::create_directories(root_ / "out");
    library_table().reset();
    std::string reason;
    ASSERT_TRUE(library_table().assign("FIX", QRV_DATA_FIXTURES, reason)) << reason;
    ASSERT_TRUE(library_table().assign("OUT", (root_ / "out").string(), reason)) << reason;
    ASSERT_TRUE(library_table().set_work((root_ / "work").string(), reason)) << reason;
    data_services().entries_path = false;
    host_system().begin_step(1);
  }
  void TearDown() override {
    // Outputs are committed only for codes 0 and 4, so 1012 drops whatever the test left
    // uncommitted.
    data_services().end_step(1012);
    utility_files().end_step();
    library_table().reset();
    std::filesystem::remove_all(root_);
  }

  std::string out_dir() const { return (root_ / "out").string(); }
  std::string work_dir() const { return (root_ / "work").string(); }
  void put(const std::string& dir, const std::string& file, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed before put returns and can be
    // opened at once.
    std::ofstream(dir + "/" + file, std::ios::binary) << text;
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs f as a step body: 0, or the code it ended the step with.
  static int32_t step_code(const std::function<void()>& f) {
    // Only the step's own end signal is caught; another exception goes on to the test framework
    // and fails the test.
    try {
      f();
    } catch (const StepEndSignal& s) {
      return s.code;
    }
    return 0;
  }


 public:
  static double num(const void* rec, int32_t offset) {
    double v;
    // Copied byte by byte since a variable may start at an unaligned offset, such as 20 after a
    // character column of 4 bytes.
    std::memcpy(&v, static_cast<const uint8_t*>(rec) + offset, 8);
    return v;
  }
  // Comparing bits tells -0 from 0 and one missing value's NaN from another, which == on doubles
  // cannot do.
  static uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
  }


 protected:
  std::filesystem::path root_;
};
