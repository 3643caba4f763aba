#include "num/num_limits.h"
// The body of the mixed-logit kernel, included twice: by sim_mxl_kernel.cpp
// for every CPU and by sim_mxl_kernel_avx.cpp under the AVX target, each in
// its own unnamed namespace. The two differ only in how wide the lanes over
// the draws are; every lane and every sum over draws is the same operation
// in the same order, so both give the same bits.
//
// A row's exponent in draw r is
//   g_jr = sum_k dx_jk m_k + sum_k (dx_jk s_k) d_kr + sum_lognormal dx_jk e^(m_k + s_k d_kr)
//          + sum_e (dz_je sigma_e) eta_er,
// dx, dz its scaled differences to the chosen row: the constant part once
// per row, each random term one multiply-add per draw. One exponential per
// row and draw serves the probability and the gradient,
//   d ln P = -(1/T) sum_r L_r^2 sum_j e^g_jr d g_jr,   T = sum_r L_r.
// Included after lik_frame.h, model_records.h, num_expow.h and
// sim_mxl_state.h, inside an unnamed namespace.

bool is_random(int32_t kind) { return kind >= COEF_NORMAL && kind <= COEF_LOGNORMAL; }

// The guarded exponential is num_exp_lanes: 0 below the range, and 0 with
// the lane counted at or above it and for a NaN, which fails the set; no
// overflow is raised.
static_assert(kNumLogDblMax == kNumLogDblMax && kNumExpZeroLimit == kNumExpZeroLimit);

// Every sum over draws has one order in every build: four partial sums,
// draw r going to partial r mod 4 in draw order, then (s0 + s1) + (s2 + s3).
// The four partials are one vector's lanes where the target has them.
constexpr int32_t kSumLanes = 4;

double join_lanes(const double* s) { return (s[0] + s[1]) + (s[2] + s[3]); }

// sum_r a_r.
double sum_draws(const double* a, int32_t R) {
  double s[kSumLanes] = {0.0, 0.0, 0.0, 0.0};
  int32_t r = 0;
  for (; r + kSumLanes <= R; r += kSumLanes) {
    for (int32_t l = 0; l < kSumLanes; ++l) s[l] += a[r + l];
  }
  for (int32_t l = 0; r < R; ++r, ++l) s[l] += a[r];
  return join_lanes(s);
}

// sum_r a_r b_(r stride): b is a column of the set's block or, with stride
// 1, an array by draw.
double dot_draws(const double* a, const double* b, int64_t stride, int32_t R) {
  double s[kSumLanes] = {0.0, 0.0, 0.0, 0.0};
  int32_t r = 0;
  for (; r + kSumLanes <= R; r += kSumLanes) {
    for (int32_t l = 0; l < kSumLanes; ++l) s[l] += a[r + l] * b[(r + l) * stride];
  }
  for (int32_t l = 0; r < R; ++r, ++l) s[l] += a[r] * b[r * stride];
  return join_lanes(s);
}

// sum_r (a_r b_r) c_(r stride).
double dot3_draws(const double* a, const double* b, const double* c, int64_t stride, int32_t R) {
  double s[kSumLanes] = {0.0, 0.0, 0.0, 0.0};
  int32_t r = 0;
  for (; r + kSumLanes <= R; r += kSumLanes) {
    for (int32_t l = 0; l < kSumLanes; ++l) s[l] += a[r + l] * b[r + l] * c[(r + l) * stride];
  }
  for (int32_t l = 0; r < R; ++r, ++l) s[l] += a[r] * b[r] * c[r * stride];
  return join_lanes(s);
}

// sum_r 1 / S_r over the draws whose S_r is not 0 (adding 0 to a partial,
// which starts at +0 and only grows, leaves its bits).
double inverse_sum_draws(const double* S, int32_t R) {
  double s[kSumLanes] = {0.0, 0.0, 0.0, 0.0};
  int32_t r = 0;
  for (; r + kSumLanes <= R; r += kSumLanes) {
    for (int32_t l = 0; l < kSumLanes; ++l) s[l] += S[r + l] != 0.0 ? 1.0 / S[r + l] : 0.0;
  }
  for (int32_t l = 0; r < R; ++r, ++l) s[l] += S[r] != 0.0 ? 1.0 / S[r] : 0.0;
  return join_lanes(s);
}

// y_r = a x_r, the first row of a sum.
void set_scaled(double* __restrict y, const double* __restrict x, double a, int32_t R) {
  for (int32_t r = 0; r < R; ++r) y[r] = a * x[r];
}

// y_r += a x_r over the draws: independent lanes.
void add_scaled(double* __restrict y, const double* __restrict x, double a, int32_t R) {
  for (int32_t r = 0; r < R; ++r) y[r] += a * x[r];
}

