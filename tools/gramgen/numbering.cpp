// Numbers the checked grammar. Tokens: the 19 classes in their fixed order,
// then every other literal in strictly increasing byte order, then "$$$".
// Nonterminals by their rule order (the start rule is 0), productions by
// nonterminal and then as written, actions one per occurrence in production
// order. Also the fixed repair costs of each token.
#include <algorithm>
#include <map>

#include "grammar.h"

namespace gramgen {

// Turns the names of the checked grammar into one range of integers that the later stages share.
// Tokens get 1 to T, nonterminals T+1 to T+N and actions negative numbers from -1 down, so the
// sign and a comparison with T tell the kind of a symbol, and 0 is no symbol. Tokens and rules are
// numbered before the productions are built, because a right-hand side may name a rule written
// later. symbol_text and production_text turn the numbers back into readable text, while the two
// cost functions work from token names alone.
Numbered number_grammar(const Grammar& g) {
  Numbered ng;
  ng.names = g.names;
  std::map<std::string, int> token_no;
  // A class gets its number whether or not the grammar uses it, so the other literals cannot shift
  // the classes.
  for (int i = 0; i < kClassCount; ++i) ng.tokens.push_back(kTokenClasses[i]);
  std::vector<std::string> others;
  for (const Rule& r : g.rules)
    for (const Alternative& alt : r.alts)
      for (const Item& it : alt.items)
        if (it.kind == ItemKind::Token && it.name != kEndMarker &&
            std::find(kTokenClasses, kTokenClasses + kClassCount, it.name) ==
                kTokenClasses + kClassCount)
          others.push_back(it.name);
  // std::string compares as unsigned bytes.
  std::sort(others.begin(), others.end());
  // unique drops only neighbouring duplicates, so it depends on the sort above.
  others.erase(std::unique(others.begin(), others.end()), others.end());
  ng.tokens.insert(ng.tokens.end(), others.begin(), others.end());
  ng.tokens.push_back(kEndMarker);
  ng.T = static_cast<int>(ng.tokens.size());
  for (int i = 0; i < ng.T; ++i) token_no[ng.tokens[i]] = i + 1;

  std::map<std::string, int> nt_no;
  for (const Rule& r : g.rules) {
    nt_no[r.name] = static_cast<int>(ng.nonterminals.size());
    ng.nonterminals.push_back(r.name);
    ng.nonterminal_pos.push_back(r.pos);
  }
  ng.N = static_cast<int>(ng.nonterminals.size());

  for (size_t k = 0; k < g.rules.size(); ++k)
    for (const Alternative& alt : g.rules[k].alts) {
      Production p;
      p.lhs = static_cast<int>(k);
      p.pos = alt.pos;
      for (const Item& it : alt.items) {
        switch (it.kind) {
          case ItemKind::Token: p.rhs.push_back(token_no.at(it.name)); break;
          // With T = 30, rule 0 becomes symbol 31. at() throws for a name without a rule, so the
          // grammar must have one for each nonterminal used.
          case ItemKind::Nonterminal: p.rhs.push_back(ng.T + 1 + nt_no.at(it.name)); break;
          case ItemKind::Action:
            ng.actions.push_back(Action{it.code[0], {it.code.begin() + 1, it.code.end()}});
            // The action is stored first, so the new size is its number: the first becomes -1 and
            // sits at index 0.
            p.rhs.push_back(-static_cast<int>(ng.actions.size()));
            break;
        }
      }
      ng.prods.push_back(std::move(p));
    }
  return ng;
}

std::string Numbered::symbol_text(int s) const {
  if (s < 0) {
    const Action& a = actions[-s - 1];
    std::string out = "{" + std::to_string(a.code);
    for (int v : a.args) out += " " + std::to_string(v);
    return out + "}";
  }
  if (is_token(s)) return quoted(tokens[s - 1]);
  return nonterminals[nonterminal_of(s)];
}

std::string Numbered::production_text(int p) const {
  std::string out = nonterminals[prods[p].lhs] + " :";
  if (prods[p].rhs.empty()) return out + " (empty)";
  for (int s : prods[p].rhs) out += " " + symbol_text(s);
  return out;
}

uint8_t token_delete_cost(const std::string& name) {
  static const char* const dear[] = {"NAMEX", "QS",   "INT",      "NBR",    "COMPOUND",
                                     "FMT",   "DATE", "TIME", "DATETIME", "MISSING"};
  if (name == kEndMarker) return kNeverCost;
  for (const char* d : dear)
    if (name == d) return 50;
  return 10;
}

// A name outside the map costs 10. The scale is separate from the delete costs: NAMEX costs 1 to
// insert but 50 to delete.
uint8_t token_insert_cost(const std::string& name) {
  static const std::map<std::string, uint8_t> costs = {
      {"NAMEX", 1}, {"QS", 2},    {"INT", 2},       {"NBR", 4},      {"COMPOUND", 5},
      {"FMT", 3},   {"DATE", 50}, {"TIME", 50},     {"DATETIME", 50}, {"MISSING", 50},
      {kEndMarker, kNeverCost}};
  auto it = costs.find(name);
  return it == costs.end() ? 10 : it->second;
}

}  // namespace gramgen
