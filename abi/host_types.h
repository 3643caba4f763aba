// Records and opaque handles that pass between the module and the host
// through the entries of host_entries.def. The allocator, toolkit and module
// records have fixed layouts shared by both sides; the handles are opaque to
// the module.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostAllocator;

// Operation table of every allocator: the procedure and task allocators and
// every pool. Sizes are byte counts; free takes -1 with flags 4 when the
// caller does not know the size.
struct HostAllocatorOps {
  void* (*allocate)(HostAllocator* allocator, int64_t size, int32_t flags);
  void (*free)(HostAllocator* allocator, void* block, int64_t size, int32_t flags);
};
static_assert(offsetof(HostAllocatorOps, allocate) == 0x00);
static_assert(offsetof(HostAllocatorOps, free) == 0x08);

struct HostAllocator {
  const HostAllocatorOps* ops;  // +0x00
};
static_assert(offsetof(HostAllocator, ops) == 0x00);

// The largest block an allocator hands out; a larger request fails.
inline constexpr int64_t kHostAllocMaxBytes = int64_t{1} << 40;

// Allocation flag bit that asks for a zero-filled block.
inline constexpr int32_t kHostAllocZero = 0x0002;
// Free flags when the size is not given.
inline constexpr int32_t kHostFreeSizeUnknown = 4;
// The flag words the module passes to an allocator, unchanged. The host
// reads only the kHostAllocZero bit: the *Cleared words and
// kHostAllocZeroed give a zero-filled block, the others a block whose
// contents the caller writes itself. Bits 0x1000 and 0x0004 are the host's
// and travel as each caller has always written them; the names follow the
// callers' use.
inline constexpr int32_t kHostAllocPlain = 0x2000;          // filled by the caller (rt_alloc_zeroed)
inline constexpr int32_t kHostAllocCleared = 0x2002;        // parse-time state, statement arrays
inline constexpr int32_t kHostAllocBlock = 0x2004;          // row, draw and name blocks the caller fills
inline constexpr int32_t kHostAllocBlockCleared = 0x2006;   // the model's small set-up arrays
inline constexpr int32_t kHostAllocRecord = 0x3000;
inline constexpr int32_t kHostAllocRecordCleared = 0x3002;  // restriction records and arrays
inline constexpr int32_t kHostAllocWork = 0x3004;           // per-model work arrays
inline constexpr int32_t kHostAllocZeroed = 0x3006;         // zero-filled records of a step or model
// The flag words host_mem_realloc takes: the grown part as it comes, or
// zero-filled.
inline constexpr int32_t kHostReallocPlain = 0x1000;
inline constexpr int32_t kHostReallocCleared = 0x1002;

// The toolkit instance (HostEnv +0x290): one operation, a named work pool.
struct HxPool;
struct HxPoolOps {
  void* (*allocate)(HxPool* pool, int64_t size, int32_t flags);  // always zero-filled
  void (*free)(HxPool* pool, void* block);
  void (*destroy)(HxPool* pool);
};
static_assert(offsetof(HxPoolOps, allocate) == 0x00);
static_assert(offsetof(HxPoolOps, free) == 0x08);
static_assert(offsetof(HxPoolOps, destroy) == 0x10);

struct HxPool {
  const HxPoolOps* ops;  // +0x00
};
static_assert(offsetof(HxPool, ops) == 0x00);

// The 24-byte descriptor the named-pool operation takes.
struct HxPoolDescriptor {
  uint32_t word0;  // 0x80000000 from the prime sieve
  uint8_t rest[20];
};
static_assert(sizeof(HxPoolDescriptor) == 24);

struct HxToolkit;
struct HxToolkitOps {
  HxPool* (*named_pool)(HxToolkit* kit, const HxPoolDescriptor* descriptor, int64_t value, const char* name);
};
static_assert(offsetof(HxToolkitOps, named_pool) == 0x00);

struct HxToolkit {
  const HxToolkitOps* ops;  // +0x00
};
static_assert(offsetof(HxToolkit, ops) == 0x00);

// The session encoding: +0x18 is the multi-byte descriptor, NULL in the
// single-byte sessions this host runs.
struct HostEncoding {
  uint8_t host_0x00[0x18];
  const void* multibyte;  // +0x18
};
static_assert(offsetof(HostEncoding, multibyte) == 0x18);

// Listing settings of a step: 256 bytes, zeroed by the host; the parse
// driver sets byte +184.
struct HostListSettings {
  uint8_t bytes[256];
};
static_assert(sizeof(HostListSettings) == 256);

// A loaded module as the host hands it out: it carries the host's vector
// table, so a module loaded by another (the optimiser) reaches the host
// services through it.
struct HostEnv;
struct HostModule {
  HostEnv* env;                      // +0x00: the host object of the run
  void* const* const* vector_table;  // +0x08: the same table as HostEnv +0x000
  uint8_t* vector_used;              // +0x10
  const char* name;                  // +0x18: NUL-terminated
};
static_assert(offsetof(HostModule, env) == 0x00);
static_assert(offsetof(HostModule, vector_table) == 0x08);
static_assert(offsetof(HostModule, vector_used) == 0x10);
static_assert(offsetof(HostModule, name) == 0x18);

// Opaque to the module.
struct HostCallDesc;
struct HostString;
struct HostMacroScope;
struct GrammarDescriptor;
struct ProcTaskRecord;
struct ParseToken;
struct HostObject;  // abi/host_objects.h