// Rows are added to in groups of at most this many, each group reading a
// draw column once.
constexpr int32_t kRowGroup = 4;

// g_i[r] += c_i x[r stride] for the count (1 .. kRowGroup) rows of a group:
// one term of each row's exponent, the column read in place.
template <bool kUnit>
void add_column_rows(double* const* g, const double* c, int32_t count, const double* __restrict x, int64_t stride,
                     int32_t R) {
  const auto at = [&](int32_t r) { return kUnit ? x[r] : x[r * stride]; };
  double* __restrict g0 = g[0];
  if (count == 1) {
    for (int32_t r = 0; r < R; ++r) g0[r] += c[0] * at(r);
    return;
  }
  double* __restrict g1 = g[1];
  if (count == 2) {
    for (int32_t r = 0; r < R; ++r) {
      const double v = at(r);
      g0[r] += c[0] * v;
      g1[r] += c[1] * v;
    }
    return;
  }
  double* __restrict g2 = g[2];
  if (count == 3) {
    for (int32_t r = 0; r < R; ++r) {
      const double v = at(r);
      g0[r] += c[0] * v;
      g1[r] += c[1] * v;
      g2[r] += c[2] * v;
    }
    return;
  }
  double* __restrict g3 = g[3];
  for (int32_t r = 0; r < R; ++r) {
    const double v = at(r);
    g0[r] += c[0] * v;
    g1[r] += c[1] * v;
    g2[r] += c[2] * v;
    g3[r] += c[3] * v;
  }
}

// One term, column x (stride 1: an array by draw) times the rows'
// coefficients coef[row[i] * width + d] (scaled by factor), added to the
// exponents of the listed rows, a group at a time.
void add_column(MxlState* w, const int32_t* row, int32_t rows, int32_t width, int32_t d, double factor,
                const double* x, int64_t stride, int32_t R) {
  for (int32_t i0 = 0; i0 < rows; i0 += kRowGroup) {
    const int32_t count = rows - i0 < kRowGroup ? rows - i0 : kRowGroup;
    double* g[kRowGroup];
    double c[kRowGroup];
    for (int32_t i = 0; i < count; ++i) {
      const int32_t j = row[i0 + i];
      g[i] = w->exps + int64_t{j} * R;
      c[i] = w->diffs[int64_t{j} * width + d] * factor;
    }
    if (stride == 1) {
      add_column_rows<true>(g, c, count, x, 1, R);
    } else {
      add_column_rows<false>(g, c, count, x, stride, R);
    }
  }
}

// The per-draw gradient sum of one column over a set of at most kRowGroup
// rows, a_r = g_0r c_0 + g_1r c_1 + ... in row order, as the rows would add
// it into an array, formed where it is used instead of stored.
template <int N>
double row_sum(const double* const* g, const double* c, int32_t r) {
  double a = g[0][r] * c[0];
  for (int32_t i = 1; i < N; ++i) a += g[i][r] * c[i];
  return a;
}

// sum_r a_r x_(r stride), in dot_draws' order.
template <int N>
double row_sum_dot(const double* const* g, const double* c, const double* x, int64_t stride, int32_t R) {
  double s[kSumLanes] = {0.0, 0.0, 0.0, 0.0};
  int32_t r = 0;
  for (; r + kSumLanes <= R; r += kSumLanes) {
    for (int32_t l = 0; l < kSumLanes; ++l) s[l] += row_sum<N>(g, c, r + l) * x[(r + l) * stride];
  }
  for (int32_t l = 0; r < R; ++r, ++l) s[l] += row_sum<N>(g, c, r) * x[r * stride];
  return join_lanes(s);
}

// sum_r a_r b_r into *ab and sum_r (a_r b_r) x_(r stride) into *abx, in
// dot_draws' and dot3_draws' order.
template <int N>
void row_sum_dot2(const double* const* g, const double* c, const double* b, const double* x, int64_t stride,
                  int32_t R, double* ab, double* abx) {
  double s[kSumLanes] = {0.0, 0.0, 0.0, 0.0};
  double t[kSumLanes] = {0.0, 0.0, 0.0, 0.0};
  int32_t r = 0;
  for (; r + kSumLanes <= R; r += kSumLanes) {
    for (int32_t l = 0; l < kSumLanes; ++l) {
      const double a = row_sum<N>(g, c, r + l);
      s[l] += a * b[r + l];
      t[l] += a * b[r + l] * x[(r + l) * stride];
    }
  }
  for (int32_t l = 0; r < R; ++r, ++l) {
    const double a = row_sum<N>(g, c, r);
    s[l] += a * b[r];
    t[l] += a * b[r] * x[r * stride];
  }
  *ab = join_lanes(s);
  *abx = join_lanes(t);
}

