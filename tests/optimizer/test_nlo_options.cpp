// bridge_apply_options on statement records built by hand: each case writes
// its options into a sentinel-filled block, and every other byte must stay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "abi/nlo_option_words.h"
#include "abi/stmt_record.h"
#include "nlo_harness.h"

namespace {

// Checks how the bridge's option call turns a statement record into fields of an option block,
// without any parser. A test builds a record through chained calls that mark numbered slots and
// switch bits, then has it applied to a block whose bytes were all preset to one value. Fields are
// then compared with what was given, and a byte scan shows that nothing else was written. Refused
// statements, values that do not fit and options stored without effect are covered as well.
struct Statement {
  StmtRecord record{};
  std::vector<OptionSlot> slots = std::vector<OptionSlot>(81);

  explicit Statement(const char* keyword = "NLOPTIONS") {
    std::memset(record.keyword, ' ', sizeof record.keyword);
    std::memcpy(record.keyword, keyword, std::strlen(keyword));
    // The record holds a bare pointer into this object's own vector, so a copied Statement would
    // still point at the slots of its source. Tests pass it by reference for that reason.
    record.slots = slots.data();
  }
  Statement& number(int slot, double v) {
    slots[slot].given = 1;
    slots[slot].value.number = v;
    return *this;
  }
  Statement& bit(int n) {
    // Bits count from the high end of each byte: bit(10) goes to byte 1 with mask 0x80 >> 2, which
    // is 0x20.
    record.bits[n / 8] |= static_cast<uint8_t>(0x80u >> (n % 8));
    return *this;
  }
};

constexpr uint8_t kSentinel = 0xA5;

struct Applied {
  int32_t result;
  NloOptions block;
};

Applied apply(NloHarness& h, const Statement& s) {
  Applied a;
  // The block is filled before the call, so a field the bridge leaves alone is recognisable
  // afterwards, which zeros would not show for a stored 0.
  std::memset(&a.block, kSentinel, sizeof a.block);
  a.result = h.bridge().ops->bridge_apply_options(&h.bridge(), &a.block, &s.record);
  return a;
}

// Bytes outside [offset, offset + width) of each listed field still hold the sentinel.
void expect_only(const NloOptions& block, std::vector<std::pair<size_t, size_t>> fields) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
  for (size_t i = 0; i < sizeof block; ++i) {
    bool inside = false;
    // Ranges are half open, so a 4-byte field at offset 8 covers bytes 8 to 11. An empty list
    // demands that the whole block is unchanged.
    for (auto [off, width] : fields) inside |= i >= off && i < off + width;
    if (!inside) {
      EXPECT_EQ(bytes[i], kSentinel) << "byte 0x" << std::hex << i;
    }
  }
}

TEST(NloOptions, TechniqueAndIterationLimit) {
  NloHarness h;
  Statement s;
  s.number(41, 10).number(31, 200);
  Applied a = apply(h, s);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.block.technique, TECH_QUANEW);
  EXPECT_EQ(a.block.max_iterations, 200.0);
  expect_only(a.block, {{offsetof(NloOptions, technique), 4}, {offsetof(NloOptions, max_iterations), 8}});
}

TEST(NloOptions, ToleranceWithCount) {
  NloHarness h;
  Statement s;
  s.number(20, 1e-6).number(76, 3);
  Applied a = apply(h, s);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(nlo_gconv(a.block), 1e-6);
  EXPECT_EQ(a.block.count_gconv, 3);
  expect_only(a.block, {{offsetof(NloOptions, tol_160), 8}, {offsetof(NloOptions, count_gconv), 4}});
}

