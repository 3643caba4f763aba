// The keyword listing (`gramgen --keywords`): what a reference of the
// statement language must name, read from the grammar's shape alone. It is
// not used for the tables; it lets a hand-written reference be checked
// against the grammar both ways.
//
// The shape it reads:
//   - The statements are the alternatives of the first rule, reached from
//     the start rule through single-production rules, that has several;
//     a statement's keywords are the first keyword its production reads.
//   - An alias rule has one keyword and nothing else per alternative: its
//     words are spellings of one another (method_kw : "METHOD$" | "ESTMETHOD$").
//   - An option rule has an alternative whose lead, past actions and
//     punctuation, is a keyword or alias rule followed by "=". Each of
//     its alternatives with such a lead is an option, named by the lead's
//     words ("=" added when "=" follows); alternatives that read the same
//     after their lead are aliases of one option. An alternative that is
//     one option rule brings that rule's options.
//   - An option's values are the keywords read after its lead; option
//     rules read there give its sub-options.
//   - Any other keyword a statement reads is one of its other words.
#include <cctype>
#include <map>
#include <set>

#include "output.h"

namespace gramgen {

namespace {

// One option or word: its names (the first is the option, the rest its
// aliases), its value words and its sub-options.
struct Entry {
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::vector<Entry> subs;
};

// What one walk collects: options in the order read, and plain words.
struct Sink {
  std::vector<Entry> options;
  std::vector<std::string> words;
};

void add_unique(std::vector<std::string>& to, const std::string& w) {
  for (const std::string& x : to)
    if (x == w) return;
  to.push_back(w);
}

void merge_entry(std::vector<Entry>& to, const Entry& e) {
  for (Entry& x : to)
    if (x.names.front() == e.names.front()) {
      for (const std::string& n : e.names) add_unique(x.names, n);
      for (const std::string& v : e.values) add_unique(x.values, v);
      for (const Entry& s : e.subs) merge_entry(x.subs, s);
      return;
    }
  to.push_back(e);
}

class Walker {
 public:
  explicit Walker(const Grammar& g) : g_(g) {
    for (const Rule& r : g.rules) rules_[r.name] = &r;
  }

  std::string listing() {
    std::string out;
    for (const Alternative* stmt : statements()) {
      std::vector<std::string> names;
      Sink body;
      statement(*stmt, names, body);
      if (names.empty()) continue;
      out += join(names) + "\n";
      for (const Entry& o : body.options) print(o, 1, out);
      if (!body.words.empty()) out += "  words: " + join(body.words) + "\n";
    }
    return out;
  }

 private:
  const Rule* rule(const Item& it) const {
    if (it.kind != ItemKind::Nonterminal) return nullptr;
    auto found = rules_.find(it.name);
    return found == rules_.end() ? nullptr : found->second;
  }

  static bool is_class(const Item& it) {
    if (it.kind != ItemKind::Token) return false;
    for (const char* c : kTokenClasses)
      if (it.name == c) return true;
    return it.name == kEndMarker;
  }

  static bool is_keyword(const Item& it) {
    if (it.kind != ItemKind::Token || it.name.empty() || is_class(it)) return false;
    unsigned char first = static_cast<unsigned char>(it.name[0]);
    return std::isalpha(first) || first == '_';
  }

  // The name a user writes: the table name without its final "$".
  static std::string word(const std::string& token) {
    if (token.size() > 1 && token.back() == '$') return token.substr(0, token.size() - 1);
    return token;
  }

  static size_t skip_actions(const std::vector<Item>& items, size_t i) {
    while (i < items.size() && items[i].kind == ItemKind::Action) ++i;
    return i;
  }

  // A rule of alternative spellings: one keyword token per alternative,
  // nothing else.
  bool alias_rule(const Rule& r) const {
    for (const Alternative& a : r.alts)
      if (a.items.size() != 1 || !is_keyword(a.items[0])) return false;
    return !r.alts.empty();
  }

  // The index of an option alternative's lead (past actions and
  // punctuation), or the end when the alternative has none.
  size_t lead_of(const Alternative& a) {
    for (size_t i = 0; i < a.items.size(); ++i) {
      const Item& it = a.items[i];
      if (it.kind == ItemKind::Action) continue;
      if (is_keyword(it)) return i;
      if (it.kind == ItemKind::Token && !is_class(it)) continue;  // punctuation
      const Rule* sub = rule(it);
      return sub && alias_rule(*sub) ? i : a.items.size();
    }
    return a.items.size();
  }

  bool equals_after(const Alternative& a, size_t lead) {
    size_t j = skip_actions(a.items, lead + 1);
    return j < a.items.size() && a.items[j].kind == ItemKind::Token && a.items[j].name == "=";
  }

  bool option_rule(const Rule& r) {
    auto known = option_rule_.find(&r);
    if (known != option_rule_.end()) return known->second;
    bool yes = false;
    for (const Alternative& a : r.alts) {
        size_t lead = lead_of(a);
        yes |= lead < a.items.size() && equals_after(a, lead);
      }
    return option_rule_[&r] = yes;
  }

