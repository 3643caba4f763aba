// The per-set steps of the nested logit (see lik_nl_sets.h). The upward
// pass forms, in row order, what every level's probability and the
// gradient read: each row's level-1 exponential (all rows' at once, as
// lanes), each child's exp(W) at its lead row and each node's sum. Sums are added in the order of the rows, so
// a level reads the same doubles however many levels ask for them.
#include <algorithm>
#include <cmath>

#include "host/rt_convert.h"
#include "lik/lik_frame.h"
#include "lik/lik_nl.h"
#include "lik/lik_nl_sets.h"
#include "model/mdl_passes.h"
#include "model/nest_tree.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"

namespace {

constexpr int32_t kNoPrevious = 2147483647;

// The inclusive value's logarithm: an empty sum counts as 1, one below the
// smallest normal double as e^-708.4.
double log_sum(double s) {
  if (s <= 0.0) return 0.0;
  if (s <= kNumDblMin) return kNumExpZeroLimit;
  return std::log(s);
}

double x_at(const LikNlSet* s, const double* row, int32_t col) {
  return s->scales ? row[col] / s->scales[col - 1] : row[col];
}

double utility(const LikNlSet* s, int32_t g, const double* row) {
  const LikNlLayout* lay = s->lay;
  const double* b = s->b + lay->offset[g];
  const int32_t* cols = lay->columns[g];
  double u = 0.0;
  if (s->scales) {
    for (int32_t j = 0; j < lay->ucount[g]; ++j) u += b[j] * (row[cols[j]] / s->scales[cols[j] - 1]);
  } else {
    for (int32_t j = 0; j < lay->ucount[g]; ++j) u += b[j] * row[cols[j]];
  }
  return u;
}

void add_x(const LikNlSet* s, int32_t g, const double* row, double weight, double* grad) {
  const LikNlLayout* lay = s->lay;
  double* out = grad + lay->offset[g];
  const int32_t* cols = lay->columns[g];
  for (int32_t j = 0; j < lay->ucount[g]; ++j) out[j] += weight * x_at(s, row, cols[j]);
}

bool chosen_value(const LikNlLayout* lay, double y) { return !rt_missing_or_inf(y) && mdl_row_chosen(y, lay->rank); }

// The row's level-1 nest and alternative code: false when it has none.
bool locate(const LikNlLayout* lay, const double* row, int32_t* nest, int32_t* code) {
  if (lay->key_kind <= 1 && lay->code_span > 0) {
    if (!rt_trunc_to_int32(row[lay->alt_column], code)) return false;
    const int64_t at = int64_t{*code} - lay->code_min;
    if (at < 0 || at >= lay->code_span || lay->code_node[at] < 0) return false;
    *nest = lay->code_node[at];
    return true;
  }
  return mdl_nest_locate_choice(lay->tree, row, 0, nest, code) == 0;
}

// Sum of the level-1 exponentials of every row of nest g, the member count
// not applied; missing at the ceiling.
double full_sum(const LikNlSet* s, int32_t g) {
  const LikNlLayout* lay = s->lay;
  if (!lay->full_differs[g]) return *lay->sum[g];
  double sum = 0.0;
  for (int32_t r = 0; r < s->m; ++r) {
    if (lay->row_nest[r] != g) continue;
    if (sum >= kNumSqrtDblMax) return num_missing();
    sum += lay->row_e[r];
  }
  return sum;
}

int32_t path_node(const LikNlLayout* lay, int32_t nest, int32_t level) {
  return lay->anc[int64_t{nest} * lay->L + level - 1];
}

// Node g (level l) lies below node a (level k >= l).
bool below(const LikNlLayout* lay, int32_t g, int32_t a) {
  while (g >= 0 && g != a) g = lay->parent[g];
  return g == a;
}

}  // namespace

int32_t lik_nl_chosen(const LikNlSet* s, int32_t* chosen) {
  const LikNlLayout* lay = s->lay;
  int32_t previous = kNoPrevious;
  for (int32_t r = 0; r < s->m; ++r) {
    const double* row = s->rows[r];
    if (lay->key_kind <= 1) {
      int32_t code = 0;
      if (!rt_trunc_to_int32(row[lay->alt_column], &code)) return 1;
      if (code == previous) return kLikNlRepeat;
      previous = code;
    }
    if (chosen_value(lay, row[lay->choice_column])) {
      *chosen = r;
      return 0;
    }
  }
  return 1;
}

