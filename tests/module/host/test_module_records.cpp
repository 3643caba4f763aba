// The load entry points and the records they hand to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/module_globals.h"
#include "num/num_lanes.h"
#include "proc/proc_main.h"

namespace {

// Checks the fixed binary records the module exposes and the entry points that hand them to the
// host. The record tests compare the version and image records field by field. The load tests pass
// a HostEnv built by RecordingHost to mcn_main, then read back the module's globals and look for
// traces of any use of the host. Those globals outlive a single load, so each load has to
// overwrite what the previous one stored.
TEST(ModuleRecords, VersionQueryCopiesExactly208Bytes) {
  unsigned char buf[216];
  // The fill makes an overrun visible: the eight bytes after the first 208 must still read 0xAB
  // after the call.
  std::memset(buf, 0xAB, sizeof buf);
  EXPECT_EQ(hxvercn1(buf), 0);
  EXPECT_EQ(std::memcmp(buf, &module_version_info, 208), 0);
  for (int i = 208; i < 216; ++i) EXPECT_EQ(buf[i], 0xAB) << "byte " << i;
  ModuleVersionInfo copy;
  // Copied into a real object instead of cast, because a byte array gives no alignment promise for
  // the pointers in the record.
  std::memcpy(&copy, buf, sizeof copy);
  for (const void* p : copy.reserved) EXPECT_EQ(p, nullptr);
  EXPECT_STREQ(copy.family, "kuv");
  EXPECT_STREQ(copy.component, "qrv");
  EXPECT_STREQ(copy.family_again, "kuv");
  EXPECT_STREQ(copy.version_word, "version");
  EXPECT_STREQ(copy.separator, "::");
  // Marker texts end in '=' followed by a blank-filled field.
  for (const char* marker : {copy.hotfix_marker, copy.image_marker}) {
    const char* eq = std::strchr(marker, '=');
    ASSERT_NE(eq, nullptr);
    // At least one blank must follow the '='; without this check the loop below would pass on an
    // empty field.
    ASSERT_NE(eq[1], '\0');
    for (const char* p = eq + 1; *p; ++p) EXPECT_EQ(*p, ' ');
  }
  // Reproducible: never the builder's directory.
  EXPECT_STREQ(copy.build_source_path, "qrv/module");
}

TEST(ModuleRecords, ImageInformationAndHeader) {
  const ModuleImageInfo& im = module_image_info;
  EXPECT_STREQ(im.marker, "ZYR_Image_Information=");
  // The text is 22 characters long, so this starts at index 22 and requires zeros through to the
  // end of the array, not just one terminator.
  for (size_t i = std::strlen(im.marker); i < sizeof im.marker; ++i) EXPECT_EQ(im.marker[i], '\0');
  EXPECT_EQ(im.magic, 0xB0BDEBEDu);
  EXPECT_EQ(im.eight, 8u);
  EXPECT_STREQ(im.list_code, "001");
  EXPECT_NE(im.legal_notice, nullptr);
  const auto* base = reinterpret_cast<const unsigned char*>(&im);
  // The list is stored inside the record itself, 0x70 (112) bytes from its start.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(im.header_list), base + 0x70);
  ASSERT_NE(im.header_list[0], nullptr);
  // A null entry ends the list, so exactly one header is announced.
  EXPECT_EQ(im.header_list[1], nullptr);

  const ProcModuleHeader& h = *im.header_list[0];
  EXPECT_EQ(&h, &proc_module_header);
  EXPECT_EQ(h.zero, 0);
  EXPECT_EQ(h.minus_one, -1);
  EXPECT_EQ(h.words_a, 1024u);
  EXPECT_EQ(h.words_b, 1024u);
  // Six letters and two blanks fill the eight bytes, so the name is compared by length and needs
  // no terminator.
  EXPECT_EQ(std::memcmp(h.name, "zyrqrv  ", 8), 0);
  EXPECT_EQ(h.reserved, 0u);
  EXPECT_EQ(h.entry, &proc_main);
  EXPECT_EQ(h.code_a, 3u);
  EXPECT_EQ(h.code_b, 9683u);
  EXPECT_EQ(h.code_c, 0x0000000F2013A7C0ULL);
}

TEST(ModuleRecords, DllEntryReportsSuccess) {
  EXPECT_EQ(rt_dll_entry(nullptr, 0, nullptr), 1);
  EXPECT_EQ(rt_dll_entry(nullptr, 3, nullptr), 1);
}

// A HostEnv whose every byte the test controls: mcn_main must only record it.
struct RecordingHost {
  // Null entries make a call through this table crash instead of passing unnoticed.
  std::vector<void*> vectors = std::vector<void*>(kHostVectorCount, nullptr);
  std::vector<uint8_t> used = std::vector<uint8_t>(kHostVectorCount, 0);
  unsigned char allocator_bytes[64];
  uint32_t features = 0;
  HostCpuInfo cpu{};
  // Holds raw pointers to the members above, so a copied RecordingHost would still point into the
  // original.
  HostEnv env{};

  explicit RecordingHost(uint32_t f) : features(f) {
    std::memset(allocator_bytes, 0x5A, sizeof allocator_bytes);
    cpu.feature_word = &features;
    env.vector_table = reinterpret_cast<void* const* const*>(vectors.data());
    env.vector_used = used.data();
    env.task_allocator = reinterpret_cast<HostAllocator*>(allocator_bytes);
    env.proc_allocator = reinterpret_cast<HostAllocator*>(allocator_bytes);
    env.cpu_info = &cpu;
  }
};

TEST(ModuleRecords, LoadRecordsHostWithoutCallingIt) {
  // The second pass also shows that a repeated load replaces the features and lane table left by
  // the first.
  for (uint32_t f : {0u, 0x20u}) {
    RecordingHost rh(f);
    int token = 0;
    hx_toolkit = reinterpret_cast<HxToolkit*>(&token);  // must be overwritten with NULL
    const ModuleImageInfo* im = mcn_main(&rh.env, &token);
    EXPECT_EQ(im, &module_image_info);
    EXPECT_EQ(host_env, &rh.env);
    EXPECT_EQ(host_module_ref, &token);
    EXPECT_EQ(host_cpu_features, f);
    EXPECT_EQ(num_lanes.mxl, f != 0 ? kLanesAvx : kLanesScalar);  // the lane table filled from the same word
    // env is value-initialised, so its toolkit is null and the load copies that null over the
    // pointer planted above.
    EXPECT_EQ(hx_toolkit, nullptr);
    for (int v = 0; v < kHostVectorCount; ++v) EXPECT_EQ(rh.used[v], 0) << "vector " << v;
    for (unsigned char b : rh.allocator_bytes) EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(rt_capture_cpu_features(), &rh.env);
  }
}

TEST(ModuleRecords, LoadCopiesToolkit) {
  RecordingHost rh(0);
  int kit = 0;
  // The address serves only as a distinct non-null value to compare with.
  rh.env.toolkit = reinterpret_cast<HxToolkit*>(&kit);
  mcn_main(&rh.env, nullptr);
  EXPECT_EQ(hx_toolkit, reinterpret_cast<HxToolkit*>(&kit));
}

}  // namespace
