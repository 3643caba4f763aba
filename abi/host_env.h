// The host object as the module sees it: HostEnv, the CPU-information record
// and the task record. The layouts are the host's; the module reads only the
// named fields, and the gaps belong to the host.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostAllocator;
struct HostEncoding;
struct HxToolkit;

// Third link of the task chain: the per-procedure record hangs at +0xA0.
struct HostTaskProcLink {
  uint8_t host_0x00[0xA0];
  void* proc_slot;  // +0xA0
};
static_assert(offsetof(HostTaskProcLink, proc_slot) == 0xA0);

struct HostTaskLink {
  uint8_t host_0x00[0x50];
  HostTaskProcLink* proc_link;  // +0x50
};
static_assert(offsetof(HostTaskLink, proc_link) == 0x50);

struct HostTask {
  uintptr_t first_word;        // +0x000: 1 in the supported host mode
  uint8_t host_0x008[0x40];
  HostTaskLink* link;          // +0x048
  uint8_t host_0x050[0xC0];
  void* handle;                // +0x110: the task handle host services take
  uint8_t host_0x118[0x08];
};
static_assert(offsetof(HostTask, first_word) == 0x000);
static_assert(offsetof(HostTask, link) == 0x048);
static_assert(offsetof(HostTask, handle) == 0x110);
static_assert(sizeof(HostTask) == 0x120);

struct HostCpuInfo {
  uint8_t host_0x000[0x310];
  const uint32_t* feature_word;  // +0x310
};
static_assert(offsetof(HostCpuInfo, feature_word) == 0x310);
static_assert(sizeof(HostCpuInfo) == 0x318);

// CPU feature bit that selects the AVX paths of the packed kernels.
inline constexpr uint32_t kHostCpuAvx = 0x20;
// CPU feature bit for AVX-512F: eight-lane forms of element-wise kernels.
inline constexpr uint32_t kHostCpuAvx512 = 0x40;

struct HostEnv {
  void* const* const* vector_table;  // +0x000: vector V, entry K at [V][K]
  uint8_t* vector_used;              // +0x008: byte V set by every call through V
  uint8_t host_0x010[0x10];
  HostTask* task_holder;             // +0x020
  HostAllocator* task_allocator;     // +0x028
  const uint8_t* upcase_table;       // +0x030: 256 bytes
  uint8_t host_0x038[0x30];
  HostEncoding* encoding;            // +0x068
  uint8_t host_0x070[0x28];
  HostAllocator* proc_allocator;     // +0x098
  uint8_t host_0x0a0[0x120];
  uintptr_t* task_slot;              // +0x1C0: NULL, or the word the full task rule reads
  uint8_t host_0x1c8[0x28];
  const HostCpuInfo* cpu_info;       // +0x1F0
  uint8_t host_0x1f8[0x98];
  HxToolkit* toolkit;                // +0x290
  uint8_t host_0x298[0x60];
  uint64_t threaded;                 // +0x2F8: 0 in the supported host mode
};
static_assert(offsetof(HostEnv, vector_table) == 0x000);
static_assert(offsetof(HostEnv, vector_used) == 0x008);
static_assert(offsetof(HostEnv, task_holder) == 0x020);
static_assert(offsetof(HostEnv, task_allocator) == 0x028);
static_assert(offsetof(HostEnv, upcase_table) == 0x030);
static_assert(offsetof(HostEnv, encoding) == 0x068);
static_assert(offsetof(HostEnv, proc_allocator) == 0x098);
static_assert(offsetof(HostEnv, task_slot) == 0x1C0);
static_assert(offsetof(HostEnv, cpu_info) == 0x1F0);
static_assert(offsetof(HostEnv, toolkit) == 0x290);
static_assert(offsetof(HostEnv, threaded) == 0x2F8);
static_assert(sizeof(HostEnv) == 0x300);

// The used-byte array covers vector numbers 0..481.
inline constexpr int kHostVectorCount = 482;
