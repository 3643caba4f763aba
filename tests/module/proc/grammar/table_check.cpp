// The grammar table checker: shapes and lengths, the token names and costs,
// the right-hand sides and actions, every prediction lookup against FIRST
// and FOLLOW recomputed from the tables, and the completions against the
// sweep rule and an LL(1) run. It stops early only where a damaged shape
// would make the later checks read outside the tables.
#include "table_check.h"

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

// Token t must be named kClasses[t - 1], so the order here is the token numbering from 1 to 19.
const char* const kClasses[19] = {"ENDJB",     "NAMEX",     "QS",        "INT",       "NBR",
                                  "COMPOUND",  "FMT",       "DATE",      "TIME",      "DATETIME",
                                  "MISSING",   "VLITERAL",  "CATNAME",   "ZYRDS",     "RESERVED1",
                                  "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5"};

// Token classes listed here cost 50 to delete, "$$$" 127 and other tokens 10. VLITERAL is not in
// the list and so costs 10.
int expected_delete(std::string_view n) {
  for (const char* s : {"NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME",
                        "DATETIME", "MISSING"})
    if (n == s) return 50;
  return n == "$$$" ? 127 : 10;
}

// Insertion is priced apart from deletion: NAMEX costs 1 to insert but 50 to delete. Names not in
// the map cost 10.
int expected_insert(std::string_view n) {
  static const std::map<std::string_view, int> c = {
      {"NAMEX", 1}, {"QS", 2},    {"INT", 2},  {"NBR", 4},      {"COMPOUND", 5}, {"FMT", 3},
      {"DATE", 50}, {"TIME", 50}, {"DATETIME", 50}, {"MISSING", 50}, {"$$$", 127}};
  auto it = c.find(n);
  return it == c.end() ? 10 : it->second;
}

// Runs the checks in dependency order and collects findings as text. Later steps index the tables
// without testing again what earlier steps established, so a new check belongs after the step that
// proves its bounds.
class Checker {
 public:
  // Both arguments are held by reference and must outlive the checker.
  Checker(const GrammarDescriptor* d, const GrammarTableSizes& s) : d_(*d), s_(s) {}

  GrammarCheckReport run() {
    // Pointers and sizes must hold before any table is read. productions() then fills rhs_, from
    // which sets() derives what predictions() and completions() need.
    if (descriptor() && shapes()) {
      names_and_costs();
      if (productions()) {
        actions();
        sets();
        predictions();
        completions();
      }
    }
    // Empty text means that nothing was found.
    return {out_.str(), rejected_};
  }

 private:
  template <typename... A>
  void find(A&&... parts) {
    (out_ << ... << parts);
    out_ << "\n";
  }

