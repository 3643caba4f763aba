// Reading the records of a table in memory or spilled (see record_window.h).
#include "data/record_window.h"

#include <algorithm>

#include "data/spill_file.h"

namespace {

// A spilled table is read about this many bytes at a time (at least one
// record), into each of a reader's two buffers.
constexpr int64_t kWindowBytes = int64_t{1} << 20;

}  // namespace

const uint8_t* RecordWindow::at_spilled(const Table& t, int64_t i) {
  const int64_t len = t.schema.record_length;
  if (table_ != &t) {
    // Another table: nothing held is of it.
    table_ = &t;
    buffers_[0].count = buffers_[1].count = 0;
  }
  for (int k : {last_, 1 - last_}) {
    Buffer& b = buffers_[k];
    if (i >= b.first && i < b.first + b.count) {
      last_ = k;
      return b.bytes.data() + (i - b.first) * len;
    }
  }
  last_ = 1 - last_;
  Buffer& b = buffers_[last_];
  const int64_t n = std::min(std::max<int64_t>(1, kWindowBytes / len), t.count() - i);
  b.bytes.resize(static_cast<size_t>(n * len));
  b.first = i;
  b.count = 0;
  if (!t.spill->read(i * len, b.bytes.data(), b.bytes.size())) return nullptr;
  b.count = n;
  return b.bytes.data();
}