// The rows of a set with few enough of them: their weighted exponentials
// and the differences of column d.
struct RowTerms {
  const double* g[kRowGroup];
  double c[kRowGroup];
  int32_t count;
};

void row_terms(const MxlState* w, const int32_t* rows, int32_t count, int32_t width, int32_t d, int32_t R,
               RowTerms* t) {
  t->count = count;
  for (int32_t i = 0; i < count; ++i) {
    t->g[i] = w->exps + int64_t{rows[i]} * R;
    t->c[i] = w->diffs[int64_t{rows[i]} * width + d];
  }
}

double terms_dot(const RowTerms& t, const double* x, int64_t stride, int32_t R) {
  switch (t.count) {
    case 1: return row_sum_dot<1>(t.g, t.c, x, stride, R);
    case 2: return row_sum_dot<2>(t.g, t.c, x, stride, R);
    case 3: return row_sum_dot<3>(t.g, t.c, x, stride, R);
    default: return row_sum_dot<4>(t.g, t.c, x, stride, R);
  }
}

void terms_dot2(const RowTerms& t, const double* b, const double* x, int64_t stride, int32_t R, double* ab,
                double* abx) {
  switch (t.count) {
    case 1: return row_sum_dot2<1>(t.g, t.c, b, x, stride, R, ab, abx);
    case 2: return row_sum_dot2<2>(t.g, t.c, b, x, stride, R, ab, abx);
    case 3: return row_sum_dot2<3>(t.g, t.c, b, x, stride, R, ab, abx);
    default: return row_sum_dot2<4>(t.g, t.c, b, x, stride, R, ab, abx);
  }
}

// The set's draws are read where they lie: block r * width + d is entry d
// of draw vector r. Only the lognormal coefficients, which depend on the
// parameters, are formed per set.
int32_t kernel_set_draws(const MxlSet* set, const double* block) {
  const MdlDrawLayout* l = set->layout;
  MxlState* w = set->w;
  const int32_t R = l->draw_count;
  const int64_t width = l->width;
  w->draws = block;
  bool bad = false;
  for (int32_t k = 0; k < l->coef_count; ++k) {
    if (l->coef_kind[k] != COEF_LOGNORMAL) continue;
    const double m = w->location[k];
    const double s = w->spread[k];
    const double* d = block + k;
    double* beta = w->lognormal + int64_t{k} * R;
    for (int32_t r = 0; r < R; ++r) beta[r] = m + s * d[r * width];
    bad |= num_exp_lanes(beta, beta, R) != 0;
  }
  return bad ? 1 : 0;
}

