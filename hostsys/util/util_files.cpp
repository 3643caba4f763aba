// Utility files in memory with spill to WORK (see util_files.h).
#include "util/util_files.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "data/library.h"
#include "env/cleanup_table.h"
#include "env/host_status.h"


// Records of one length are kept in a byte vector until the next would pass the spill threshold;
// then they move to a temporary file, which serves later reads and writes. Reads and writes share
// pos, and a record's offset is pos times record_length in either place. UtilityFiles owns the
// objects, and its end_step destroys them, which closes what is still open and removes the
// temporaries.
UtilFileObject::~UtilFileObject() { close(); }

int32_t UtilFileObject::spill_now() {
  std::string dir = library_table().directory("WORK");
  if (dir.empty()) return kStatusIo;
  std::string path = dir + "/util-XXXXXX";
  // mkstemp writes the chosen name over the six X's, so path is usable only after this call.
  int fd = ::mkstemp(path.data());
  if (fd < 0) return kStatusIo;
  spill = ::fdopen(fd, "w+b");
  if (!spill) {
    ::close(fd);
    ::unlink(path.c_str());
    return kStatusIo;
  }
  spill_path = path;
  // With spill and spill_path set, close removes the file even if the copy below fails.
  cleanup_slot = cleanup_track(path, CleanupKind::File);
  if (!memory.empty() && std::fwrite(memory.data(), 1, memory.size(), spill) != memory.size()) return kStatusIo;
  memory.clear();
  memory.shrink_to_fit();
  return 0;
}

int32_t UtilFileObject::write(const void* buffer, int32_t length) {
  if (closed) return kStatusClosed;
  if (length <= 0 || !buffer) return kStatusBadLength;
  // A write at position 0 starts the file anew and may change the record length.
  if (pos == 0) record_length = length;
  else if (length != record_length) return kStatusBadLength;
  const int64_t at = pos * record_length;
  // A write drops whatever followed its position: with five records and pos 2, count becomes 2
  // here and 3 at the end.
  count = pos;
  if (!spill) {
    memory.resize(static_cast<size_t>(at));
    // With records of 100 bytes and a threshold of 1000, the tenth ends at 1000 and stays in
    // memory; the eleventh would end at 1100, so the ten are spilled first.
    if (at + length > utility_files().spill_threshold()) {
      int32_t rc = spill_now();
      if (rc != 0) return rc;
    }
  }
  if (spill) {
    if (::ftruncate(::fileno(spill), at) != 0 || std::fseek(spill, at, SEEK_SET) != 0 ||
        std::fwrite(buffer, 1, static_cast<size_t>(length), spill) != static_cast<size_t>(length))
      return kStatusIo;
  } else {
    // Grown without values, then copied: the range insert's general path
    // cost more than the record it copied.
    const size_t size = memory.size() + static_cast<size_t>(length);
    if (size > memory.capacity()) memory.reserve(record_growth(memory.capacity(), size));
    memory.resize(size);
    std::memcpy(memory.data() + at, buffer, static_cast<size_t>(length));
  }
  ++pos;
  ++count;
  return 0;
}

int32_t UtilFileObject::read(void* buffer, int32_t length) {
  if (closed) return kStatusClosed;
  if (length <= 0 || !buffer) return kStatusBadLength;
  // The end of the data gives 1 and leaves pos and the buffer as they were.
  if (pos >= count) return 1;
  // A shorter read takes the front of the record, yet pos moves a whole record: with length 24,
  // reading 8 bytes at pos 2 starts at byte 48 and the next read at 72.
  if (length > record_length) return kStatusBadLength;
  const int64_t at = pos * record_length;
  if (spill) {
    if (std::fflush(spill) != 0 || std::fseek(spill, at, SEEK_SET) != 0 ||
        std::fread(buffer, 1, static_cast<size_t>(length), spill) != static_cast<size_t>(length))
      return kStatusIo;
  } else {
    std::memcpy(buffer, memory.data() + at, static_cast<size_t>(length));
  }
  ++pos;
  return 0;
}

bool UtilFileObject::record(int64_t i, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(record_length));
  // read works at pos, so pos is borrowed and put back even on failure. The index must not be
  // negative.
  int64_t saved = pos;
  pos = i;
  bool ok = read(out.data(), record_length) == 0;
  pos = saved;
  return ok;
}

int32_t UtilFileObject::close() {
  if (closed) return kStatusClosed;
  closed = true;
  memory.clear();
  memory.shrink_to_fit();
  if (spill) {
    std::fclose(spill);
    ::unlink(spill_path.c_str());
    // Untracked only after the unlink, so an interruption in between still finds the path in the
    // table.
    cleanup_untrack(cleanup_slot);
    cleanup_slot = -1;
    spill = nullptr;
  }
  return 0;
}

UtilFileObject* UtilityFiles::open() {
  files_.push_back(std::make_unique<UtilFileObject>());
  UtilFileObject* f = files_.back().get();
  live_[f] = f;
  return f;
}

// A pass writes or reads one file a record at a time: the file found last
// answers without the map. Files leave the map only all at once, at the end
// of the step, which forgets it here too.
UtilFileObject* UtilityFiles::find(const void* handle) {
  if (handle != nullptr && handle == last_found_) return last_found_;
  auto it = live_.find(handle);
  if (it == live_.end()) return nullptr;
  last_found_ = it->second;
  return it->second;
}

int64_t UtilityFiles::open_files() const {
  int64_t n = 0;
  for (const auto& f : files_) n += !f->closed;
  return n;
}

void UtilityFiles::end_step() {
  // Otherwise find would answer an old handle with a destroyed object.
  last_found_ = nullptr;
  live_.clear();
  files_.clear();
}

UtilityFiles& utility_files() {
  static UtilityFiles u;
  return u;
}
