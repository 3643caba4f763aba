// Test aids over the data services: a scratch directory per test, holding
// library LIB (DIR/lib) and WORK (DIR/work), and opening a library member
// through the host entry as the procedure does.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "abi/host_data.h"
#include "data/library.h"
#include "host/host_vectors.h"

// A fresh TMP/qrv-PREFIX-PID-TEST with LIB and WORK assigned to it.
inline std::filesystem::path host_test_library(const std::string& prefix) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("qrv-" + prefix + "-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "lib");
  library_table().reset();
  std::string reason;
  EXPECT_TRUE(library_table().assign("LIB", (dir / "lib").string(), reason)) << reason;
  EXPECT_TRUE(library_table().set_work((dir / "work").string(), reason)) << reason;
  return dir;
}

// Opens LIB.MEMBER (type DATA) with mode; the host's result lands in *rc.
inline HostDataSet* host_test_open_member(std::string_view lib, std::string_view member, uint32_t mode, int32_t* rc) {
  DsOpenDescData d{};
  std::memset(d.head.library, ' ', 8);
  std::memcpy(d.head.library, lib.data(), lib.size());
  std::memset(d.head.member, ' ', 32);
  std::memcpy(d.head.member, member.data(), member.size());
  d.head.member_length = static_cast<uint16_t>(member.size());
  std::memcpy(d.head.member_type, "DATA    ", 8);
  d.head.open_mode = mode;
  d.head.word_0x88 = -1;
  HostDataSet* ds = nullptr;
  *rc = host_ds_open(&ds, &d.head, 6);
  return ds;
}