int32_t lik_nl_open(LikNlLayout* lay, const double* const* x, int32_t m, int32_t x_offset, const double* b,
                    const double* scales, LikNlSet* s, int32_t* chosen) {
  for (int32_t j = 0; j < m; ++j) lay->rows[j] = x[j] - x_offset;
  *s = LikNlSet{lay, lay->rows, m, b, scales};
  return lik_nl_chosen(s, chosen);
}

bool lik_nl_repeat_up_to(const LikNlSet* s, int32_t i) {
  const LikNlLayout* lay = s->lay;
  if (lay->key_kind > 1) return false;
  for (int32_t r = 1; r <= i && r < s->m; ++r)
    if (lay->row_code[r] == lay->row_code[r - 1]) return true;
  return false;
}

int32_t lik_nl_forward(const LikNlSet* s, int32_t top) {
  LikNlLayout* lay = s->lay;
  const int32_t end = lay->level_base[top];
  // Levels 1..top start empty: their sums and counts, and the exponentials
  // their nodes leave in their parents' member vectors.
  for (int32_t l = 1; l <= top; ++l) {
    NestLevel* lv = mdl_nest_level(lay->tree, l);
    std::fill_n(lv->node_sums, lv->node_count, 0.0);
    mdl_nest_clear_counts(lay->tree, l);
    if (l < lay->L) mdl_nest_clear_vectors(lay->tree, l + 1);
  }
  for (int32_t g = 0; g < end; ++g) {
    lay->lam[g] = 0.0;
    lay->lead[g] = -1;
    lay->full_differs[g] = 0;
  }
  // The rows' nests and utilities first, then their exponentials as lanes.
  for (int32_t r = 0; r < s->m; ++r) {
    const double* row = s->rows[r];
    int32_t g = 0;
    if (!locate(lay, row, &g, &lay->row_code[r])) return 1;
    lay->row_nest[r] = g;
    const double u = utility(s, g, row);
    if (u >= kNumLogDblMax) return 1;
    lay->row_e[r] = u;
  }
  num_guarded_exp_lanes(lay->row_e, lay->row_e, s->m);
  for (int32_t r = 0; r < s->m; ++r) {
    const int32_t g = lay->row_nest[r];
    const double e = lay->row_e[r];
    lay->row_taken[r] = 0;
    // A nest takes at most its member count of rows into its sum.
    if (lay->node[g]->visit_count >= lay->members[g]) {
      lay->full_differs[g] = 1;
      continue;
    }
    if (*lay->sum[g] >= kNumSqrtDblMax) return 1;
    *lay->sum[g] += e;
    ++lay->node[g]->visit_count;
    lay->row_taken[r] = 1;
  }
  for (int32_t g = 0; g < lay->level_base[1]; ++g) lay->lam[g] = log_sum(*lay->sum[g]);
  for (int32_t l = 2; l <= top; ++l) {
    for (int32_t r = 0; r < s->m; ++r) {
      const int32_t nest = lay->row_nest[r];
      const int32_t h = path_node(lay, nest, l);
      const int32_t q = path_node(lay, nest, l - 1);
      // Each child counts once, at the first row below it.
      if (lay->node[h]->visit_count >= lay->members[h] || lay->lead[q] >= 0) continue;
      lay->lead[q] = r;
      ++lay->node[h]->visit_count;
      double w = utility(s, h, s->rows[r]);
      if (lay->iv[q] >= 0) {
        // An empty sum's inclusive value would count as ln 1 and inflate
        // the likelihood where it should fall.
        if (*lay->sum[q] <= 0.0) return 1;
        w += s->b[lay->iv[q]] * lay->lam[q];
      }
      if (w >= kNumLogDblMax || *lay->sum[h] >= kNumSqrtDblMax) return 1;
      *lay->child_e[q] = num_guarded_exp(w);
      *lay->sum[h] += *lay->child_e[q];
    }
    for (int32_t g = lay->level_base[l - 1]; g < lay->level_base[l]; ++g) lay->lam[g] = log_sum(*lay->sum[g]);
  }
  return 0;
}

