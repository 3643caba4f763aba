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
#include "env/host_status.h"
#include "util/util_files.h"

namespace {
// Slots of the table of distinct key tuples at the start; it doubles
// whenever it is half full.
inline constexpr size_t kFirstSlots = 64;

inline constexpr uint64_t kHashSeed = 0x9E3779B97F4A7C15ULL;
inline constexpr uint64_t kHashMul1 = 0xFF51AFD7ED558CCDULL;
inline constexpr uint64_t kHashMul2 = 0xC4CEB9FE1A85EC53ULL;

// The table's slot is the hash's low bits. A whole number's key word has
// all its low bits zero, and a product's low bits depend only on the
// factors' low bits, so the words are mixed in by multiplying and the
// result is stirred until every bit reaches the low ones: without that,
// ids 1..N fall into a few clusters.
uint64_t tuple_hash(const uint64_t* words, int32_t count) {
  uint64_t h = kHashSeed;
  for (int32_t k = 0; k < count; ++k) h = (h ^ words[k]) * kHashMul1;
  h ^= h >> 33;
  h *= kHashMul1;
  h ^= h >> 33;
  h *= kHashMul2;
  return h ^ (h >> 33);
}
}  // namespace

int32_t sort_utility_records(void* part) {
  if (!part) return kStatusSortBadRequest;
  auto* req = reinterpret_cast<SortRequest*>(static_cast<uint8_t*>(part) - kSortPartOffset);
  UtilFileObject* in = utility_files().find(req->input);
  UtilFileObject* out = utility_files().find(req->output);
  if (!in || !out || in->closed || out->closed || in == out) return kStatusSortFile;
  const int32_t reclen = req->record_length;
  if (reclen <= 0 || req->key_count < 1 || !req->keys || req->record_count < 0) return kStatusSortBadRequest;
  if (in->count > 0 && in->record_length != reclen) return kStatusSortBadRequest;
  for (int32_t k = 0; k < req->key_count; ++k) {
    const SortKey& key = req->keys[k];
    if (key.type != kSortKeyDouble || key.order != kSortAscending || key.length != 8 ||
        static_cast<int64_t>(key.offset) + 8 > reclen)
      return kStatusSortBadRequest;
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
      if (!in->record(i, rec)) return kStatusSortFile;
      std::memcpy(copy.data() + i * reclen, rec.data(), static_cast<size_t>(reclen));
    }
    all = copy.data();
  }
  // Each record's keys as words whose unsigned order is the keys' order:
  // the first record of each distinct tuple is found through a hash table,
  // so only the distinct tuples are sorted.
  const int32_t nk = req->key_count;
  auto key_word = [&](int64_t r, int32_t k) {
    double x;
    std::memcpy(&x, all + r * reclen + req->keys[k].offset, 8);
    return sort_key_word(x);
  };
  std::vector<uint64_t> tuples;  // nk words per distinct tuple
  std::vector<int64_t> first;    // its first record
  std::vector<int64_t> slots(kFirstSlots, -1);
  std::vector<uint64_t> words(static_cast<size_t>(nk));
  const size_t tuple_bytes = static_cast<size_t>(nk) * sizeof(uint64_t);
  for (int64_t r = 0; r < n; ++r) {
    for (int32_t k = 0; k < nk; ++k) words[static_cast<size_t>(k)] = key_word(r, k);
    const size_t mask = slots.size() - 1;
    size_t at = static_cast<size_t>(tuple_hash(words.data(), nk)) & mask;
    while (slots[at] >= 0 && std::memcmp(tuples.data() + slots[at] * nk, words.data(), tuple_bytes) != 0)
      at = (at + 1) & mask;
    if (slots[at] >= 0) continue;
    slots[at] = static_cast<int64_t>(first.size());
    first.push_back(r);
    tuples.insert(tuples.end(), words.begin(), words.end());
    if (first.size() * 2 > slots.size()) {
      std::vector<int64_t> grown(slots.size() * 2, -1);
      const size_t gmask = grown.size() - 1;
      for (size_t d = 0; d < first.size(); ++d) {
        size_t pos = static_cast<size_t>(tuple_hash(tuples.data() + d * static_cast<size_t>(nk), nk)) & gmask;
        while (grown[pos] >= 0) pos = (pos + 1) & gmask;
        grown[pos] = static_cast<int64_t>(d);
      }
      slots.swap(grown);
    }
  }
  std::vector<int64_t> order(first.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    const uint64_t* x = tuples.data() + a * nk;
    const uint64_t* y = tuples.data() + b * nk;
    return std::lexicographical_compare(x, x + nk, y, y + nk);
  });
  for (int64_t d : order)
    if (out->write(all + first[static_cast<size_t>(d)] * reclen, reclen) != 0) return kStatusSortFile;
  return 0;
}
