// The tables gramgen builds from fixtures/toy.grammar, compared with tables
// worked out by hand from the numbering, packing and completion rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gram_symbols.h"
#include "proc/gram_tables.h"
#include "table_check.h"

namespace {

// Tokens: 1-19 the classes, then the literals in byte order, then "$$$".
constexpr int kT = 27;
constexpr int kEq = 20, kLognormal = 21, kMaxit = 22, kMixed = 23, kModel = 24, kNormal = 25,
              kUniform = 26, kEnd = 27;
constexpr int kEndjb = 1, kNamex = 2, kInt = 4;
// Nonterminal k is symbol T+1+k, in rule order.
enum Nt { start, kc, stmt, kind, names, more, opts, opt, ka, kb, kN };
constexpr int sym(Nt k) { return kT + 1 + k; }

template <typename E>
std::vector<int> words(const E* table, int n) {
  return std::vector<int>(table, table + n);
}

TEST(GramgenToy, NumberingFollowsClassesThenByteOrderThenEndMarker) {
  EXPECT_EQ(gram_token_count, kT);
  EXPECT_EQ(gram_nonterminal_count, kN);
  EXPECT_EQ(gram_production_count, 15);
  EXPECT_EQ(gram_action_count, 5);
  const std::vector<std::string> names = {"ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT",
                                          "DATE", "TIME", "DATETIME", "MISSING", "VLITERAL",
                                          "CATNAME", "ZYRDS", "RESERVED1", "RESERVED2",
                                          "RESERVED3", "RESERVED4", "RESERVED5", "=",
                                          "LOGNORMALPARM$", "MAXIT$", "MIXED$", "MODEL$",
                                          "NORMAL$", "UNIFORM$", "$$$"};
  int at = 0;
  for (int i = 0; i < kT; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(gram_token_name_offset[i], at);
    ASSERT_EQ(gram_token_names[at], names[i].size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gram_token_names + at + 1), names[i].size()),
              names[i]);
    EXPECT_EQ(gram_token_number[i], i + 1);
    EXPECT_EQ(gram_token(names[i]), i + 1);
    at += 1 + static_cast<int>(names[i].size());
  }
  EXPECT_EQ(gram_token_names_length, at);
  EXPECT_EQ(gram_nonterminal("kind"), kind);
  EXPECT_EQ(gram_nonterminal("kb"), kb);
}

// %slot and %bit lines: one namespace per statement, so two statements may
// use one name for different slots; the lines leave the tables alone (the
// figures above are those of the grammar without them).
TEST(GramgenToy, SlotAndBitLinesNameNumbersPerStatement) {
  static_assert(gram_stmt::kSlotMaxit == 3);
  static_assert(gram_stmt::kBitMixed == 7);
  static_assert(gram_other::kSlotMaxit == 9);
  EXPECT_EQ(gram_other::kSlotMaxit, 9);
}

TEST(GramgenToy, RightHandSidesInPushOrder) {
  const std::vector<int> pool = {
      2, kEnd, sym(stmt),                                     // 0 start : stmt "$$$"
      1, kUniform,                                            // 1 kc
      5, kEndjb, sym(opts), sym(names), kModel, -1,           // 2 stmt : {30 24} ...
      1, sym(ka), 1, sym(kb), 1, sym(kc),                     // 3-5 kind
      3, sym(more), -2, kNamex,                               // 6 names
      3, sym(more), -3, kNamex,                               // 7 more : "NAMEX" {42 1} more
      0,                                                      // 8 more : (empty)
      2, sym(opts), sym(opt),                                 // 9 opts : opt opts
      0,                                                      // 10 opts : (empty)
      4, -4, kInt, kEq, kMaxit,                               // 11 opt : "MAXIT$" "=" "INT" {7}
      4, -5, sym(kind), kEq, kMixed,                          // 12 opt : "MIXED$" "=" kind {43 1}
      1, kLognormal, 1, kNormal};                             // 13 ka, 14 kb
  EXPECT_EQ(words(gram_rhs_pool, gram_rhs_pool_length), pool);
  EXPECT_EQ(words(gram_rhs_offset, 15),
            (std::vector<int>{0, 3, 5, 11, 13, 15, 17, 21, 25, 26, 29, 30, 35, 40, 42}));
  EXPECT_EQ(words(gram_lhs, 15), (std::vector<int>{0, 1, 2, 3, 3, 3, 4, 5, 5, 6, 6, 7, 7, 8, 9}));
}

