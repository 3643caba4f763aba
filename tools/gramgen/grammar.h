// Data model of the grammar table generator: the grammar as read from its
// BNF source, the numbered grammar, and the tables and figures derived from
// it. Each stage fills one of these records; none of them reads the source.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace gramgen {

struct SourcePos {
  std::string file;
  int line = 0;
};

enum class ItemKind { Token, Nonterminal, Action };

// One symbol of a right-hand side as written.
struct Item {
  ItemKind kind = ItemKind::Token;
  std::string name;       // token table name or nonterminal name
  std::vector<int> code;  // Action only: the code, then its arguments
  SourcePos pos;
};

struct Alternative {
  std::vector<Item> items;
  SourcePos pos;
};

struct Rule {
  std::string name;
  SourcePos pos;
  std::vector<Alternative> alts;
};

// A statement slot or switch bit named in the source
// (`%slot model Type 3`, `%bit model Noprint 5`), for the code that reads
// the statement's record.
struct NamedNumber {
  std::string kind;       // "slot" or "bit"
  std::string statement;  // the statement whose record holds it
  std::string name;
  int value = 0;
  SourcePos pos;
};

struct Grammar {
  std::vector<Rule> rules;  // in written order; the first is the start rule
  std::vector<NamedNumber> names;
};

// Errors and notes, each already prefixed with file:line where one applies.
struct Diagnostics {
  std::vector<std::string> errors;
  void error(const SourcePos& pos, const std::string& text);
  bool failed() const { return !errors.empty(); }
};

std::string where(const SourcePos& pos);
// A token's table name as it is written in the source: "MAXIT$".
std::string quoted(const std::string& token);

// The grammar with every symbol numbered. Tokens 1..T, nonterminal k is
// symbol T+1+k, action a (1-based) is written -a.
struct Production {
  int lhs = 0;           // nonterminal number
  std::vector<int> rhs;  // symbols in written order
  SourcePos pos;
};

struct Action {
  int code = 0;
  std::vector<int> args;
};

struct Numbered {
  int T = 0;
  int N = 0;
  std::vector<std::string> tokens;  // index i holds token i+1
  std::vector<std::string> nonterminals;
  std::vector<SourcePos> nonterminal_pos;
  std::vector<Production> prods;
  std::vector<Action> actions;  // index a-1
  std::vector<NamedNumber> names;  // as read
  bool is_token(int s) const { return s >= 1 && s <= T; }
  bool is_nonterminal(int s) const { return s > T; }
  int nonterminal_of(int s) const { return s - T - 1; }
  std::string symbol_text(int s) const;
  // "kind : ka" with actions as {code args}; "kind : (empty)" for none.
  std::string production_text(int p) const;
};

// Nullable, FIRST and FOLLOW per nonterminal (actions transparent), and the
// prediction cells they give.
struct Cell {
  int token = 0;
  int value = 0;  // +(p+1) for FIRST, -(p+1) for FOLLOW
};

struct ResolvedFollow {
  int nonterminal = 0;
  int empty_prod = 0;
  int other_prod = 0;
  std::vector<int> tokens;
};

struct Analysis {
  std::vector<bool> nullable;            // per nonterminal
  std::vector<std::set<int>> first;      // per nonterminal, token numbers
  std::vector<std::set<int>> follow;     // per nonterminal
  std::vector<std::vector<Cell>> rows;   // per nonterminal, by token
  std::vector<ResolvedFollow> resolved;  // the allowed FOLLOW/FOLLOW cells
};

// Completion cost per nonterminal before capping, the chosen production
// and the token string that it expands to.
struct Completion {
  std::vector<long> cost;
  std::vector<int> chosen;
  std::vector<std::vector<int>> text;
};

// The fifteen tables as the module stores them.
struct Tables {
  std::vector<int> rhs_pool, rhs_offset, lhs;
  std::vector<int> predict, predict_base;
  std::vector<int> action_code, action_args_offset, action_args;
  std::vector<uint8_t> token_names;
  std::vector<int> token_name_offset, token_number;
  std::vector<uint8_t> delete_cost, insert_cost;
  std::vector<int> completion_offset, completion_pool;
  int shared_arg_lists = 0;     // actions whose list was found in the pool
  int shared_completions = 0;   // nonterminals sharing an earlier string
};

inline constexpr int kNeverCost = 127;
inline constexpr int kMaxActionCode = 61;
inline constexpr int kMaxActionArgs = 7;
inline constexpr int kClassCount = 19;
extern const char* const kTokenClasses[kClassCount];
inline constexpr const char* kEndMarker = "$$$";

// The stages, in the order the tool runs them. Each reports into diag and
// returns false when the next stage must not run.
bool read_grammar(const std::vector<std::string>& files, Grammar& g, Diagnostics& diag);
bool check_grammar(const Grammar& g, Diagnostics& diag);
Numbered number_grammar(const Grammar& g);
bool analyse(const Numbered& ng, Analysis& an, Diagnostics& diag);
// The note for an allowed FOLLOW/FOLLOW cell, without its position.
std::string resolved_note(const Numbered& ng, const ResolvedFollow& r);
bool complete(const Numbered& ng, const std::vector<uint8_t>& insert_cost, Completion& c,
              Diagnostics& diag);
bool build_tables(const Numbered& ng, const Analysis& an, const Completion& c, Tables& t,
                  Diagnostics& diag);

uint8_t token_delete_cost(const std::string& name);
uint8_t token_insert_cost(const std::string& name);

}  // namespace gramgen