double lik_nl_level_prob(const LikNlSet* s, int32_t i, int32_t k) {
  const LikNlLayout* lay = s->lay;
  const int32_t nest = lay->row_nest[i];
  if (k == 1) {
    if (lay->members[nest] <= 0) return num_missing();
    double num = 0.0;
    for (int32_t r = 0; r < s->m; ++r)
      if (lay->row_nest[r] == nest && lay->row_code[r] == lay->row_code[i]) num = lay->row_e[r];
    return num_safe_div(num, full_sum(s, nest));
  }
  const double sum = *lay->sum[path_node(lay, nest, k)];
  if (!(sum > kNumSqrtDblMin)) return num_missing();
  return *lay->child_e[path_node(lay, nest, k - 1)] / sum;
}

int32_t lik_nl_backward(const LikNlSet* s, int32_t chosen, int32_t lambda, double* g) {
  LikNlLayout* lay = s->lay;
  const int32_t L = lay->L;
  const int32_t a1 = lay->row_nest[chosen];
  const int32_t code = lay->row_code[chosen];
  const bool all = lambda == 0;
  const int32_t top = all ? L : lambda;
  const int32_t a = path_node(lay, a1, top);
  // The probabilities the gradient divides by: level 1's within the chosen
  // nest, and every node's below a (the root for the whole set).
  double s1 = 0.0;
  if (all || lambda == 1) {
    s1 = full_sum(s, a1);
    if (!(s1 > kNumSqrtDblMin)) return 1;
  }
  if (all || lambda >= 2) {
    if (top == L && !(*lay->sum[a] > kNumSqrtDblMin)) return 1;
    for (int32_t n = 0; n < lay->level_base[top]; ++n)
      if (lay->node[n]->visit_count > 0 && *lay->sum[n] <= kNumDblMin && below(lay, n, a)) return 1;
  }
  for (int32_t n = 0; n < lay->level_base[L]; ++n) lay->omega[n] = 0.0;
  // Downward: omega(c) is the weight of dW_c, from c's own level (its
  // parent on the chosen path: 1[c chosen] - P(c | parent)) and from the
  // levels above through tau_w P(c | w) omega(w).
  for (int32_t l = all ? L - 1 : lambda - 1; l >= 1; --l) {
    const bool direct = all || l == lambda - 1;
    const bool passed = (all || l < lambda - 1) && l + 1 < L;
    for (int32_t c = lay->level_base[l - 1]; c < lay->level_base[l]; ++c) {
      if (lay->lead[c] < 0) continue;
      const int32_t w = lay->parent[c];
      const bool own = direct && w == path_node(lay, a1, l + 1);
      const bool through = passed && lay->omega[w] != 0.0 && lay->iv[w] >= 0;
      if (!own && !through) {
        lay->omega[c] = 0.0;
        continue;
      }
      double& p = *lay->child_prob[c];
      p = *lay->child_e[c] / *lay->sum[w];
      double omega = 0.0;
      if (own) omega = (c == path_node(lay, a1, l) ? 1.0 : 0.0) - p;
      if (through) omega += s->b[lay->iv[w]] * p * lay->omega[w];
      lay->omega[c] = omega;
      if (omega == 0.0) continue;
      add_x(s, w, s->rows[lay->lead[c]], omega, g);
      if (lay->iv[c] >= 0 && *lay->sum[c] > 0.0) g[lay->iv[c]] += omega * lay->lam[c];
    }
  }
  // Level-1 coefficients: ln P(row | nest) at level 1, and every nest's
  // ln S passed up through its inclusive value.
  for (int32_t r = 0; r < s->m; ++r) {
    const int32_t w = lay->row_nest[r];
    double weight = 0.0;
    if ((all || lambda == 1) && w == a1) weight = (lay->row_code[r] == code ? 1.0 : 0.0) - lay->row_e[r] / s1;
    if (!all && lambda == 1) {
      if (weight != 0.0) add_x(s, w, s->rows[r], weight, g);
      continue;
    }
    if (lay->row_taken[r] && lay->omega[w] != 0.0 && lay->iv[w] >= 0)
      weight += s->b[lay->iv[w]] * lay->omega[w] * (lay->row_e[r] / *lay->sum[w]);
    if (weight != 0.0) add_x(s, w, s->rows[r], weight, g);
  }
  return 0;
}