  // The items after an alternative's lead as text, so that alternatives
  // that read and do the same after their lead compare equal.
  static std::string rest_key(const Alternative& a, size_t lead) {
    std::string key;
    for (size_t i = lead + 1; i < a.items.size(); ++i) {
      const Item& it = a.items[i];
      key += it.kind == ItemKind::Token ? "t" : it.kind == ItemKind::Nonterminal ? "n" : "a";
      key += it.name;
      for (int c : it.code) key += " " + std::to_string(c);
      key += "\x1f";
    }
    return key;
  }

  void walk_items(const std::vector<Item>& items, size_t from, Sink& sink) {
    for (size_t i = from; i < items.size(); ++i) {
      const Item& it = items[i];
      if (is_keyword(it)) add_unique(sink.words, word(it.name));
      else if (const Rule* r = rule(it)) walk_rule(*r, sink);
    }
  }

  void walk_rule(const Rule& r, Sink& sink) {
    if (!active_.insert(&r).second) return;  // recursion: already being read
    if (option_rule(r)) {
      std::vector<bool> done(r.alts.size(), false);
      for (size_t a = 0; a < r.alts.size(); ++a) {
        if (done[a]) continue;
        const Alternative& alt = r.alts[a];
        size_t lead = lead_of(alt);
        if (lead == alt.items.size()) {
          walk_items(alt.items, 0, sink);
          continue;
        }
        Entry e;
        const std::string key = rest_key(alt, lead);
        for (size_t b = a; b < r.alts.size(); ++b) {
          size_t other = b == a ? lead : lead_of(r.alts[b]);
          if (done[b] || other == r.alts[b].items.size() || rest_key(r.alts[b], other) != key) continue;
          done[b] = true;
          lead_words(r.alts[b].items[other], e.names);
        }
        const bool eq = equals_after(alt, lead);
        if (eq)
          for (std::string& n : e.names) n += "=";
        Sink value;
        walk_items(alt.items, eq ? skip_actions(alt.items, lead + 1) + 1 : lead + 1, value);
        e.values = value.words;
        e.subs = value.options;
        merge_entry(sink.options, e);
      }
    } else {
      for (const Alternative& alt : r.alts) walk_items(alt.items, 0, sink);
    }
    active_.erase(&r);
  }

  void lead_words(const Item& lead, std::vector<std::string>& out) {
    if (const Rule* r = rule(lead))
      for (const Alternative& a : r->alts) add_unique(out, word(a.items[0].name));
    else
      add_unique(out, word(lead.name));
  }

  // The statement alternatives: from the start rule through rules of one
  // production, the first rule with several; a grammar of one statement
  // has that statement's rule at the end of the chain.
  std::vector<const Alternative*> statements() {
    std::vector<const Alternative*> out;
    const Rule* r = &g_.rules.front();
    std::set<const Rule*> seen;
    while (r && seen.insert(r).second) {
      if (r->alts.size() > 1) {
        for (const Alternative& a : r->alts) out.push_back(&a);
        return out;
      }
      const Alternative& a = r->alts.front();
      const Rule* next = nullptr;
      for (const Item& it : a.items)
        if ((next = rule(it))) break;
      size_t lead = skip_actions(a.items, 0);
      if (lead < a.items.size() && is_keyword(a.items[lead])) {
        out.push_back(&a);
        return out;
      }
      r = next;
    }
    return out;
  }

  // A statement's keywords and what the rest of its production reads;
  // rules of one production before the keyword are entered.
  void statement(const Alternative& alt, std::vector<std::string>& names, Sink& body) {
    const Alternative* a = &alt;
    std::vector<std::pair<const Alternative*, size_t>> outer;
    for (int depth = 0; depth < 64; ++depth) {
      size_t i = skip_actions(a->items, 0);
      if (i == a->items.size()) return;
      const Item& it = a->items[i];
      const Rule* r = rule(it);
      if (r && !alias_rule(*r) && r->alts.size() == 1) {
        outer.push_back({a, i + 1});
        a = &r->alts.front();
        continue;
      }
      if (r ? !alias_rule(*r) : !is_keyword(it)) return;
      lead_words(it, names);
      walk_items(a->items, i + 1, body);
      for (auto o = outer.rbegin(); o != outer.rend(); ++o) walk_items(o->first->items, o->second, body);
      return;
    }
  }

  static std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
  }

  static void print(const Entry& e, int depth, std::string& out) {
    out += std::string(2 * depth, ' ') + join(e.names);
    if (!e.values.empty()) out += " : " + join(e.values);
    out += "\n";
    for (const Entry& s : e.subs) print(s, depth + 1, out);
  }

  const Grammar& g_;
  std::map<std::string, const Rule*> rules_;
  std::map<const Rule*, bool> option_rule_;
  std::set<const Rule*> active_;
};

}  // namespace

std::string keyword_listing(const Grammar& g) { return Walker(g).listing(); }

}  // namespace gramgen
