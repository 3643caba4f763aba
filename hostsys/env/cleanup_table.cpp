// The fixed table of files to remove however the run ends (see
// cleanup_table.h). A slot is filled before it is marked used, and marked
// free before it is reused, so a handler that interrupts either never sees
// half a path.
#include "env/cleanup_table.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum SlotState : int { kFree = 0, kFilling = 1, kFile = 2, kDirectory = 3 };

// No initialiser: the table is zero, that is free, from the start of the
// program without a store, where an initialiser of the volatile state has
// the program write it at start-up, faulting in every page of the table.
static_assert(kFree == 0);
struct Slot {
  volatile sig_atomic_t state;
  char path[kCleanupPathBytes];
};

Slot slots[kCleanupSlots];

// Directory entries read at a time while a directory is emptied.
constexpr size_t kDirentBytes = 4096;
// Passes over a directory: unlinking while reading may skip entries, so it
// is read again until a pass removes nothing.
constexpr int kEmptyPasses = 8;

// The layout getdents64 fills.
struct LinuxDirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};
static_assert(offsetof(LinuxDirent64, reclen) == 16);
static_assert(offsetof(LinuxDirent64, type) == 18);
static_assert(offsetof(LinuxDirent64, name) == 19);

bool is_dot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Removes the files directly in dir, then dir. Only system calls.
void remove_directory(const char* dir) {
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buf[kDirentBytes];
    for (int pass = 0; pass < kEmptyPasses; ++pass) {
      bool removed = false;
      ::lseek(fd, 0, SEEK_SET);
      for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
          const auto* e = reinterpret_cast<const LinuxDirent64*>(buf + at);
          if (!is_dot(e->name) && ::unlinkat(fd, e->name, 0) == 0) removed = true;
          at += e->reclen;
        }
      }
      if (!removed) break;
    }
    ::close(fd);
  }
  ::rmdir(dir);
}

}  // namespace

int cleanup_track(const std::string& path, CleanupKind kind) {
  if (path.empty() || path.size() >= kCleanupPathBytes) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    Slot& s = slots[i];
    if (s.state != kFree) continue;
    s.state = kFilling;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.state = kind == CleanupKind::File ? kFile : kDirectory;
    return i;
  }
  return -1;
}

void cleanup_untrack(int slot) {
  if (slot < 0 || slot >= kCleanupSlots) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slots[slot].state = kFree;
}

void cleanup_remove_all_signal_safe() {
  for (Slot& s : slots)
    if (s.state == kFile) ::unlink(s.path);
  for (Slot& s : slots)
    if (s.state == kDirectory) remove_directory(s.path);
}

int cleanup_tracked_count() {
  int n = 0;
  for (const Slot& s : slots) n += s.state == kFile || s.state == kDirectory;
  return n;
}
