// Records the module hands to the host: the image information returned by
// mcn_main, the procedure module header it lists, and the version record that
// hxvercn1 copies. Layouts are fixed by the host.
#pragma once
#include <cstddef>
#include <cstdint>

using ProcEntry = int (*)();

struct ProcModuleHeader {
  int16_t zero;            // 0x00: 0
  int16_t minus_one;       // 0x02: -1
  uint32_t words_a;        // 0x04: 1024
  uint32_t words_b;        // 0x08: 1024
  char name[8];            // 0x0C: "zyrqrv  "
  uint32_t reserved;       // 0x14: 0
  ProcEntry entry;         // 0x18: proc_main
  uint32_t code_a;         // 0x20: 3
  uint32_t code_b;         // 0x24: 9683
  uint64_t code_c;         // 0x28: 0x0000000F2013A7C0
};
static_assert(offsetof(ProcModuleHeader, zero) == 0x00);
static_assert(offsetof(ProcModuleHeader, minus_one) == 0x02);
static_assert(offsetof(ProcModuleHeader, words_a) == 0x04);
static_assert(offsetof(ProcModuleHeader, words_b) == 0x08);
static_assert(offsetof(ProcModuleHeader, name) == 0x0C);
static_assert(offsetof(ProcModuleHeader, reserved) == 0x14);
static_assert(offsetof(ProcModuleHeader, entry) == 0x18);
static_assert(offsetof(ProcModuleHeader, code_a) == 0x20);
static_assert(offsetof(ProcModuleHeader, code_b) == 0x24);
static_assert(offsetof(ProcModuleHeader, code_c) == 0x28);
static_assert(sizeof(ProcModuleHeader) == 48);

struct ModuleImageInfo {
  char marker[24];                          // 0x00: "ZYR_Image_Information="
  uint32_t magic;                           // 0x18: 0xB0BDEBED
  uint32_t eight;                           // 0x1C: 8
  char short_release[6];                    // 0x20
  char long_release[20];                    // 0x26
  char build_date[30];                      // 0x3A
  const ProcModuleHeader* const* header_list;  // 0x58: points at headers below
  const char* legal_notice;                 // 0x60
  char list_code[8];                        // 0x68: "001"
  const ProcModuleHeader* headers[2];       // 0x70: the one header, then NULL
};
static_assert(offsetof(ModuleImageInfo, marker) == 0x00);
static_assert(offsetof(ModuleImageInfo, magic) == 0x18);
static_assert(offsetof(ModuleImageInfo, eight) == 0x1C);
static_assert(offsetof(ModuleImageInfo, short_release) == 0x20);
static_assert(offsetof(ModuleImageInfo, long_release) == 0x26);
static_assert(offsetof(ModuleImageInfo, build_date) == 0x3A);
static_assert(offsetof(ModuleImageInfo, header_list) == 0x58);
static_assert(offsetof(ModuleImageInfo, legal_notice) == 0x60);
static_assert(offsetof(ModuleImageInfo, list_code) == 0x68);
static_assert(offsetof(ModuleImageInfo, headers) == 0x70);
static_assert(sizeof(ModuleImageInfo) == 128);

inline constexpr uint32_t kModuleImageMagic = 0xB0BDEBED;

// 26 eight-byte slots; text slots point at NUL-terminated texts.
struct ModuleVersionInfo {
  const char* release;            // slot 0
  const char* build_source_path;  // slot 1
  const char* empty_a;            // slot 2
  uint64_t link_time;             // slot 3: seconds since 1970
  const char* family;             // slot 4: "kuv"
  const char* component;          // slot 5: "qrv"
  const char* family_again;       // slot 6: "kuv"
  const char* build_id;           // slot 7
  const char* empty_b;            // slot 8
  const char* version_word;       // slot 9: "version"
  const char* separator;          // slot 10: "::"
  const char* empty_c;            // slot 11
  const char* hotfix_marker;      // slot 12
  const char* platform;           // slot 13
  const char* image_marker;       // slot 14
  const char* platform_build;     // slot 15
  const char* build_date_time;    // slot 16
  const void* reserved[9];        // slots 17..25: NULL
};
static_assert(offsetof(ModuleVersionInfo, link_time) == 3 * 8);
static_assert(offsetof(ModuleVersionInfo, family) == 4 * 8);
static_assert(offsetof(ModuleVersionInfo, version_word) == 9 * 8);
static_assert(offsetof(ModuleVersionInfo, hotfix_marker) == 12 * 8);
static_assert(offsetof(ModuleVersionInfo, image_marker) == 14 * 8);
static_assert(offsetof(ModuleVersionInfo, build_date_time) == 16 * 8);
static_assert(offsetof(ModuleVersionInfo, reserved) == 17 * 8);
static_assert(sizeof(ModuleVersionInfo) == 208);
