// Record sort (see record_sort.h). Keys are doubles in ascending order with
// every missing value equal to every other and below all numbers, and -0
// equal to 0; of a run of equal key tuples the first record is kept.
#include "util/record_sort.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "abi/host_data.h"
#include "data/values.h"
#include "util/util_files.h"

namespace {
inline constexpr int32_t kStatusBadRequest = -20;
inline constexpr int32_t kStatusFile = -21;
}  // namespace

int32_t sort_utility_records(void* part) {
  if (!part) return kStatusBadRequest;
  auto* req = reinterpret_cast<SortRequest*>(static_cast<uint8_t*>(part) - kSortPartOffset);
  UtilFileObject* in = utility_files().find(req->input);
  UtilFileObject* out = utility_files().find(req->output);
  if (!in || !out || in->closed || out->closed || in == out) return kStatusFile;
  const int32_t reclen = req->record_length;
  if (reclen <= 0 || req->key_count < 1 || !req->keys || req->record_count < 0) return kStatusBadRequest;
  if (in->count > 0 && in->record_length != reclen) return kStatusBadRequest;
  for (int32_t k = 0; k < req->key_count; ++k) {
    const SortKey& key = req->keys[k];
    if (key.type != kSortKeyDouble || key.order != kSortAscending || key.length != 8 ||
        static_cast<int64_t>(key.offset) + 8 > reclen)
      return kStatusBadRequest;
  }
  const int64_t n = std::min(req->record_count, in->count);
  // Records held in memory are sorted where they are; a spilled file is
  // read in first.
  const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(reclen);
  std::vector<uint8_t> copy;
  const uint8_t* all = in->memory.data();
  if (in->spill || in->memory.size() < bytes) {
    copy.resize(bytes);
    std::vector<uint8_t> rec;
    for (int64_t i = 0; i < n; ++i) {
      if (!in->record(i, rec)) return kStatusFile;
      std::memcpy(copy.data() + i * reclen, rec.data(), static_cast<size_t>(reclen));
    }
    all = copy.data();
  }
  auto key_cmp = [&](int64_t a, int64_t b) {
    for (int32_t k = 0; k < req->key_count; ++k) {
      double x, y;
      std::memcpy(&x, all + a * reclen + req->keys[k].offset, 8);
      std::memcpy(&y, all + b * reclen + req->keys[k].offset, 8);
      int c = compare_sort_keys(x, y);
      if (c != 0) return c;
    }
    return 0;
  };
  std::vector<int64_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // Equal keys keep the order of the file: the first of a run is the one kept.
  // The position breaks ties in place of a stable sort, which takes a
  // buffer as large again.
  std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    int c = key_cmp(a, b);
    return c < 0 || (c == 0 && a < b);
  });
  int64_t last = -1;
  for (int64_t i : order) {
    if (last >= 0 && key_cmp(last, i) == 0) continue;
    if (out->write(all + i * reclen, reclen) != 0) return kStatusFile;
    last = i;
  }
  return 0;
}
