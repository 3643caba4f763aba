// Completion cost and string of each nonterminal: the cheapest token string
// it derives at the tokens' insert costs (actions cost nothing). Sweeps over
// all productions in table order until nothing changes; a production becomes
// the choice only when strictly cheaper, so among equal costs the one priced
// first in the sweeps stays. The string expands the chosen production.
#include <functional>
#include <limits>

#include "grammar.h"

namespace gramgen {

namespace {
constexpr long kInfinite = std::numeric_limits<long>::max() / 4;
}

bool complete(const Numbered& ng, const std::vector<uint8_t>& insert_cost, Completion& c,
              Diagnostics& diag) {
  c.cost.assign(ng.N, kInfinite);
  c.chosen.assign(ng.N, -1);
  c.text.assign(ng.N, {});
  for (bool changed = true; changed;) {
    changed = false;
    for (int p = 0; p < static_cast<int>(ng.prods.size()); ++p) {
      const Production& prod = ng.prods[p];
      long sum = 0;
      for (int s : prod.rhs) {
        if (s < 0) continue;
        long add = ng.is_token(s) ? insert_cost[s - 1] : c.cost[ng.nonterminal_of(s)];
        sum = add >= kInfinite ? kInfinite : std::min(kInfinite, sum + add);
      }
      if (sum < c.cost[prod.lhs]) {
        c.cost[prod.lhs] = sum;
        c.chosen[prod.lhs] = p;
        changed = true;
      }
    }
  }
  // Expansion; the checks have ruled out unproductive nonterminals, and a
  // cycle among chosen productions would be a fault of the sweep above.
  enum { kNew, kBusy, kDone };
  std::vector<int> state(ng.N, kNew);
  bool ok = true;
  std::function<void(int)> expand = [&](int k) {
    state[k] = kBusy;
    for (int s : ng.prods[c.chosen[k]].rhs) {
      if (s < 0) continue;
      if (ng.is_token(s)) {
        c.text[k].push_back(s);
        continue;
      }
      int j = ng.nonterminal_of(s);
      if (state[j] == kBusy) {
        diag.error(ng.nonterminal_pos[k], "completion of '" + ng.nonterminals[k] +
                                              "' expands into itself through '" +
                                              ng.nonterminals[j] + "'");
        ok = false;
        continue;
      }
      if (state[j] == kNew) expand(j);
      c.text[k].insert(c.text[k].end(), c.text[j].begin(), c.text[j].end());
    }
    state[k] = kDone;
  };
  for (int k = 0; k < ng.N; ++k)
    if (c.chosen[k] < 0) {
      diag.error(ng.nonterminal_pos[k], "nonterminal '" + ng.nonterminals[k] + "' has no completion");
      ok = false;
    }
  if (!ok) return false;
  for (int k = 0; k < ng.N; ++k)
    if (state[k] == kNew) expand(k);
  return ok;
}

}  // namespace gramgen