TEST(NloOptions, PrintSelections) {
  // The order matters: the position in this array is the print_option value expected, so bit 8
  // must give 0 and bit 9 must give 4.
  const int bits[] = {8, 14, 13, 10, 9};  // NOPRINT, PSUMMARY, PSHORT, PHISTORY, PALL
  for (int level = 0; level < 5; ++level) {
    NloHarness h;
    Statement s;
    s.bit(bits[level]);
    Applied a = apply(h, s);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.block.print_option, level);
    expect_only(a.block, {{offsetof(NloOptions, print_option), 4}});
  }
  NloHarness h;
  Statement s;
  s.bit(12).bit(17);  // PLONG, PHISTPARMS
  Applied a = apply(h, s);
  // Masking limits the check to the two flags, as the other bits of the word may still hold the
  // preset pattern.
  EXPECT_EQ(nlo_print_flags(a.block) & (NLO_PRINT_LONG | NLO_PRINT_HISTPARMS), NLO_PRINT_LONG | NLO_PRINT_HISTPARMS);
}

TEST(NloOptions, MissingIterationLimitIsNotANumber) {
  NloHarness h;
  Statement s;
  s.number(31, std::numeric_limits<double>::quiet_NaN());
  Applied a = apply(h, s);
  EXPECT_EQ(a.result, 0);
  EXPECT_TRUE(std::isnan(a.block.max_iterations));
}

TEST(NloOptions, StoredTechniquesWithoutARoutine) {
  for (double code : {7.0, 8.0, 16.0, 20.0, 21.0}) {
    NloHarness h;
    Statement s;
    s.number(41, code);
    Applied a = apply(h, s);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.block.technique, static_cast<int32_t>(code));
  }
}

TEST(NloOptions, SocketIsRefused) {
  NloHarness h;
  Statement s;
  // Only the given mark is set, with no value. The technique in slot 41 is valid, yet it must not
  // reach the block once the statement is refused.
  s.slots[48].given = 1;
  s.number(41, 10);
  Applied a = apply(h, s);
  EXPECT_NE(a.result, 0);
  EXPECT_EQ(a.block.block_kind, 2);
  expect_only(a.block, {{offsetof(NloOptions, block_kind), 4}});
}

TEST(NloOptions, OtherStatementsAreRefused) {
  NloHarness h;
  Statement s("NEST");
  s.number(41, 10);
  Applied a = apply(h, s);
  EXPECT_NE(a.result, 0);
  expect_only(a.block, {});
}

TEST(NloOptions, SwitchesAndSecondValues) {
  NloHarness h;
  Statement s;
  // Bit 1 pairs with slot 10, switch and value of one option, and slot 32 pairs with slot 78,
  // first and second value of another.
  s.bit(1).number(10, 3).bit(2).bit(6).number(32, 0.5).number(78, 4).number(34, 4);
  Applied a = apply(h, s);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.block.damp_step_given, 1);
  EXPECT_EQ(a.block.damp_step, 3);
  EXPECT_EQ(a.block.diahes, 1);
  EXPECT_EQ(a.block.inhessian_given, 1);
  EXPECT_EQ(a.block.max_step, 0.5);
  EXPECT_EQ(a.block.max_step_iterations, 4);
  EXPECT_EQ(a.block.min_iterations, 4);
}

TEST(NloOptions, InertOptionsAreStoredWithOneNote) {
  NloHarness h;
  Statement s;
  s.number(43, 2).number(36, 7).bit(7).number(31, 50).number(77, 60);
  // Clearing the log first makes the later count of one line cover the apply call alone.
  h.log_lines().clear();
  Applied a = apply(h, s);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.block.version, 2);
  EXPECT_EQ(a.block.random, 7);
  EXPECT_EQ(a.block.nomiss, 1);
  EXPECT_EQ(a.block.max_iterations_2, 60);
  ASSERT_EQ(h.log_lines().size(), 1u);
  EXPECT_EQ(h.log_lines()[0],
            "NOTE: NLOPTIONS: VERSION=, RANDOM=, NOMISS, the second MAXITER= value stored without effect.");
}

TEST(NloOptions, OutOfRangeIntegerIsIgnored) {
  NloHarness h;
  Statement s;
  // 1e300 does not fit a 32-bit integer, so min_iterations keeps its preset bytes while the call
  // still returns 0.
  s.number(34, 1e300);
  Applied a = apply(h, s);
  EXPECT_EQ(a.result, 0);
  expect_only(a.block, {});
}

}  // namespace
