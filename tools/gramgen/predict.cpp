// Nullable, FIRST and FOLLOW sets (actions are transparent) and the cells of
// the prediction table: +(p+1) on FIRST of a right-hand side, -(p+1) on
// FOLLOW of the nonterminal when the right-hand side derives the empty
// string. Two claims on one cell are a conflict and fail the run, except a
// FOLLOW cell claimed by two nullable productions of which exactly one is
// empty: the empty one takes it, with a note.
#include <map>

#include "grammar.h"

namespace gramgen {

namespace {

// FIRST of a symbol string and whether the whole string is nullable.
bool first_of(const Numbered& ng, const Analysis& an, const std::vector<int>& rhs, size_t from,
              std::set<int>& out) {
  for (size_t i = from; i < rhs.size(); ++i) {
    int s = rhs[i];
    if (s < 0) continue;
    if (ng.is_token(s)) {
      out.insert(s);
      return false;
    }
    int k = ng.nonterminal_of(s);
    out.insert(an.first[k].begin(), an.first[k].end());
    if (!an.nullable[k]) return false;
  }
  return true;
}

void compute_sets(const Numbered& ng, Analysis& an) {
  an.nullable.assign(ng.N, false);
  an.first.assign(ng.N, {});
  an.follow.assign(ng.N, {});
  for (bool changed = true; changed;) {
    changed = false;
    for (const Production& p : ng.prods) {
      std::set<int> f;
      bool nullable = first_of(ng, an, p.rhs, 0, f);
      size_t before = an.first[p.lhs].size();
      an.first[p.lhs].insert(f.begin(), f.end());
      if (an.first[p.lhs].size() != before) changed = true;
      if (nullable && !an.nullable[p.lhs]) an.nullable[p.lhs] = changed = true;
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (const Production& p : ng.prods)
      for (size_t i = 0; i < p.rhs.size(); ++i) {
        if (!ng.is_nonterminal(p.rhs[i])) continue;
        int k = ng.nonterminal_of(p.rhs[i]);
        std::set<int> f;
        bool rest_nullable = first_of(ng, an, p.rhs, i + 1, f);
        if (rest_nullable) f.insert(an.follow[p.lhs].begin(), an.follow[p.lhs].end());
        size_t before = an.follow[k].size();
        an.follow[k].insert(f.begin(), f.end());
        if (an.follow[k].size() != before) changed = true;
      }
  }
}

struct Claim {
  int prod;
  bool from_follow;
};

std::string claim_text(const Numbered& ng, const Claim& c) {
  return "production " + std::to_string(c.prod) + " '" + ng.production_text(c.prod) + "' (" +
         (c.from_follow ? "FOLLOW" : "FIRST") + ")";
}

}  // namespace

bool analyse(const Numbered& ng, Analysis& an, Diagnostics& diag) {
  compute_sets(ng, an);
  std::vector<std::map<int, std::vector<Claim>>> claims(ng.N);
  for (int p = 0; p < static_cast<int>(ng.prods.size()); ++p) {
    const Production& prod = ng.prods[p];
    std::set<int> f;
    bool nullable = first_of(ng, an, prod.rhs, 0, f);
    for (int t : f) claims[prod.lhs][t].push_back({p, false});
    if (nullable)
      for (int t : an.follow[prod.lhs]) {
        auto& c = claims[prod.lhs][t];
        // A nullable production whose FIRST holds t already claims the cell.
        if (c.empty() || c.back().prod != p) c.push_back({p, true});
      }
  }
  an.rows.assign(ng.N, {});
  for (int k = 0; k < ng.N; ++k) {
    for (const auto& [t, list] : claims[k]) {
      int chosen = list[0].prod;
      bool from_follow = list[0].from_follow;
      if (list.size() > 1) {
        bool follow_pair = list.size() == 2 && list[0].from_follow && list[1].from_follow;
        bool e0 = ng.prods[list[0].prod].rhs.empty(), e1 = ng.prods[list[1].prod].rhs.empty();
        if (follow_pair && e0 != e1) {
          chosen = e0 ? list[0].prod : list[1].prod;
          int other = e0 ? list[1].prod : list[0].prod;
          if (an.resolved.empty() || an.resolved.back().nonterminal != k ||
              an.resolved.back().empty_prod != chosen || an.resolved.back().other_prod != other)
            an.resolved.push_back({k, chosen, other, {}});
          an.resolved.back().tokens.push_back(t);
        } else {
          bool any_first = false, any_follow = false;
          for (const Claim& cl : list) (cl.from_follow ? any_follow : any_first) = true;
          std::string kind = !any_follow ? "FIRST/FIRST" : !any_first ? "FOLLOW/FOLLOW" : "FIRST/FOLLOW";
          std::string text = kind + " conflict in nonterminal '" + ng.nonterminals[k] +
                             "' on token " + quoted(ng.tokens[t - 1]) + ": " +
                             claim_text(ng, list[0]);
          for (size_t i = 1; i < list.size(); ++i) text += " and " + claim_text(ng, list[i]);
          diag.error(ng.nonterminal_pos[k], text);
          continue;
        }
      }
      an.rows[k].push_back({t, from_follow ? -(chosen + 1) : chosen + 1});
    }
  }
  return !diag.failed();
}

std::string resolved_note(const Numbered& ng, const ResolvedFollow& r) {
  std::string toks;
  for (int t : r.tokens) toks += (toks.empty() ? "" : " ") + quoted(ng.tokens[t - 1]);
  return "note: in nonterminal '" + ng.nonterminals[r.nonterminal] + "' the FOLLOW cells " + toks +
         ", claimed by productions " + std::to_string(r.other_prod) + " and " +
         std::to_string(r.empty_prod) + ", go to the empty production " +
         std::to_string(r.empty_prod);
}

}  // namespace gramgen