int32_t kernel_set_prob(const MxlSet* set, int32_t c, double* prob, double* q) {
  const MdlDrawLayout* l = set->layout;
  MxlState* w = set->w;
  const int32_t R = l->draw_count;
  const int32_t K = l->coef_count;
  const int32_t E = l->normal_ecs + l->uniform_ecs;
  const int32_t width = l->width;
  const int32_t m = set->rows;
  const int32_t* kind = l->coef_kind;
  const double* xc = set->x[c];
  const double* scales = set->scales;
  bool bad = false;

  // Each row's exponent: its constant part, then one term per random
  // column and per error component in that order, the rows taking a column
  // together (each row's sum keeps its order).
  const double* draws = w->draws;
  int32_t* all_rows = w->rows;               // the rows not chosen
  int32_t* coef_rows = w->rows + m;          // those with coefficient differences
  int32_t n_all = 0;
  int32_t n_coef = 0;
  for (int32_t j = 0; j < m; ++j) {
    if (w->chosen[j]) continue;
    const double* xj = set->x[j];
    double* dx = w->diffs + int64_t{j} * width;
    double a = 0.0;
    const bool coefs = w->coefdiff[j] != 0;
    for (int32_t k = 0; k < K; ++k) {
      double v = 0.0;
      if (coefs) {
        v = xj[k] - xc[k];
        if (scales) v /= scales[k];
        if (kind[k] != COEF_LOGNORMAL) a += v * w->location[k];
      }
      dx[k] = v;
    }
    for (int32_t e = 0; e < E; ++e) {
      double v = xj[set->ec_offset + e] - xc[set->ec_offset + e];
      if (scales) v /= scales[K + e];
      dx[K + e] = v;
    }
    double* g = w->exps + int64_t{j} * R;
    for (int32_t r = 0; r < R; ++r) g[r] = a;
    all_rows[n_all++] = j;
    if (coefs) coef_rows[n_coef++] = j;
  }
  for (int32_t k = 0; k < K; ++k) {
    if (!is_random(kind[k]) || n_coef == 0) continue;
    if (kind[k] == COEF_LOGNORMAL) {
      add_column(w, coef_rows, n_coef, width, k, 1.0, w->lognormal + int64_t{k} * R, 1, R);
    } else {
      add_column(w, coef_rows, n_coef, width, k, w->spread[k], draws + k, width, R);
    }
  }
  for (int32_t e = 0; e < E; ++e) {
    if (n_all > 0) add_column(w, all_rows, n_all, width, K + e, w->sigma[e], draws + K + e, width, R);
  }
  // A NaN fails like an overflow: no set is passed over.
  for (int32_t i = 0; i < n_all; ++i) {
    double* g = w->exps + int64_t{all_rows[i]} * R;
    bad |= num_exp_lanes(g, g, R) != 0;
  }
  if (bad) return 1;

  // The inner sums in row order, a chosen row counting 1.
  double* S = w->sums;
  for (int32_t r = 0; r < R; ++r) S[r] = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    if (w->chosen[j]) {
      for (int32_t r = 0; r < R; ++r) S[r] += 1.0;
      continue;
    }
    const double* g = w->exps + int64_t{j} * R;
    for (int32_t r = 0; r < R; ++r) {
      bad |= !(S[r] < kNumSqrtDblMax);
      S[r] += g[r];
    }
  }
  if (bad) return 1;
  const double total = inverse_sum_draws(S, R);
  if (total > kNumSqrtDblMax) {
    *prob = num_missing();
    return 0;
  }
  *prob = total / R;
  if (q == nullptr) return 0;

  // Gradient: row weights e^g_jr / S_r^2, their sums over draws for the
  // terms that do not vary by draw, per-draw sums for those that do.
  double* wr = w->weights;
  for (int32_t r = 0; r < R; ++r) wr[r] = (1.0 / S[r]) * (1.0 / S[r]);
  // With at most kRowGroup rows not chosen, each column's per-draw sum
  // over the rows is formed inside its sum over draws; with more, the rows
  // add into per-draw arrays first, the first one setting them (0 + v g =
  // v g). Either way every per-draw sum is the same operations in row order.
  const bool fused = n_all >= 1 && n_all <= kRowGroup;
  bool first = true;
  for (int32_t i = 0; i < n_all; ++i) {
    const int32_t j = all_rows[i];
    double* g = w->exps + int64_t{j} * R;
    for (int32_t r = 0; r < R; ++r) g[r] *= wr[r];
    w->row_weights[j] = sum_draws(g, R);
    if (fused) continue;
    const double* dx = w->diffs + int64_t{j} * width;
    for (int32_t d = 0; d < width; ++d) {
      if (d < K && !is_random(kind[d])) continue;
      double* acc = w->acc + int64_t{d} * R;
      if (first) {
        set_scaled(acc, g, dx[d], R);
      } else {
        add_scaled(acc, g, dx[d], R);
      }
    }
    first = false;
  }
  if (!fused && first) std::memset(w->acc, 0, static_cast<size_t>(width) * static_cast<size_t>(R) * sizeof(double));
  const double scale = -1.0 / total;
  RowTerms terms;
  int32_t i = 0;
  for (int32_t k = 0; k < K; ++k) {
    const double* acc = w->acc + int64_t{k} * R;
    const double* d = draws + k;
    if (fused && is_random(kind[k])) row_terms(w, all_rows, n_all, width, k, R, &terms);
    if (kind[k] == COEF_LOGNORMAL) {
      const double* beta = w->lognormal + int64_t{k} * R;
      double ab = 0.0;
      double abx = 0.0;
      if (fused) {
        terms_dot2(terms, beta, d, width, R, &ab, &abx);
      } else {
        ab = dot_draws(acc, beta, 1, R);
        abx = dot3_draws(acc, beta, d, width, R);
      }
      q[i++] = ab * scale;
      q[i++] = abx * scale;
      continue;
    }
    double s = 0.0;
    for (int32_t j = 0; j < m; ++j) {
      if (!w->chosen[j]) s += w->row_weights[j] * w->diffs[int64_t{j} * width + k];
    }
    q[i++] = s * scale;
    if (is_random(kind[k])) q[i++] = (fused ? terms_dot(terms, d, width, R) : dot_draws(acc, d, width, R)) * scale;
  }
  for (int32_t e = 0; e < E; ++e) {
    const double* d = draws + K + e;
    double v;
    if (fused) {
      row_terms(w, all_rows, n_all, width, K + e, R, &terms);
      v = terms_dot(terms, d, width, R);
    } else {
      v = dot_draws(w->acc + int64_t{K + e} * R, d, width, R);
    }
    q[i++] = v * scale;
  }
  return 0;
}
