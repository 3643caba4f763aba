// The statement grammar's generated tables: the token table against the
// golden list, the independent table checker, the completion figures the
// host's repair relies on, and the action codes the host must know.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gram_symbols.h"
#include "table_check.h"

namespace {

std::string token_name(int t) {
  int at = gram_token_name_offset[t - 1];
  return std::string(reinterpret_cast<const char*>(gram_token_names) + at + 1,
                     gram_token_names[at]);
}

std::vector<int> completion_of(int nonterminal) {
  int at = gram_completion_offset[nonterminal];
  return std::vector<int>(gram_completion_pool + at + 1,
                          gram_completion_pool + at + 1 + gram_completion_pool[at]);
}

TEST(GrammarTables, TokenTableMatchesTheGoldenList) {
  ASSERT_EQ(gram_token_count, 321);
  EXPECT_EQ(gram_token_names_length, 2230);
  const char* classes[] = {"ENDJB",    "NAMEX",     "QS",        "INT",       "NBR",
                           "COMPOUND", "FMT",       "DATE",      "TIME",      "DATETIME",
                           "MISSING",  "VLITERAL",  "CATNAME",   "ZYRDS",     "RESERVED1",
                           "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5"};
  for (int t = 1; t <= 19; ++t) EXPECT_EQ(token_name(t), classes[t - 1]) << t;
  EXPECT_EQ(token_name(321), "$$$");

  std::ifstream in(QRV_TOKENS_GOLDEN);
  ASSERT_TRUE(in) << QRV_TOKENS_GOLDEN;
  std::vector<std::string> golden;
  for (std::string line; std::getline(in, line);) golden.push_back(line);
  ASSERT_EQ(golden.size(), 301u);
  int dollar = 0;
  for (int t = 20; t <= 320; ++t) {
    const std::string name = token_name(t);
    EXPECT_EQ(name, golden[t - 20]) << "token " << t;
    if (name.back() == '$' && name != "$}$" && name != "${$") ++dollar;
    if (t > 20) {
      EXPECT_LT(token_name(t - 1), name) << "byte order at " << t;
    }
  }
  EXPECT_EQ(dollar, 126);
}

TEST(GrammarTables, CheckerFindsNothing) {
  GrammarDescriptor d = linked_grammar_descriptor();
  GrammarCheckReport r = check_grammar_tables(&d, linked_grammar_table_sizes());
  EXPECT_EQ(r.findings, "");
}

TEST(GrammarTables, CompletionFigures) {
  const int T = gram_token_count;
  // The start symbol would cost its statement plus the end marker: 147,
  // stored as never with an empty string.
  EXPECT_EQ(gram_insert_cost[T + 0], 127);
  EXPECT_TRUE(completion_of(0).empty());
  EXPECT_EQ(gram_insert_cost[T + gram_nonterminal("statement")] + 127, 147);
  // The MIXED= entry kind completes with its lognormal main name.
  std::vector<int> kind = completion_of(gram_nonterminal("mixed_kind"));
  ASSERT_EQ(kind.size(), 1u);
  EXPECT_EQ(token_name(kind[0]), "LOGNORMALPARM$");
}

TEST(GrammarTables, ActionCodesAreTheHostsAndTheProceduresOwn) {
  const std::set<int> allowed = {1,  2,  3,  4,  5,  6,  8,  9,  10, 15, 16, 17, 18, 19, 20, 23,
                                 25, 26, 29, 30, 31, 33, 36, 37, 41, 42, 43, 44, 45, 46, 47, 48, 49,
                                 50, 53, 56, 58, 59};
  std::set<int> used;
  for (int a = 0; a < gram_action_count; ++a) used.insert(gram_action_code[a]);
  EXPECT_EQ(used, allowed);
}

// The listing's summary gives the grammar's own figures: the 321 terminals
// and the 2230 bytes of token names the parser's tables are built on.
TEST(GrammarTables, ListingShowsTheGrammarFigures) {
  std::ifstream in(QRV_GRAMMAR_LISTING);
  ASSERT_TRUE(in) << QRV_GRAMMAR_LISTING;
  std::string first, summary;
  std::getline(in, first);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("gramgen: T ", 0) == 0) summary = line;
  EXPECT_EQ(summary.rfind("gramgen: T 321, N ", 0), 0u) << summary;
  EXPECT_NE(summary.find(", P "), std::string::npos) << summary;
  EXPECT_EQ(summary.find("(ref"), std::string::npos) << summary;
  EXPECT_TRUE(summary.ends_with(" words, names 2230 bytes")) << summary;
}

}  // namespace
