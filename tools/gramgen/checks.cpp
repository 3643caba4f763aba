// Checks on the grammar as written, before anything is numbered: one rule
// per nonterminal, no undefined, unreachable or unproductive nonterminal, no
// left recursion, and the start rule of the form `start : X "$$$" ;`.
#include <functional>
#include <map>

#include "grammar.h"

namespace gramgen {

namespace {

using RuleIndex = std::map<std::string, size_t>;

// Fills index, which the later checks use to turn a nonterminal's name into its rule number. They
// look names up with at(), which throws on a missing key, so they may run only after this has
// returned true.
bool check_definitions(const Grammar& g, RuleIndex& index, Diagnostics& diag) {
  for (size_t r = 0; r < g.rules.size(); ++r) {
    const Rule& rule = g.rules[r];
    // emplace leaves an existing entry alone, so for a repeated name it->second is still the first
    // rule, whose position goes into the message.
    auto [it, fresh] = index.emplace(rule.name, r);
    if (!fresh) {
      const SourcePos& first = g.rules[it->second].pos;
      std::string at = first.file == rule.pos.file ? "line " + std::to_string(first.line)
                                                   : first.file + ":" + std::to_string(first.line);
      diag.error(rule.pos, "second rule for '" + rule.name + "' (the first is at " + at +
                               "; alternatives go into one rule)");
    }
  }
  // A second pass, because a rule may use a nonterminal that is defined further down; index has to
  // be complete before a name can be called undefined.
  for (const Rule& rule : g.rules)
    for (const Alternative& alt : rule.alts)
      for (const Item& it : alt.items) {
        if (it.kind == ItemKind::Nonterminal && !index.count(it.name))
          diag.error(it.pos, "undefined nonterminal '" + it.name + "' in rule '" + rule.name + "'");
      }
  return !diag.failed();
}

bool check_start(const Grammar& g, Diagnostics& diag) {
  const Rule& start = g.rules.front();
  // The sizes are tested first, so items[0] and items[1] are read only when they exist.
  bool shaped = start.alts.size() == 1 && start.alts[0].items.size() == 2 &&
                start.alts[0].items[0].kind == ItemKind::Nonterminal &&
                start.alts[0].items[1].kind == ItemKind::Token &&
                start.alts[0].items[1].name == kEndMarker;
  if (!shaped)
    diag.error(start.pos, "the first rule '" + start.name +
                              "' must have the single production: " + start.name +
                              " : X \"$$$\" ;");
  for (size_t r = 0; r < g.rules.size(); ++r)
    for (size_t a = 0; a < g.rules[r].alts.size(); ++a) {
      const auto& items = g.rules[r].alts[a].items;
      for (size_t i = 0; i < items.size(); ++i) {
        // Only the second item of a well-formed first rule may be the end marker. When the shape
        // is wrong no place is allowed, so a marker in the first rule is then reported as well.
        bool allowed = shaped && r == 0 && i == 1;
        if (items[i].kind == ItemKind::Token && items[i].name == kEndMarker && !allowed)
          diag.error(items[i].pos, "\"$$$\" in rule '" + g.rules[r].name +
                                       "': the end marker may only end the start rule");
      }
    }
  return !diag.failed();
}

// Walks the rules from rule 0 with a work list. A rule is marked when it is pushed, not when it is
// popped, so it enters the list at most once even if rules refer to each other in a circle.
void check_reachable(const Grammar& g, const RuleIndex& index, Diagnostics& diag) {
  std::vector<bool> seen(g.rules.size(), false);
  std::vector<size_t> todo{0};
  seen[0] = true;
  while (!todo.empty()) {
    size_t r = todo.back();
    todo.pop_back();
    for (const Alternative& alt : g.rules[r].alts)
      for (const Item& it : alt.items)
        if (it.kind == ItemKind::Nonterminal) {
          size_t s = index.at(it.name);
          if (!seen[s]) {
            seen[s] = true;
            todo.push_back(s);
          }
        }
  }
  for (size_t r = 0; r < g.rules.size(); ++r)
    if (!seen[r])
      diag.error(g.rules[r].pos, "nonterminal '" + g.rules[r].name +
                                     "' is unreachable from the start rule '" +
                                     g.rules[0].name + "'");
}

// The least set of rules of which one alternative consists of actions,
// rules of the set and, when tokens_qualify, tokens: the productive rules
// with tokens, the nullable ones without.
std::vector<bool> closure(const Grammar& g, const RuleIndex& index, bool tokens_qualify) {
  std::vector<bool> in(g.rules.size(), false);
  // Rules are only ever added, so the sweeps end. Another sweep is needed after a change because
  // an earlier rule may depend on one added later. An alternative without items qualifies at once,
  // while a rule whose alternatives all need itself never gets in.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t r = 0; r < g.rules.size(); ++r) {
      if (in[r]) continue;
      for (const Alternative& alt : g.rules[r].alts) {
        bool all = true;
        for (const Item& it : alt.items)
          if ((it.kind == ItemKind::Token && !tokens_qualify) ||
              (it.kind == ItemKind::Nonterminal && !in[index.at(it.name)]))
            all = false;
        if (all) {
          in[r] = changed = true;
          break;
        }
      }
    }
  }
  return in;
}

