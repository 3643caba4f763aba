// Utility files: scratch files of fixed-length records, kept in memory and
// spilled to a temporary file in WORK once they grow past a threshold. A
// write truncates the file at the current position; the first write after
// the open or at the first record fixes the record length.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mem/record_storage.h"

struct UtilFileObject {
  static constexpr uint32_t kTag = 0x5554464C;  // "UTFL"
  uint32_t tag = kTag;
  bool closed = false;
  int32_t record_length = 0;  // 0 until the first write
  int64_t count = 0;          // records held
  int64_t pos = 0;            // next record to read or write
  RecordBytes memory;
  FILE* spill = nullptr;
  std::string spill_path;
  int cleanup_slot = -1;  // the spill file in the host's cleanup table

  ~UtilFileObject();
  // 0 ok; negative on a wrong length, a closed file or an I/O failure.
  int32_t write(const void* buffer, int32_t length);
  // 0 ok, +1 past the last record (buffer unchanged), negative on failure.
  int32_t read(void* buffer, int32_t length);
  void rewind() { pos = 0; }
  int32_t close();
  // The bytes of record i (whole), for the record sort.
  bool record(int64_t i, std::vector<uint8_t>& out);

 private:
  int32_t spill_now();
};

class UtilityFiles {
 public:
  UtilFileObject* open();
  UtilFileObject* find(const void* handle);
  int64_t open_files() const;
  // Files larger than this many bytes move to disk.
  void set_spill_threshold(int64_t bytes) { threshold_ = bytes; }
  int64_t spill_threshold() const { return threshold_; }
  // Closes and frees every file of the step.
  void end_step();

 private:
  std::vector<std::unique_ptr<UtilFileObject>> files_;
  std::map<const void*, UtilFileObject*> live_;
  UtilFileObject* last_found_ = nullptr;
  int64_t threshold_ = 64LL << 20;
};

UtilityFiles& utility_files();
