// The records of a data set that grew past what is kept in memory: an
// unnamed temporary file (the system removes it when it is closed, however
// the process ends), appended through a buffer and read back at any offset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class SpillOp { Create, Write, Read };

// What failed, with the errno it failed with.
struct SpillFailure {
  SpillOp op;
  int err;
};

class SpillFile {
 public:
  // A new empty file in dir, readable and writable by the owner only;
  // NULL with *failure set when it cannot be made.
  static std::unique_ptr<SpillFile> create(const std::string& dir, SpillFailure* failure);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends n bytes; false (write_failure() set) when the file refuses
  // them, and for every append after that.
  bool append(const uint8_t* bytes, size_t n);
  // Reads n bytes at offset, the part not yet written from the buffer;
  // false (read_failure() set) when the file cannot give them. A failed
  // read stops no append: each failure is kept and reported as itself.
  bool read(int64_t offset, uint8_t* out, size_t n) const;
  int64_t size() const { return written_ + static_cast<int64_t>(buffer_.size()); }
  const std::optional<SpillFailure>& write_failure() const { return write_failure_; }
  const std::optional<SpillFailure>& read_failure() const { return read_failure_; }

 private:
  explicit SpillFile(int fd);
  bool write_all(const uint8_t* bytes, size_t n);

  int fd_;
  std::vector<uint8_t> buffer_;  // appended bytes not yet in the file
  int64_t written_ = 0;          // bytes in the file
  std::optional<SpillFailure> write_failure_;
  mutable std::optional<SpillFailure> read_failure_;
};