void check_productive(const Grammar& g, const RuleIndex& index, Diagnostics& diag) {
  std::vector<bool> productive = closure(g, index, true);
  for (size_t r = 0; r < g.rules.size(); ++r)
    if (!productive[r])
      diag.error(g.rules[r].pos, "nonterminal '" + g.rules[r].name +
                                     "' is unproductive: it derives no string of tokens");
}

// A -> B when B can stand first in a sentential form of A: it follows only
// nullable nonterminals and actions in one of A's alternatives. A cycle in
// that relation is left recursion; each cycle is reported once, at the rule
// where the search first closes it.
void check_left_recursion(const Grammar& g, const RuleIndex& index, Diagnostics& diag) {
  std::vector<bool> nullable = closure(g, index, false);
  std::vector<std::vector<size_t>> edges(g.rules.size());
  for (size_t r = 0; r < g.rules.size(); ++r)
    for (const Alternative& alt : g.rules[r].alts)
      for (const Item& it : alt.items) {
        if (it.kind == ItemKind::Action) continue;
        if (it.kind == ItemKind::Token) break;
        size_t s = index.at(it.name);
        edges[r].push_back(s);
        // What follows a nullable nonterminal can also stand first, so the scan goes on. For opts
        // : opt opts | (empty), where opt is not nullable, it stops after opts -> opt; were opt
        // nullable, opts -> opts would be added and reported.
        if (!nullable[s]) break;
      }
  enum { kNew, kOnPath, kDone };
  std::vector<int> state(g.rules.size(), kNew);
  std::vector<size_t> path;
  std::function<void(size_t)> visit = [&](size_t r) {
    state[r] = kOnPath;
    path.push_back(r);
    for (size_t s : edges[r]) {
      // A rule still on the path closes a cycle, which is the part of the path from s onwards:
      // path a, b, c with an edge from c to b prints "b -> c -> b". Finished rules are skipped.
      if (state[s] == kOnPath) {
        std::string cycle;
        size_t from = 0;
        while (path[from] != s) ++from;
        for (size_t i = from; i < path.size(); ++i) cycle += g.rules[path[i]].name + " -> ";
        cycle += g.rules[s].name;
        diag.error(g.rules[s].pos, "left recursion in nonterminal '" + g.rules[s].name +
                                       "': " + cycle);
      } else if (state[s] == kNew) {
        visit(s);
      }
    }
    path.pop_back();
    state[r] = kDone;
  };
  // Starting from rule 0 alone would not do: edges cover leading positions only, so a rule used
  // solely after a token is not reached that way.
  for (size_t r = 0; r < g.rules.size(); ++r)
    if (state[r] == kNew) visit(r);
}

}  // namespace

// Reachability and productivity are independent, so both run and report together before the stop.
bool check_grammar(const Grammar& g, Diagnostics& diag) {
  RuleIndex index;
  if (!check_definitions(g, index, diag)) return false;
  if (!check_start(g, diag)) return false;
  check_reachable(g, index, diag);
  check_productive(g, index, diag);
  if (diag.failed()) return false;
  check_left_recursion(g, index, diag);
  return !diag.failed();
}

}  // namespace gramgen
