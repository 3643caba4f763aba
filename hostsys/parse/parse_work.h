// The host parser's work object for one grammar descriptor (entry 40/137):
// the keyword map built from the token names, the token numbers of the
// classes and punctuation, and the repair table E(A, t), the least cost of
// tokens to insert before t can be read from nonterminal A.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "abi/grammar_descriptor.h"

inline constexpr int kNoRepair = 1 << 28;

struct ParserWork {
  explicit ParserWork(const GrammarDescriptor* d);

  const GrammarDescriptor* d;
  int T = 0;  // tokens
  int N = 0;  // nonterminals
  int P = 0;  // productions

  // Token number of a word's keyword (upper-cased, without the table's
  // final "$"), or 0.
  int keyword(const std::string& word) const;
  // Token number of a table name ("(", "${$", "NAMEX"), or 0.
  int token(const std::string& table_name) const;
  std::string token_name(int t) const;
  // How the user writes token t: keywords without "$", "a name" for NAMEX.
  std::string user_spelling(int t) const;

  bool is_token(int s) const { return s >= 1 && s <= T; }
  bool is_nonterminal(int s) const { return s > T; }
  // Production predicted for nonterminal k on token t, or -1.
  int predict(int k, int t) const;
  // Right-hand side of production p in written order.
  std::vector<int> rhs(int p) const;
  // Insertion cost of a token, completion cost of a nonterminal, 0 for an
  // action; kNoRepair for "never".
  int cost(int symbol) const;
  std::vector<int> completion(int k) const;
  // E(k, t) for a nonterminal; for a token symbol 0 when it is t.
  int entry_cost(int symbol, int t) const;
  int delete_cost(int t) const;

  int ENDJB = 1, NAMEX = 2, END = 0;

 private:
  std::unordered_map<std::string, int> keywords_;
  std::unordered_map<std::string, int> names_;
  const std::vector<int>& first_costs() const;
  mutable std::vector<int> first_cost_;  // N x (T + 1), made on first use
};
