// The temporary file of a spilled data set (see spill_file.h).
#include "data/spill_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Appends are collected up to this many bytes before they are written, so
// that small records cost no system call each.
constexpr size_t kSpillBufferBytes = size_t{1} << 20;

// A file in dir that no name reaches: O_TMPFILE where the file system has
// it, else a name made by mkostemp (O_EXCL, mode 0600) removed at once.
int open_unnamed(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = dir + "/qrv-spill-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (::unlink(path.c_str()) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<SpillFile> SpillFile::create(const std::string& dir, SpillFailure* failure) {
  int fd = open_unnamed(dir);
  if (fd < 0) {
    if (failure) *failure = {SpillOp::Create, errno};
    return nullptr;
  }
  return std::unique_ptr<SpillFile>(new SpillFile(fd));
}

SpillFile::SpillFile(int fd) : fd_(fd) { buffer_.reserve(kSpillBufferBytes); }

SpillFile::~SpillFile() { ::close(fd_); }

bool SpillFile::write_all(const uint8_t* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd_, bytes, n, written_);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      write_failure_ = SpillFailure{SpillOp::Write, w < 0 ? errno : ENOSPC};
      return false;
    }
    bytes += w;
    n -= static_cast<size_t>(w);
    written_ += w;
  }
  return true;
}

bool SpillFile::append(const uint8_t* bytes, size_t n) {
  if (write_failure_) return false;
  if (buffer_.size() + n > kSpillBufferBytes) {
    if (!write_all(buffer_.data(), buffer_.size())) return false;
    buffer_.clear();
    if (n >= kSpillBufferBytes) return write_all(bytes, n);
  }
  buffer_.insert(buffer_.end(), bytes, bytes + n);
  return true;
}

bool SpillFile::read(int64_t offset, uint8_t* out, size_t n) const {
  if (offset < 0 || offset + static_cast<int64_t>(n) > size()) {
    read_failure_ = SpillFailure{SpillOp::Read, EINVAL};
    return false;
  }
  while (n > 0 && offset < written_) {
    size_t part = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), written_ - offset));
    ssize_t r = ::pread(fd_, out, part, offset);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      read_failure_ = SpillFailure{SpillOp::Read, r < 0 ? errno : EIO};
      return false;
    }
    out += r;
    n -= static_cast<size_t>(r);
    offset += r;
  }
  if (n > 0) std::memcpy(out, buffer_.data() + (offset - written_), n);
  return true;
}