TEST(GramgenToy, EveryLookupGivesTheHandWorkedCell) {
  // +(p+1) on FIRST, -(p+1) on FOLLOW for an empty-deriving right side.
  struct Want { Nt k; int t; int v; };
  const Want cells[] = {
      {start, kModel, 1},   {kc, kUniform, 2},    {stmt, kModel, 3},    {kind, kLognormal, 4},
      {kind, kNormal, 5},   {kind, kUniform, 6},  {names, kNamex, 7},   {more, kNamex, 8},
      {more, kEndjb, -9},   {more, kMaxit, -9},   {more, kMixed, -9},   {opts, kMaxit, 10},
      {opts, kMixed, 10},   {opts, kEndjb, -11},  {opt, kMaxit, 12},    {opt, kMixed, 13},
      {ka, kLognormal, 14}, {kb, kNormal, 15}};
  long rejected = 0;
  for (int k = 0; k < kN; ++k)
    for (int t = 1; t <= kT; ++t) {
      int want = 0;
      for (const Want& w : cells)
        if (w.k == k && w.t == t) want = w.v;
      int got = 0;
      int i = gram_predict_base[k] + t;
      if (i >= 0 && i < gram_predict_length && gram_predict[i] != 0) {
        int v = gram_predict[i];
        if (gram_lhs[(v < 0 ? -v : v) - 1] == k) got = v;
        else ++rejected;
      }
      EXPECT_EQ(got, want) << "nonterminal " << k << " token " << t;
    }
  // Rows overlap in the packed table; the lhs check is what keeps them apart.
  EXPECT_GT(rejected, 0);
  // First-fit: the first row starts at cell 0, below which nothing is stored.
  EXPECT_EQ(gram_predict_base[start], -kModel);
}

TEST(GramgenToy, ArgumentListsAreSharedAndMayOverlap) {
  EXPECT_EQ(words(gram_action_code, 5), (std::vector<int>{30, 41, 42, 7, 43}));
  // (24) at 0; (6 1 1 2 2 3 0) at 2; (1) found inside it at 4 and shared by
  // actions 3 and 5; {7} has no arguments.
  EXPECT_EQ(words(gram_action_args_offset, 5), (std::vector<int>{0, 2, 4, -1, 4}));
  EXPECT_EQ(words(gram_action_args, gram_action_args_length),
            (std::vector<int>{1, 24, 7, 6, 1, 1, 2, 2, 3, 0}));
}

TEST(GramgenToy, CompletionCostsAndStrings) {
  // Token costs, then per nonterminal its completion cost; start would cost
  // 21 + 127 and is stored as never.
  const std::vector<int> insert = {10, 1, 2, 2, 4, 5, 3, 50, 50, 50, 50, 10, 10, 10, 10, 10,
                                   10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 127,
                                   127, 10, 21, 10, 1, 0, 0, 22, 10, 10};
  EXPECT_EQ(words(gram_insert_cost, kT + kN), insert);
  EXPECT_EQ(gram_delete_cost[kNamex - 1], 50);
  EXPECT_EQ(gram_delete_cost[kEnd - 1], 127);
  EXPECT_EQ(gram_delete_cost[kEq - 1], 10);
  auto text = [](Nt k) {
    const int16_t* p = gram_completion_pool + gram_completion_offset[k];
    return std::vector<int>(p + 1, p + 1 + p[0]);
  };
  EXPECT_TRUE(text(start).empty());
  // The tie among ka, kb, kc at 10 goes to kc, the one priced in the first
  // sweep; kind shares kc's stored string.
  EXPECT_EQ(text(kind), std::vector<int>{kUniform});
  EXPECT_EQ(gram_completion_offset[kind], gram_completion_offset[kc]);
  EXPECT_EQ(text(stmt), (std::vector<int>{kModel, kNamex, kEndjb}));
  EXPECT_EQ(text(opt), (std::vector<int>{kMaxit, kEq, kInt}));
  EXPECT_EQ(gram_completion_offset[more], gram_completion_offset[opts]);
  EXPECT_EQ(words(gram_completion_pool, gram_completion_pool_length),
            (std::vector<int>{0, 1, kUniform, 3, kModel, kNamex, kEndjb, 1, kNamex, 3, kMaxit, kEq,
                              kInt, 1, kLognormal, 1, kNormal}));
}

TEST(GramgenToy, CheckerFindsNothing) {
  GrammarDescriptor d = linked_grammar_descriptor();
  GrammarCheckReport r = check_grammar_tables(&d, linked_grammar_table_sizes());
  EXPECT_EQ(r.findings, "");
  EXPECT_GT(r.lhs_rejected_cells, 0);
}

}  // namespace
