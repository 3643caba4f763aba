// Lays the numbered grammar out as the fifteen tables: the right-hand-side
// pool in push order, the prediction rows packed first-fit, the actions with
// a shared argument pool, the token names and repair costs, and the
// completion strings. Every value and length must fit an int16.
#include <algorithm>
#include <limits>
#include <map>

#include "grammar.h"

namespace gramgen {

namespace {

// Each row goes to the lowest displacement (negative allowed, no cell
// below 0) at which none of its cells is taken; rows in nonterminal order.
void pack_rows(const Analysis& an, Tables& t) {
  std::vector<bool> taken;
  t.predict_base.assign(an.rows.size(), 0);
  for (size_t k = 0; k < an.rows.size(); ++k) {
    const std::vector<Cell>& row = an.rows[k];
    if (row.empty()) continue;
    int d = -row.front().token;
    for (;; ++d) {
      bool fits = true;
      for (const Cell& c : row) {
        size_t i = static_cast<size_t>(d + c.token);
        if (i < taken.size() && taken[i]) {
          fits = false;
          break;
        }
      }
      if (fits) break;
    }
    t.predict_base[k] = d;
    for (const Cell& c : row) {
      size_t i = static_cast<size_t>(d + c.token);
      if (i >= taken.size()) {
        taken.resize(i + 1, false);
        t.predict.resize(i + 1, 0);
      }
      taken[i] = true;
      t.predict[i] = c.value;
    }
  }
}

// Argument lists as count + arguments; a list already present anywhere in
// the pool's words, even inside another list, is not stored again.
void lay_out_actions(const Numbered& ng, Tables& t) {
  for (const Action& a : ng.actions) {
    t.action_code.push_back(a.code);
    if (a.args.empty()) {
      t.action_args_offset.push_back(-1);
      continue;
    }
    std::vector<int> words{static_cast<int>(a.args.size())};
    words.insert(words.end(), a.args.begin(), a.args.end());
    auto at = std::search(t.action_args.begin(), t.action_args.end(), words.begin(), words.end());
    if (at != t.action_args.end()) {
      ++t.shared_arg_lists;
      t.action_args_offset.push_back(static_cast<int>(at - t.action_args.begin()));
    } else {
      t.action_args_offset.push_back(static_cast<int>(t.action_args.size()));
      t.action_args.insert(t.action_args.end(), words.begin(), words.end());
    }
  }
}

void lay_out_completions(const Numbered& ng, const Completion& c, Tables& t) {
  std::map<std::vector<int>, int> stored;
  for (int k = 0; k < ng.N; ++k) {
    bool never = c.cost[k] > kNeverCost;
    t.insert_cost.push_back(static_cast<uint8_t>(never ? kNeverCost : c.cost[k]));
    std::vector<int> words{never ? 0 : static_cast<int>(c.text[k].size())};
    if (!never) words.insert(words.end(), c.text[k].begin(), c.text[k].end());
    auto [it, fresh] = stored.emplace(words, static_cast<int>(t.completion_pool.size()));
    if (fresh)
      t.completion_pool.insert(t.completion_pool.end(), words.begin(), words.end());
    else
      ++t.shared_completions;
    t.completion_offset.push_back(it->second);
  }
}

template <typename V>
void check_int16(const char* name, const V& table, Diagnostics& diag) {
  constexpr long lo = std::numeric_limits<int16_t>::min(), hi = std::numeric_limits<int16_t>::max();
  if (static_cast<long>(table.size()) > hi)
    diag.errors.push_back("error: table " + std::string(name) + " has " +
                          std::to_string(table.size()) + " entries, more than int16 can index");
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] < lo || table[i] > hi) {
      diag.errors.push_back("error: table " + std::string(name) + " entry " + std::to_string(i) +
                            " is " + std::to_string(table[i]) + ", outside int16");
      break;
    }
}

}  // namespace

bool build_tables(const Numbered& ng, const Analysis& an, const Completion& c, Tables& t,
                  Diagnostics& diag) {
  for (const Production& p : ng.prods) {
    t.rhs_offset.push_back(static_cast<int>(t.rhs_pool.size()));
    t.lhs.push_back(p.lhs);
    t.rhs_pool.push_back(static_cast<int>(p.rhs.size()));
    t.rhs_pool.insert(t.rhs_pool.end(), p.rhs.rbegin(), p.rhs.rend());
  }
  pack_rows(an, t);
  lay_out_actions(ng, t);
  for (int i = 0; i < ng.T; ++i) {
    const std::string& name = ng.tokens[i];
    t.token_name_offset.push_back(static_cast<int>(t.token_names.size()));
    t.token_names.push_back(static_cast<uint8_t>(name.size()));
    t.token_names.insert(t.token_names.end(), name.begin(), name.end());
    t.token_number.push_back(i + 1);
    t.delete_cost.push_back(token_delete_cost(name));
    t.insert_cost.push_back(token_insert_cost(name));
  }
  lay_out_completions(ng, c, t);

  // The largest symbol number is T+N; productions are stored as p+1.
  if (ng.T + ng.N > std::numeric_limits<int16_t>::max())
    diag.errors.push_back("error: " + std::to_string(ng.T) + " tokens and " + std::to_string(ng.N) +
                          " nonterminals give symbol numbers outside int16");
  check_int16("gram_rhs_pool", t.rhs_pool, diag);
  check_int16("gram_rhs_offset", t.rhs_offset, diag);
  check_int16("gram_lhs", t.lhs, diag);
  check_int16("gram_predict", t.predict, diag);
  check_int16("gram_predict_base", t.predict_base, diag);
  check_int16("gram_action_code", t.action_code, diag);
  check_int16("gram_action_args_offset", t.action_args_offset, diag);
  check_int16("gram_action_args", t.action_args, diag);
  check_int16("gram_token_names", t.token_names, diag);
  check_int16("gram_token_name_offset", t.token_name_offset, diag);
  check_int16("gram_insert_cost", t.insert_cost, diag);
  check_int16("gram_completion_offset", t.completion_offset, diag);
  check_int16("gram_completion_pool", t.completion_pool, diag);
  return !diag.failed();
}

}  // namespace gramgen
