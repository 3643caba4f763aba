// Array, search and hash helpers shared by every subsystem.
#include "host/rt_array.h"

#include <cassert>
#include <cstring>

namespace {

// The three int32 codes share one path, so the typed helpers only have to tell four-byte integers
// from doubles.
bool is_int_type(int32_t type) {
  return type == kElemInt32A || type == kElemInt32B || type == kElemInt32C;
}

// Element i equals element j of the same array (type already checked).
bool elem_equal(const void* a, int32_t i, const void* b, int32_t j, int32_t type) {
  if (is_int_type(type)) return static_cast<const int32_t*>(a)[i] == static_cast<const int32_t*>(b)[j];
  return static_cast<const double*>(a)[i] == static_cast<const double*>(b)[j];  // NaN never equal
}

// A code that is not an int32 code gets the size of a double, so callers check known_type first.
size_t elem_size(int32_t type) {
  return is_int_type(type) ? sizeof(int32_t) : sizeof(double);
}

bool known_type(int32_t type) {
  return is_int_type(type) || type == kElemDouble;
}

}  // namespace

int32_t rt_max_int(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t rt_min_int(int32_t a, int32_t b) { return a < b ? a : b; }

// The larger index picks a row that starts at hi*(hi+1)/2 and the smaller one is the offset in it,
// so the order of i and j does not matter: (1, 3) and (3, 1) both give 1 + 3*4/2 = 7. Both indexes
// count from 0.
int32_t rt_packed_index(int32_t i, int32_t j) {
  // In 64 bits: max*(max+1) overflows int32 long before the index does.
  int64_t lo = i < j ? i : j;
  int64_t hi = i < j ? j : i;
  int64_t idx = lo + hi * (hi + 1) / 2;
  assert(idx <= INT32_MAX);
  return static_cast<int32_t>(idx);
}

int32_t rt_any_missing(const double* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    // Only a pattern whose top 16 bits are all ones counts as missing; an infinity or a NaN that
    // starts with 0x7FF8 does not.
    if ((bits >> 48) == 0xFFFF) return 1;
  }
  return 0;
}

// Keeps the first of equal elements and the order of the rest: 5, 3, 5, 3 becomes 5, 3 and returns
// 2. An unknown type leaves the array and its count as they are.
int32_t rt_remove_duplicates(void* values, int32_t count, int32_t type) {
  if (!known_type(type)) return count;
  auto* bytes = static_cast<unsigned char*>(values);
  size_t es = elem_size(type);
  for (int32_t j = 0; j < count; ++j) {
    int32_t k = j + 1;
    while (k < count) {
      if (elem_equal(values, j, values, k, type)) {
        std::memmove(bytes + k * es, bytes + (k + 1) * es, static_cast<size_t>(count - k - 1) * es);
        // k stays where it is, because the next element has just moved into its place.
        --count;
      } else {
        ++k;
      }
    }
  }
  return count;
}

int32_t rt_has_duplicates(const void* values, int32_t count, int32_t type) {
  if (!known_type(type)) return 0;
  for (int32_t j = 0; j < count; ++j)
    for (int32_t k = j + 1; k < count; ++k)
      if (elem_equal(values, j, values, k, type)) return 1;
  return 0;
}

int32_t rt_count_equal(const void* values, int32_t count, const void* value, int32_t type) {
  if (!known_type(type)) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i)
    if (elem_equal(values, i, value, 0, type)) ++n;
  return n;
}

int32_t rt_count_in_list(const int32_t* a, int32_t count_a, const int32_t* b, int32_t count_b) {
  if (count_a < 1 || count_b < 1) return 0;
  // Each element of A counts at most once, so "every listed variable
  // occurs" can be tested as count == count_a, also when B repeats it.
  int32_t n = 0;
  for (int32_t i = 0; i < count_a; ++i) {
    for (int32_t k = 0; k < count_b; ++k) {
      if (a[i] == b[k]) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// A Shell sort with gaps halving down to 1, then one pass that closes up equal neighbours. 3, 1, 3
// sorts to 1, 3, 3 and returns 2; entries beyond the returned count are leftovers.
int32_t rt_sort_unique_ints(int32_t count, int32_t* values) {
  if (count <= 1) return count;
  // For a count of 2^30 or more the doubling reaches 2^31, which an int32 cannot hold.
  int64_t g = 1;
  while (g <= count) g <<= 1;
  while (g > 1) {
    g >>= 1;
    for (int64_t start = 0; start + g < count; ++start) {
      for (int64_t c = start; c >= 0 && c + g < count && values[c + g] < values[c]; c -= g) {
        int32_t t = values[c];
        values[c] = values[c + g];
        values[c + g] = t;
      }
    }
  }
  int32_t kept = 1;
  for (int32_t i = 1; i < count; ++i)
    if (values[i] != values[i - 1]) values[kept++] = values[i];
  return kept;
}

uint32_t rt_text_hash(const void* bytes, uint32_t table_size, int32_t length) {
  if (length < 1 || table_size == 0) return 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint32_t h = 0;
  for (int32_t at = 0; at < length; at += 4) {
    uint32_t chunk = 0;
    // A short last chunk stays in the low bytes: "ABCDE" gives 0x41424344 ^ 0x45 = 0x41424301
    // before the modulo.
    for (int32_t c = at; c < at + 4 && c < length; ++c) chunk = (chunk << 8) | p[c];
    h ^= chunk;
  }
  return h % table_size;
}

int32_t rt_name_chain_get(const NameBlock* chain, int32_t n, const char** text, int32_t* length) {
  if (n < 0) return 1;
  int32_t first = 0;
  for (const NameBlock* b = chain; b != nullptr; b = b->next) {
    if (b->last_index >= n) {
      const uint8_t* p = b->names;
      // Each name is a length byte followed by its text, so names can only be reached by stepping
      // over those before them.
      for (int32_t skip = n - first; skip > 0; --skip) p += 1 + *p;
      *length = *p;
      *text = reinterpret_cast<const char*>(p + 1);
      return 0;
    }
    // last_index counts through the whole chain: after a block ending at 4, name 6 is one skip
    // into a next block that reaches it.
    first = b->last_index + 1;
  }
  return 1;
}