  // Wrong constants are reported without ending the run. Only a null table pointer returns false,
  // since the later steps dereference these tables.
  bool descriptor() {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&d_);
    if (d_.format != kGrammarFormat) find("descriptor format word is ", d_.format, ", not 1");
    if (d_.never_cost != kGrammarNeverCost) find("descriptor 0x80 is ", d_.never_cost, ", not 127");
    if (d_.repair_bound != kGrammarRepairBound) find("descriptor 0x82 is ", d_.repair_bound, ", not 63");
    if (d_.first_sorted_token != kGrammarFirstSortedToken)
      find("descriptor 0xc0 is ", d_.first_sorted_token, ", not 19");
    auto zero = [&](size_t from, size_t to) {
      // The range excludes its end. The stream is shared by all findings, so std::dec has to undo
      // std::hex or later numbers would print in hexadecimal.
      for (size_t i = from; i < to; ++i)
        if (b[i] != 0) find("descriptor byte 0x", std::hex, i, std::dec, " is not zero");
    };
    zero(0x86, 0x88);
    zero(0x98, 0xC0);
    zero(0xC2, 0xF8);
    zero(0x100, sizeof d_);
    // The position in this array is the number printed in the finding, counted from 1.
    const void* tables[] = {d_.rhs_pool,    d_.rhs_offset,         d_.lhs,
                            d_.predict,     d_.predict_base,       d_.action_code,
                            d_.action_args_offset, d_.action_args, d_.token_names,
                            d_.token_name_offset,  d_.token_number, d_.delete_cost,
                            d_.insert_cost, d_.completion_offset,  d_.completion_pool};
    bool ok = true;
    for (size_t i = 0; i < 15; ++i)
      if (!tables[i]) {
        find("descriptor table pointer ", i + 1, " of 15 is NULL");
        ok = false;
      }
    return ok;
  }

  bool shapes() {
    T_ = d_.token_count;
    N_ = s_.nonterminals;
    P_ = s_.productions;
    bool ok = true;
    // Does not return early, so one run reports each failed size condition.
    auto need = [&](bool cond, auto... what) {
      if (!cond) {
        find(what...);
        ok = false;
      }
    };
    need(T_ >= 20, "token count ", T_, " leaves no room for the 19 classes and \"$$$\"");
    // Symbols share one numbering: 1 to T are tokens, T+1 to T+N are nonterminals, and the start
    // symbol is the first nonterminal.
    need(d_.start_symbol == T_ + 1, "start symbol ", d_.start_symbol, " is not T+1 = ", T_ + 1);
    need(N_ >= 1 && P_ >= N_, "sizes: ", N_, " nonterminals and ", P_, " productions");
    need(d_.predict_length > 0, "prediction table length ", d_.predict_length);
    need(d_.completion_pool_length > 0, "completion pool length ", d_.completion_pool_length);
    // Smallest possible sizes: a right-hand side takes at least its count word, a token name at
    // least a length byte and one character.
    need(s_.rhs_pool >= P_ && s_.token_names >= 2 * T_ && s_.action_args >= 0 && s_.actions >= 0,
         "sizes: rhs pool ", s_.rhs_pool, ", names ", s_.token_names, ", arguments ", s_.action_args);
    return ok;
  }

  // Names are stored as a length byte followed by the characters. Until the offsets have been
  // verified the result is "?", so findings can still be worded without reading a bad offset.
  std::string_view name(int t) const {
    if (!names_ok_) return "?";
    const uint8_t* p = d_.token_names + d_.token_name_offset[t - 1];
    return {reinterpret_cast<const char*>(p + 1), p[0]};
  }

  void names_and_costs() {
    int at = 0;
    names_ok_ = true;
    for (int i = 0; i < T_; ++i) {
      // Names must lie back to back: after "QS" at offset 6 the next one starts at 9, past one
      // length byte and two characters.
      if (d_.token_name_offset[i] != at) {
        find("token ", i + 1, " name at ", d_.token_name_offset[i], ", expected ", at);
        names_ok_ = false;
        return;
      }
      if (at >= s_.token_names) {
        find("token ", i + 1, " name lies outside the ", s_.token_names, " name bytes");
        names_ok_ = false;
        return;
      }
      at += 1 + d_.token_names[at];
      if (d_.token_number[i] != i + 1) find("gram_token_number[", i, "] is ", d_.token_number[i]);
    }
    if (at != s_.token_names) {
      find("token names take ", at, " bytes, the table has ", s_.token_names);
      // Ending short of the table leaves the names readable, so the checks go on. Ending beyond it
      // means the last name runs outside, and no name is used.
      names_ok_ = at < s_.token_names;
      if (!names_ok_) return;
    }
    for (int t = 1; t <= 19; ++t)
      if (name(t) != kClasses[t - 1]) find("token ", t, " is '", name(t), "', not ", kClasses[t - 1]);
    // Starts at 21 because the pair compared is t - 1 and t, and token 20 is the first after the
    // fixed classes. "$$$" at T is left out of the ordering.
    for (int t = 21; t < T_; ++t)
      if (!(name(t - 1) < name(t)))
        find("tokens ", t - 1, " '", name(t - 1), "' and ", t, " '", name(t), "' are not in byte order");
    if (name(T_) != "$$$") find("the last token is '", name(T_), "', not $$$");
    for (int t = 1; t <= T_; ++t) {
      if (d_.delete_cost[t - 1] != expected_delete(name(t)))
        find("delete cost of '", name(t), "' is ", int(d_.delete_cost[t - 1]));
      if (d_.insert_cost[t - 1] != expected_insert(name(t)))
        find("insert cost of '", name(t), "' is ", int(d_.insert_cost[t - 1]));
    }
  }

  // Right-hand sides back in written order, with the range of each symbol.
  bool productions() {
    bool ok = true;
    rhs_.assign(P_, {});
    int at = 0;
    for (int p = 0; p < P_; ++p) {
      if (d_.rhs_offset[p] != at) {
        find("production ", p, " entry at ", d_.rhs_offset[p], ", expected ", at,
             " (entries stand in order and are not shared)");
        return false;
      }
      // The tests run left to right: the position is checked before the count there is read, then
      // the count is checked against the pool end.
      if (at >= s_.rhs_pool || at + 1 + d_.rhs_pool[at] > s_.rhs_pool || d_.rhs_pool[at] < 0) {
        find("production ", p, " entry at ", at, " runs outside the pool");
        return false;
      }
      int n = d_.rhs_pool[at];
      // An entry holds its count and then the symbols from last to first, so {3, c, b, a} becomes
      // a b c in rhs_.
      for (int i = n; i >= 1; --i) {
        int s = d_.rhs_pool[at + i];
        // Negative symbols are actions, -1 standing for the first, and 0 is no symbol at all.
        if (s == 0 || s > T_ + N_ || s < -s_.actions) {
          find("production ", p, " holds symbol ", s, ", outside the symbol numbers");
          // The scan goes on to report further bad symbols, but the false result keeps sets() from
          // using them as indexes.
          ok = false;
        }
        rhs_[p].push_back(s);
      }
      at += 1 + n;
    }
    if (at != s_.rhs_pool) find("right-hand sides take ", at, " words, the pool has ", s_.rhs_pool);
    for (int p = 0; p < P_; ++p) {
      int k = d_.lhs[p];
      if (k < 0 || k >= N_) {
        find("gram_lhs[", p, "] is ", k, ", not a nonterminal");
        return false;
      }
      // Left-hand sides count from 0 and must rise by steps of at most one: 0, 1, 1, 2 passes,
      // while 0, 2 leaves nonterminal 1 without a production.
      if (p > 0 && k < d_.lhs[p - 1]) find("gram_lhs decreases at production ", p);
      if (p > 0 && k > d_.lhs[p - 1] + 1) find("nonterminal ", d_.lhs[p - 1] + 1, " has no production");
    }
    if (d_.lhs[0] != 0 || d_.lhs[P_ - 1] != N_ - 1) find("gram_lhs does not run from 0 to N-1");
    if (P_ > 1 && d_.lhs[1] == 0) find("the start symbol has more than one production");
    if (rhs_[0].size() != 2 || rhs_[0][0] <= T_ || rhs_[0][1] != T_)
      find("production 0 is not: start : X \"$$$\"");
    return ok;
  }

  void actions() {
    // Maps each argument list to the offset where it was first seen. Actions may share an offset,
    // but an equal list stored at a second offset is reported.
    std::map<std::vector<int>, int> offset_of;
    for (int a = 0; a < s_.actions; ++a) {
      int code = d_.action_code[a], off = d_.action_args_offset[a];
      if (code < 1 || code > 61) find("action ", a + 1, " has code ", code);
      if (off == -1) continue;
      if (off < 0 || off >= s_.action_args) {
        find("action ", a + 1, " argument offset ", off, " lies outside the pool");
        continue;
      }
      int c = d_.action_args[off];
      // The last argument sits at off + c, so that index must be inside the pool: offset 4 with
      // count 3 needs at least 8 cells.
      if (c < 1 || c > 7 || off + c >= s_.action_args) {
        find("action ", a + 1, " at argument offset ", off, " has count ", c,
             c == 0 ? " (no arguments need offset -1)" : "");
        continue;
      }
      std::vector<int> list(d_.action_args + off + 1, d_.action_args + off + 1 + c);
      auto [it, fresh] = offset_of.emplace(list, off);
      if (!fresh && it->second != off)
        find("action ", a + 1, " stores an argument list again at ", off, " (first at ", it->second, ")");
    }
  }

  bool is_nt(int s) const { return s > T_; }
  int nt(int s) const { return s - T_ - 1; }

  // Adds to out the tokens that can begin r from position from on, and returns true if that whole
  // tail can derive the empty string. Actions consume no input and are skipped. With from equal to
  // r.size() nothing is added and the result is true.
  bool first_of(const std::vector<int>& r, size_t from, std::set<int>& out) const {
    for (size_t i = from; i < r.size(); ++i) {
      if (r[i] < 0) continue;
      if (!is_nt(r[i])) {
        out.insert(r[i]);
        return false;
      }
      out.insert(first_[nt(r[i])].begin(), first_[nt(r[i])].end());
      if (!nullable_[nt(r[i])]) return false;
    }
    return true;
  }

  void sets() {
    nullable_.assign(N_, false);
    first_.assign(N_, {});
    follow_.assign(N_, {});
    prod_nullable_.assign(P_, false);
    // Repeats until a pass changes nothing, which must happen because the sets only grow. That
    // last pass also leaves prod_nullable_ consistent with the final nullable_.
    for (bool changed = true; changed;) {
      changed = false;
      for (int p = 0; p < P_; ++p) {
        int k = d_.lhs[p];
        std::set<int> f;
        bool n = first_of(rhs_[p], 0, f);
        size_t before = first_[k].size();
        first_[k].insert(f.begin(), f.end());
        changed |= first_[k].size() != before;
        if (n && !nullable_[k]) nullable_[k] = changed = true;
        prod_nullable_[p] = n;
      }
    }
    // Needs the finished FIRST sets. In A : B c, the token c follows B; in A : c B, whatever
    // follows A also follows B.
    for (bool changed = true; changed;) {
      changed = false;
      for (int p = 0; p < P_; ++p)
        for (size_t i = 0; i < rhs_[p].size(); ++i) {
          if (!is_nt(rhs_[p][i])) continue;
          std::set<int> f;
          if (first_of(rhs_[p], i + 1, f)) f.insert(follow_[d_.lhs[p]].begin(), follow_[d_.lhs[p]].end());
          auto& fo = follow_[nt(rhs_[p][i])];
          size_t before = fo.size();
          fo.insert(f.begin(), f.end());
          changed |= fo.size() != before;
        }
    }
  }

  // The lookup rule of the host parser: bounds, a nonzero cell, the lhs check.
  int lookup(int k, int t, bool count) {
    // Tokens count from 1 and the base may be negative: base -3 with token 5 reads cell 2.
    long i = long(d_.predict_base[k]) + t;
    if (i < 0 || i >= d_.predict_length) return 0;
    int v = d_.predict[i];
    if (v == 0) return 0;
    int p = (v < 0 ? -v : v) - 1;
    if (p >= P_) return 0;
    // Rows may overlap in the one array, so a cell counts only for the nonterminal whose
    // production it names. Hits on another row's cell are tallied when count is set, which
    // derives() leaves off.
    if (d_.lhs[p] != k) {
      if (count) ++rejected_;
      return 0;
    }
    return v;
  }

  void predictions() {
    // Column 0 stays unused so that tokens index directly; a 0 left in a cell means no prediction.
    expected_.assign(N_, std::vector<int>(T_ + 1, 0));
    for (int k = 0; k < N_; ++k) {
      std::vector<std::vector<int>> claims(T_ + 1);  // signed production numbers
      for (int p = 0; p < P_; ++p) {
        if (d_.lhs[p] != k) continue;
        std::set<int> f;
        first_of(rhs_[p], 0, f);
        // Production p is held as p + 1 when the token can begin it and as -(p + 1) when it
        // applies through FOLLOW, so production 4 becomes 5 or -5.
        for (int t : f) claims[t].push_back(p + 1);
        if (prod_nullable_[p])
          for (int t : follow_[k])
            if (!f.count(t)) claims[t].push_back(-(p + 1));
      }
      for (int t = 1; t <= T_; ++t) {
        const auto& c = claims[t];
        if (c.empty()) continue;
        int v = c[0];
        if (c.size() > 1) {
          // The one conflict accepted is two FOLLOW claims of which exactly one production has no
          // symbols, not even actions; that one wins. With claims -5 and -8 and production 7
          // empty, -8 is expected.
          bool follow_pair = c.size() == 2 && c[0] < 0 && c[1] < 0;
          bool e0 = follow_pair && rhs_[-c[0] - 1].empty();
          bool e1 = follow_pair && rhs_[-c[1] - 1].empty();
          if (follow_pair && e0 != e1) {
            v = e0 ? c[0] : c[1];
          } else {
            find("nonterminal ", k, " on token ", t, " '", name(t), "': the tables' grammar is not LL(1)");
            continue;
          }
        }
        expected_[k][t] = v;
      }
      // Tokens without a claim are looked up too, which catches predictions where there should be
      // none.
      for (int t = 1; t <= T_; ++t) {
        int got = lookup(k, t, true);
        if (got != expected_[k][t])
          find("nonterminal ", k, " on token ", t, " '", name(t), "' predicts ", got, ", expected ",
               expected_[k][t]);
      }
    }
    // The reverse direction: a nonzero cell must be reached from its own nonterminal's row, so
    // leftover entries that the row lookups reject are still found.
    for (int i = 0; i < d_.predict_length; ++i) {
      int v = d_.predict[i];
      if (v == 0) continue;
      int p = (v < 0 ? -v : v) - 1;
      if (p >= P_) {
        find("prediction cell ", i, " holds ", v, ", which is no production");
        continue;
      }
      int k = d_.lhs[p];
      long t = i - long(d_.predict_base[k]);
      if (t < 1 || t > T_ || expected_[k][t] != v)
        find("prediction cell ", i, " holds ", v, " of nonterminal ", k,
             ", which its row does not predict there");
    }
  }

  // Does the token string derive from nonterminal k by the tables' own
  // predictions? At the end of the string a nonterminal takes a production
  // that derives the empty string.
  bool derives(int k, const std::vector<int>& w) {
    std::vector<int> stack{T_ + 1 + k};
    size_t pos = 0;
    for (long steps = 0; !stack.empty(); ++steps) {
      // Bounds the run, since tables that keep expanding without consuming a token would otherwise
      // loop forever.
      if (steps > 1000000) return false;
      int s = stack.back();
      stack.pop_back();
      if (s < 0) continue;
      if (!is_nt(s)) {
        if (pos >= w.size() || w[pos] != s) return false;
        ++pos;
        continue;
      }
      int p = -1;
      if (pos < w.size()) {
        int v = lookup(nt(s), w[pos], false);
        if (v == 0) return false;
        p = (v < 0 ? -v : v) - 1;
      } else {
        // With no lookahead left, the lowest-numbered production that can derive the empty string
        // is taken.
        for (int q = 0; q < P_ && p < 0; ++q)
          if (d_.lhs[q] == nt(s) && prod_nullable_[q]) p = q;
        if (p < 0) return false;
      }
      int off = d_.rhs_offset[p];
      // The pool's reversed order puts the leftmost symbol on top of the stack, so it is expanded
      // first.
      for (int i = 1; i <= d_.rhs_pool[off]; ++i) stack.push_back(d_.rhs_pool[off + i]);
    }
    return pos == w.size();
  }

  void completions() {
    // A quarter of the range lets two values up to kInf be added without overflow.
    constexpr long kInf = std::numeric_limits<long>::max() / 4;
    std::vector<long> cost(N_, kInf);
    std::vector<int> chosen(N_, -1);
    for (bool changed = true; changed;) {
      changed = false;
      for (int p = 0; p < P_; ++p) {
        long sum = 0;
        for (int s : rhs_[p]) {
          if (s < 0) continue;
          long add = is_nt(s) ? cost[nt(s)] : d_.insert_cost[s - 1];
          sum = add >= kInf ? kInf : std::min(kInf, sum + add);
        }
        // The strict comparison keeps the first production found at a given cost, and costs
        // updated in this pass are used at once. The order of the sweep therefore decides ties and
        // the expected strings.
        if (sum < cost[d_.lhs[p]]) {
          cost[d_.lhs[p]] = sum;
          chosen[d_.lhs[p]] = p;
          changed = true;
        }
      }
    }
    std::vector<std::vector<int>> text(N_);
    std::vector<int> state(N_, 0);
    std::function<void(int)> expand = [&](int k) {
      // State 0 is untouched, 1 is being expanded and 2 is finished. A nonterminal met again while
      // in state 1 adds no text, which stops endless recursion.
      state[k] = 1;
      for (int s : rhs_[chosen[k]]) {
        if (s < 0) continue;
        if (!is_nt(s)) {
          text[k].push_back(s);
        } else {
          if (state[nt(s)] == 0) expand(nt(s));
          if (state[nt(s)] == 2) text[k].insert(text[k].end(), text[nt(s)].begin(), text[nt(s)].end());
        }
      }
      state[k] = 2;
    };
    for (int k = 0; k < N_; ++k)
      if (chosen[k] >= 0 && state[k] == 0) expand(k);

    // The insert table has T + N entries, the nonterminals' completion costs following the token
    // costs; the delete table covers tokens only.
    for (int i = 0; i < T_ + N_; ++i)
      if (d_.insert_cost[i] > 127 || (i < T_ && d_.delete_cost[i] > 127))
        find("cost at index ", i, " is above 127");
    for (int k = 0; k < N_; ++k) {
      int stored = d_.insert_cost[T_ + k];
      // Stored costs are capped: a computed 200 must appear as 127.
      long want = cost[k] > 127 ? 127 : cost[k];
      if (chosen[k] < 0) {
        find("nonterminal ", k, " derives no token string");
        continue;
      }
      if (stored != want) find("nonterminal ", k, " completion cost ", stored, ", the sweep gives ", cost[k]);
      int off = d_.completion_offset[k];
      if (off < 0 || off >= d_.completion_pool_length ||
          off + d_.completion_pool[off] >= d_.completion_pool_length || d_.completion_pool[off] < 0) {
        find("nonterminal ", k, " completion offset ", off, " lies outside the pool");
        continue;
      }
      std::vector<int> w(d_.completion_pool + off + 1, d_.completion_pool + off + 1 + d_.completion_pool[off]);
      // Above the cap the stored string must be empty and there is nothing more to compare. A cost
      // of exactly 127 still has its string checked.
      if (cost[k] > 127) {
        if (!w.empty()) find("nonterminal ", k, " costs ", cost[k], " but has a completion string");
        continue;
      }
      long sum = 0;
      bool tokens_ok = true;
      for (int t : w) {
        if (t < 1 || t > T_) tokens_ok = false;
        else sum += d_.insert_cost[t - 1];
      }
      if (!tokens_ok) {
        find("nonterminal ", k, " completion string holds a non-token");
        continue;
      }
      if (sum != stored) find("nonterminal ", k, " completion string costs ", sum, ", stored ", stored);
      if (!derives(k, w)) find("nonterminal ", k, " completion string does not derive from it");
      // Stricter than the two checks before it: another string of equal cost may also derive from
      // k, yet the sweep picks one particular string.
      if (w != text[k]) find("nonterminal ", k, " completion string is not the sweep's choice");
    }
  }

  const GrammarDescriptor& d_;
  const GrammarTableSizes& s_;
  std::ostringstream out_;
  long rejected_ = 0;
  int T_ = 0, N_ = 0, P_ = 0;
  bool names_ok_ = false;
  std::vector<std::vector<int>> rhs_;
  std::vector<bool> nullable_, prod_nullable_;
  std::vector<std::set<int>> first_, follow_;
  std::vector<std::vector<int>> expected_;
};

}  // namespace

GrammarCheckReport check_grammar_tables(const GrammarDescriptor* d, const GrammarTableSizes& sizes) {
  // Tested here because the Checker constructor already dereferences the pointer.
  if (!d) return {"descriptor is NULL\n", 0};
  return Checker(d, sizes).run();
}
