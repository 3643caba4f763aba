// Builds the parser's work object from the tables (see parse_work.h). The
// repair table is a fixed point over the productions: E(A, t) is the least
// sum of the costs of the symbols before the one that yields t.
#include "parse/parse_work.h"

#include <algorithm>
#include <cctype>

// Turns one descriptor's tables into lookups for the statement parser: the constructor finds the
// grammar's size and indexes token names, the accessors decode the table layouts, and first_costs
// feeds rhs and cost into the table entry_cost reads. Symbols share one integer space: negatives
// are actions, 1 to T are tokens, nonterminal k is T + 1 + k. N and P must be settled here,
// because first_costs sizes and bounds its work by them.
ParserWork::ParserWork(const GrammarDescriptor* desc) : d(desc), T(desc->token_count) {
  END = T;
  // The descriptor carries no production or nonterminal count: both follow
  // from the productions that the prediction rows reach from nonterminal 0.
  std::vector<bool> seen_nt{true};
  std::vector<int> todo{0};
  N = 1;
  while (!todo.empty()) {
    int k = todo.back();
    todo.pop_back();
    for (int t = 1; t <= T; ++t) {
      int p = predict(k, t);
      if (p < 0) continue;
      // The highest number seen plus one, not a tally: if only productions 0 and 4 are predicted,
      // P is 5.
      P = std::max(P, p + 1);
      for (int s : rhs(p)) {
        if (s <= T) continue;
        int j = s - T - 1;
        if (j >= static_cast<int>(seen_nt.size())) seen_nt.resize(j + 1, false);
        if (!seen_nt[j]) {
          seen_nt[j] = true;
          N = std::max(N, j + 1);
          todo.push_back(j);
        }
      }
    }
  }
  for (int t = 1; t <= T; ++t) {
    std::string name = token_name(t);
    names_[name] = t;
    // Tokens up to first_sorted_token, and the last one, go into names_ only, so token finds them
    // but they add no keyword.
    if (t <= d->first_sorted_token || t == T) continue;
    bool word = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
    if (!word) continue;
    std::string spelled = name.back() == '$' ? name.substr(0, name.size() - 1) : name;
    keywords_[spelled] = t;
  }
}

// Only a syntax error's repair needs the costs, so a script that parses
// cleanly never pays for the fixed point.
const std::vector<int>& ParserWork::first_costs() const {
  // Empty means not built yet; N is at least 1, so a built table is never empty.
  if (!first_cost_.empty()) return first_cost_;
  first_cost_.assign(static_cast<size_t>(N) * (T + 1), kNoRepair);
  // A row may read another row that a later production lowers, so passes repeat until no cell
  // falls. With cost(x) = 3 and E(B, t) = 2, A -> x B offers E(A, t) = 5.
  for (bool changed = true; changed;) {
    changed = false;
    for (int p = 0; p < P; ++p) {
      int k = d->lhs[p];
      int* row = &first_cost_[static_cast<size_t>(k) * (T + 1)];
      long prefix = 0;
      for (int s : rhs(p)) {
        if (s < 0) continue;
        if (is_token(s)) {
          if (prefix < row[s]) row[s] = static_cast<int>(prefix), changed = true;
        } else {
          const int* sub = &first_cost_[static_cast<size_t>(s - T - 1) * (T + 1)];
          for (int t = 1; t <= T; ++t)
            if (sub[t] < kNoRepair && prefix + sub[t] < row[t])
              row[t] = static_cast<int>(prefix + sub[t]), changed = true;
        }
        int c = cost(s);
        // A symbol that cannot be inserted hides everything to its right in this production.
        if (c >= kNoRepair) break;
        prefix += c;
      }
    }
  }
  return first_cost_;
}

int ParserWork::keyword(const std::string& word) const {
  std::string up = word;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto it = keywords_.find(up);
  return it == keywords_.end() ? 0 : it->second;
}

int ParserWork::token(const std::string& table_name) const {
  auto it = names_.find(table_name);
  return it == names_.end() ? 0 : it->second;
}

std::string ParserWork::token_name(int t) const {
  // The offset leads to a length byte with the characters after it; t must lie in 1 to T, which is
  // not checked here.
  int at = d->token_name_offset[t - 1];
  return std::string(reinterpret_cast<const char*>(d->token_names) + at + 1, d->token_names[at]);
}

std::string ParserWork::user_spelling(int t) const {
  static const char* const kClasses[] = {"';'", "a name", "a quoted string", "an integer", "a number",
                                         "a two-level name", "a format", "a date", "a time",
                                         "a datetime", "a missing value", "a name literal"};
  if (t >= 1 && t <= 12) return kClasses[t - 1];
  if (t == T) return "the end of the statement";
  std::string name = token_name(t);
  // Must precede the trimming of the final "$", which would otherwise leave "${".
  if (name == "${$") name = "{";
  if (name == "$}$") name = "}";
  if (name.size() > 1 && name.back() == '$') name.pop_back();
  return name;
}

int ParserWork::predict(int k, int t) const {
  if (k < 0 || t < 1 || t > T) return -1;
  int i = d->predict_base[k] + t;
  if (i < 0 || i >= d->predict_length) return -1;
  int v = d->predict[i];
  if (v == 0) return -1;
  // Entries hold the production number plus one with either sign, so 5 and -5 both mean production
  // 4.
  int p = (v < 0 ? -v : v) - 1;
  // The slot may belong to another nonterminal's row; the left-hand side tells.
  return d->lhs[p] == k ? p : -1;
}

std::vector<int> ParserWork::rhs(int p) const {
  // The pool holds a count, then the symbols backwards: 3, c, b, a yields a, b, c.
  const int16_t* e = d->rhs_pool + d->rhs_offset[p];
  std::vector<int> out(e + 1, e + 1 + e[0]);
  std::reverse(out.begin(), out.end());
  return out;
}

int ParserWork::cost(int s) const {
  if (s < 0) return 0;
  int c = d->insert_cost[s - 1];  // tokens, then nonterminal k at T + k
  return c >= d->never_cost ? kNoRepair : c;
}

std::vector<int> ParserWork::completion(int k) const {
  const int16_t* e = d->completion_pool + d->completion_offset[k];
  return std::vector<int>(e + 1, e + 1 + e[0]);
}

int ParserWork::entry_cost(int symbol, int t) const {
  // An action reads no token, so a repair has to look deeper in the stack.
  if (symbol < 0) return kNoRepair;
  if (is_token(symbol)) return symbol == t ? 0 : kNoRepair;
  return first_costs()[static_cast<size_t>(symbol - T - 1) * (T + 1) + t];
}

int ParserWork::delete_cost(int t) const {
  int c = d->delete_cost[t - 1];
  return c >= d->never_cost ? kNoRepair : c;
}
