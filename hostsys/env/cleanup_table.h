// The host's fixed table of the files it makes and must not leave behind:
// a utility file's temporary file, an output member's files before they are
// put in place, the JSON document's temporary, a temporary WORK directory.
// Whoever makes one tracks it here for as long as it exists. The table is
// static storage written without allocation, so a signal handler can
// remove everything in it when the run cannot end normally (interrupt.h).
#pragma once
#include <cstddef>
#include <string>

enum class CleanupKind { File, Directory };

inline constexpr int kCleanupSlots = 256;
inline constexpr size_t kCleanupPathBytes = 4096;

// The slot that now holds path, or -1 when the table is full or the path
// too long: the file is then removed by the normal ends only.
int cleanup_track(const std::string& path, CleanupKind kind);
// Forgets a slot (the file was removed or put in place); -1 is passed over.
void cleanup_untrack(int slot);

// Tracks a file for as long as the guard lives.
class CleanupGuard {
 public:
  CleanupGuard(const std::string& path, CleanupKind kind) : slot_(cleanup_track(path, kind)) {}
  ~CleanupGuard() { cleanup_untrack(slot_); }
  CleanupGuard(const CleanupGuard&) = delete;
  CleanupGuard& operator=(const CleanupGuard&) = delete;

 private:
  int slot_;
};

// Unlinks every tracked file, then empties and removes every tracked
// directory. Async-signal-safe: system calls only, no allocation, no lock.
void cleanup_remove_all_signal_safe();

// Tracked slots, for tests.
int cleanup_tracked_count();
