// Array, search, hash and name-chain helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/rt_array.h"

namespace {

// Exercises the array helpers on small inputs whose results can be worked out by hand, mostly with
// a count and an element type code passed beside a raw pointer. Helpers that shrink an array work
// in place and return the new count, so only that many leading elements are checked. The
// name-chain test builds its blocks byte by byte and links them before any lookup. from_bits
// supplies doubles whose exact bit pattern matters.
double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

TEST(RtArray, PackedIndexAndMinMax) {
  // The index is max*(max+1)/2 + min, so the order of the arguments does not matter: for 2 and 1
  // it is 3 + 1 = 4.
  EXPECT_EQ(rt_packed_index(2, 1), 4);
  EXPECT_EQ(rt_packed_index(1, 2), 4);
  EXPECT_EQ(rt_packed_index(0, 0), 0);
  // max*(max+1) no longer fits int32 here, the index still does.
  EXPECT_EQ(rt_packed_index(46341, 0), 1073767311);
  EXPECT_EQ(rt_packed_index(0, 46341), 1073767311);
  EXPECT_EQ(rt_max_int(-3, 2), 2);
  EXPECT_EQ(rt_min_int(-3, 2), -3);
}

TEST(RtArray, RemoveDuplicates) {
  std::vector<int32_t> ints = {3, 1, 3, 2, 1};
  // The first occurrence of each value stays and order is kept, so 3 1 3 2 1 becomes 3 1 2.
  ASSERT_EQ(rt_remove_duplicates(ints.data(), 5, kElemInt32A), 3);
  EXPECT_EQ(ints[0], 3);
  EXPECT_EQ(ints[1], 1);
  EXPECT_EQ(ints[2], 2);
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> d = {1.0, nan, nan};
  // NaN never compares equal to itself, so neither NaN counts as a duplicate.
  EXPECT_EQ(rt_remove_duplicates(d.data(), 3, kElemDouble), 3);
  std::vector<double> e = {2.0, 1.0, 2.0, 2.0};
  EXPECT_EQ(rt_remove_duplicates(e.data(), 4, kElemDouble), 2);
  EXPECT_EQ(e[1], 1.0);
  EXPECT_EQ(rt_remove_duplicates(ints.data(), 3, 5), 3);  // unknown type removes nothing
}

TEST(RtArray, HasDuplicatesAndCountEqual) {
  int32_t a[] = {4, 5, 4};
  EXPECT_EQ(rt_has_duplicates(a, 3, kElemInt32B), 1);
  // The count bounds the search: the second 4 lies just outside the first two elements.
  EXPECT_EQ(rt_has_duplicates(a, 2, kElemInt32B), 0);
  EXPECT_EQ(rt_has_duplicates(a, 0, kElemInt32B), 0);
  double nan = std::numeric_limits<double>::quiet_NaN();
  double d[] = {nan, nan, 1.0};
  EXPECT_EQ(rt_has_duplicates(d, 3, kElemDouble), 0);
  int32_t four = 4;
  EXPECT_EQ(rt_count_equal(a, 3, &four, kElemInt32C), 2);
  EXPECT_EQ(rt_count_equal(d, 3, &nan, kElemDouble), 0);
  EXPECT_EQ(rt_count_equal(a, 3, &four, 5), 0);
}

TEST(RtArray, CountInList) {
  struct Case {
    std::vector<int32_t> a, b;
    int32_t want;
  };
  // The result counts the elements of the first list that occur in the second. Repeats in the
  // first list count each time, so {7, 7} against {7} gives 2.
  const Case cases[] = {
      {{9, 7, 5}, {5, 7}, 2}, {{7, 9, 5}, {5, 7}, 2}, {{9, 7}, {7}, 1},
      {{7}, {7, 7}, 1},  // each element of A counts once
      {{7, 7}, {7}, 2},  {{1, 2}, {3}, 0},          {{}, {1}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rt_count_in_list(c.a.data(), static_cast<int32_t>(c.a.size()), c.b.data(),
                               static_cast<int32_t>(c.b.size())),
              c.want);
}

TEST(RtArray, SortUniqueInts) {
  std::vector<int32_t> v = {4, 2, 4, 1};
  ASSERT_EQ(rt_sort_unique_ints(4, v.data()), 3);
  EXPECT_EQ((std::vector<int32_t>(v.begin(), v.begin() + 3)), (std::vector<int32_t>{1, 2, 4}));
  int32_t one = 7;
  EXPECT_EQ(rt_sort_unique_ints(1, &one), 1);
  // A null pointer is accepted when the count is zero.
  EXPECT_EQ(rt_sort_unique_ints(0, nullptr), 0);
  // A longer run against a plain sort.
  std::vector<int32_t> w;
  // 7919 and 61 share no factor, so 200 steps reach all 61 values from -30 to 30, each three or
  // four times, in scattered order.
  for (int i = 0; i < 200; ++i) w.push_back((i * 7919) % 61 - 30);
  std::vector<int32_t> ref = w;
  std::sort(ref.begin(), ref.end());
  ref.erase(std::unique(ref.begin(), ref.end()), ref.end());
  int32_t n = rt_sort_unique_ints(static_cast<int32_t>(w.size()), w.data());
  ASSERT_EQ(n, static_cast<int32_t>(ref.size()));
  EXPECT_TRUE(std::equal(ref.begin(), ref.end(), w.begin()));
}

TEST(RtArray, TextHashAndMissing) {
  EXPECT_EQ(rt_text_hash("abc", 101, 3), 90u);
  EXPECT_EQ(rt_text_hash("abcde", 101, 5), 13u);
  // A zero length and a zero second argument must both give 0.
  EXPECT_EQ(rt_text_hash("abc", 101, 0), 0u);
  EXPECT_EQ(rt_text_hash("abc", 0, 3), 0u);
  double special = from_bits(0xFFFFD20000000000ULL);
  double nan = from_bits(0x7FF8000000000000ULL);
  double row[] = {1.0, special};
  EXPECT_EQ(rt_any_missing(row, 2), 1);
  EXPECT_EQ(rt_any_missing(row, 1), 0);
  // An ordinary quiet NaN is not missing, so the helper has to look at the bit pattern; a plain
  // NaN test could not tell the two apart.
  EXPECT_EQ(rt_any_missing(&nan, 1), 0);
}

// Builds a block holding the given names; last index as given.
std::vector<unsigned char> make_block(const std::vector<const char*>& names, int32_t last) {
  // A block is a 0x18-byte header followed by names, each a length byte and its characters without
  // a terminator. The names "alpha" and "b" take 24 + 6 + 2 = 32 bytes.
  std::vector<unsigned char> mem(0x18);
  for (const char* n : names) {
    mem.push_back(static_cast<unsigned char>(std::strlen(n)));
    mem.insert(mem.end(), n, n + std::strlen(n));
  }
  NameBlock hdr{};
  std::memcpy(mem.data(), &hdr, 0x18);
  // The last index counts along the whole chain, not within the block: blocks of 2, 3 and 1 names
  // carry 1, 4 and 5.
  std::memcpy(mem.data() + 0x14, &last, 4);
  return mem;
}

TEST(RtArray, NameChain) {
  auto b0 = make_block({"alpha", "b"}, 1);
  auto b1 = make_block({"cc", "delta", "e"}, 4);
  auto b2 = make_block({"final"}, 5);
  auto link = [](std::vector<unsigned char>& from, std::vector<unsigned char>& to) {
    NameBlock* p = reinterpret_cast<NameBlock*>(to.data());
    // Stores the address of the other vector's buffer, so neither vector may grow or go away while
    // the chain is in use.
    std::memcpy(from.data() + 0x08, &p, sizeof p);
  };
  link(b0, b1);
  link(b1, b2);
  auto* chain = reinterpret_cast<const NameBlock*>(b0.data());
  struct Case {
    int32_t n;
    const char* want;
  };
  // Index 4 is past the first block's last index 1, and the second block covers 2 to 4, so it
  // selects that block's third name.
  for (Case c : {Case{0, "alpha"}, Case{1, "b"}, Case{2, "cc"}, Case{4, "e"}, Case{5, "final"}}) {
    const char* t = nullptr;
    int32_t len = -1;
    ASSERT_EQ(rt_name_chain_get(chain, c.n, &t, &len), 0) << c.n;
    EXPECT_EQ(std::string(t, static_cast<size_t>(len)), c.want);
  }
  const char* t;
  int32_t len;
  EXPECT_EQ(rt_name_chain_get(chain, 6, &t, &len), 1);
  EXPECT_EQ(rt_name_chain_get(chain, -1, &t, &len), 1);
}

}  // namespace
