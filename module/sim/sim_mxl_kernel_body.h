// The body of the mixed-logit kernel, included twice: by sim_mxl_kernel.cpp
// for every CPU and by sim_mxl_kernel_avx.cpp under the AVX target, each in
// its own unnamed namespace. The two differ only in how wide the lanes over
// the draws are (the rule they keep: num/num_lanes.h).
//
// A row's exponent in draw r is
//   g_jr = sum_k dx_jk m_k + sum_k (dx_jk s_k) d_kr + sum_lognormal dx_jk e^(m_k + s_k d_kr)
//          + sum_e (dz_je sigma_e) eta_er,
// dx, dz its scaled differences to the chosen row: the constant part once
// per row, each random term one multiply-add per draw. One exponential per
// row and draw serves the probability and the gradient,
//   d ln P = -(1/T) sum_r L_r^2 sum_j e^g_jr d g_jr,   T = sum_r L_r.
// Included after lik_frame.h, model_records.h, num_expow.h, num_limits.h
// and sim_mxl_state.h, inside an unnamed namespace.

bool is_random(int32_t kind) { return kind >= COEF_NORMAL && kind <= COEF_LOGNORMAL; }

// The partial sums of every sum over draws (their order: num/num_lanes.h):
// one vector's lanes where the target has them.
constexpr int32_t kSumLanes = kMxlSumLanes;

double join_lanes(const double* s) { return (s[0] + s[1]) + (s[2] + s[3]); }

// Rows are added to in groups of at most this many, each group reading a
// draw column once.
constexpr int32_t kRowGroup = 4;

// A column of draws as a term reads it: a column of the set's block
// (stride width) or an array by draw (stride 1).
struct DrawColumn {
  const double* x;
  int64_t stride;
};

// Terms are added to the rows' exponents this many at a time, each group
// one pass over the draws with the rows' sums held in registers.
constexpr int32_t kTermGroup = 8;

// Four draws' lanes as one value, which the compiler keeps in registers
// (one AVX register, or two halves); each lane is the scalar operation.
typedef double Lanes __attribute__((vector_size(kSumLanes * sizeof(double))));
// The same, read and written at any double's address.
typedef double LanesAt __attribute__((vector_size(kSumLanes * sizeof(double)), aligned(alignof(double))));

// Lanes travel by pointer: a vector passed by value would change the
// calling convention between the builds.
void load_lanes(Lanes* v, const double* x) { *v = *reinterpret_cast<const LanesAt*>(x); }

void store_lanes(double* x, const Lanes* v) { *reinterpret_cast<LanesAt*>(x) = *v; }

void gather_lanes(Lanes* v, const double* x, int64_t stride) {
  *v = Lanes{x[0], x[stride], x[2 * stride], x[3 * stride]};
}

// A lane's comparison: all ones where it holds, else 0.
typedef int64_t LaneMask __attribute__((vector_size(kSumLanes * sizeof(int64_t))));

// Sets of at most this many rows (four not chosen and the chosen one) hold
// their rows' pointers, flags and weight partials in registers.
constexpr int32_t kHeldRows = kRowGroup + 1;

// For a set of M rows (M = 0: the set's m rows), in each draw: S = the
// rows' e^g in row order (a chosen row 1; true when some S, before a row
// not chosen is added, is not below the largest square root or is a NaN),
// sum_r 1 / S_r over the draws whose S_r is not 0 into *total (adding 0 to
// a partial, which starts at +0 and only grows, leaves its bits; no
// division made there) and, when
// weigh, each row's e^g times (1 / S)^2 (+inf where S is 0, as (1 / 0)^2)
// in place with its sum over draws in w->row_weights.
template <int M>
bool inner_sums_n(MxlState* w, int32_t count, int32_t R, bool weigh, double* total) {
  constexpr int kHeld = M > 0 ? M : 1;
  const int32_t m = M > 0 ? M : count;
  const Lanes limit = {kNumSqrtDblMax, kNumSqrtDblMax, kNumSqrtDblMax, kNumSqrtDblMax};
  const Lanes one = {1.0, 1.0, 1.0, 1.0};
  const Lanes none = {0.0, 0.0, 0.0, 0.0};
  const double inf = std::numeric_limits<double>::infinity();
  const Lanes infinite = {inf, inf, inf, inf};
  double* held_g[kHeld];
  bool held_chosen[kHeld];
  Lanes held_part[kHeld];
  double held_wp[kHeld][kSumLanes];
  if (M > 0) {
#pragma GCC unroll 5
    for (int j = 0; j < M; ++j) {
      held_chosen[j] = w->chosen[j] != 0;
      held_g[j] = w->exps + int64_t{j} * R;
      held_part[j] = none;
    }
  } else {
    for (int32_t j = 0; j < m; ++j) store_lanes(w->row_parts + int64_t{j} * kSumLanes, &none);
  }
  auto chosen = [&](int32_t j) { return M > 0 ? held_chosen[j] : w->chosen[j] != 0; };
  auto exps_of = [&](int32_t j) { return M > 0 ? held_g[j] : w->exps + int64_t{j} * R; };
  // Row j's weight partials.
  auto parts_of = [&](int32_t j) { return M > 0 ? held_wp[j] : w->row_parts + int64_t{j} * kSumLanes; };
  Lanes part = none;
  LaneMask bad = {0, 0, 0, 0};
  int32_t r = 0;
  for (; r + kSumLanes <= R; r += kSumLanes) {
    Lanes s = none;
#pragma GCC unroll 5
    for (int32_t j = 0; j < m; ++j) {
      if (chosen(j)) {
        s += one;
        continue;
      }
      Lanes e;
      load_lanes(&e, exps_of(j) + r);
      bad |= ~(s < limit);
      s += e;
    }
    const LaneMask nz = s != none;
    const Lanes d = nz ? s : one;
    const Lanes v = nz ? one / d : none;
    part += v;
    if (!weigh) continue;
    const Lanes u = nz ? v * v : infinite;
#pragma GCC unroll 5
    for (int32_t j = 0; j < m; ++j) {
      if (chosen(j)) continue;
      Lanes e;
      load_lanes(&e, exps_of(j) + r);
      e *= u;
      store_lanes(exps_of(j) + r, &e);
      if (M > 0) {
        held_part[j] += e;
      } else {
        Lanes p;
        load_lanes(&p, parts_of(j));
        p += e;
        store_lanes(parts_of(j), &p);
      }
    }
  }
  double p[kSumLanes];
  std::memcpy(p, &part, sizeof p);
  if (M > 0) {
    for (int j = 0; j < M; ++j) std::memcpy(held_wp[j], &held_part[j], sizeof held_wp[j]);
  }
  bool failed = (bad[0] | bad[1] | bad[2] | bad[3]) != 0;
  for (int32_t l = 0; r < R; ++r, ++l) {
    double s = 0.0;
    for (int32_t j = 0; j < m; ++j) {
      if (chosen(j)) {
        s += 1.0;
        continue;
      }
      failed |= !(s < kNumSqrtDblMax);
      s += exps_of(j)[r];
    }
    const double v = s != 0.0 ? 1.0 / s : 0.0;
    p[l] += v;
    if (!weigh) continue;
    const double u = s != 0.0 ? v * v : inf;
    for (int32_t j = 0; j < m; ++j) {
      if (chosen(j)) continue;
      exps_of(j)[r] *= u;
      parts_of(j)[l] += exps_of(j)[r];
    }
  }
  if (weigh) {
    for (int32_t j = 0; j < m; ++j) {
      if (!chosen(j)) w->row_weights[j] = join_lanes(parts_of(j));
    }
  }
  *total = join_lanes(p);
  return failed;
}

// g_i[r] += c[t kRowGroup + i] x_t[r] for the terms t of a group in order,
// over the count = N rows of a row group: the same additions in the same
// order as one term at a time, the sums stored once per group. With start
// the sums begin at start[i] in every draw instead of at g_i.
template <int N>
void exponent_rows(double* const* g, const double* start, const double* c, const DrawColumn* col, int32_t T, int32_t R) {
  int32_t r = 0;
  for (; r + kSumLanes <= R; r += kSumLanes) {
    Lanes acc[N];
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
      if (start) {
        acc[i] = Lanes{start[i], start[i], start[i], start[i]};
      } else {
        load_lanes(&acc[i], g[i] + r);
      }
    }
    for (int32_t t = 0; t < T; ++t) {
      Lanes v;
      gather_lanes(&v, col[t].x + r * col[t].stride, col[t].stride);
#pragma GCC unroll 4
      for (int i = 0; i < N; ++i) acc[i] += c[t * kRowGroup + i] * v;
    }
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) store_lanes(g[i] + r, &acc[i]);
  }
  for (; r < R; ++r) {
    if (start) {
      for (int i = 0; i < N; ++i) g[i][r] = start[i];
    }
    for (int32_t t = 0; t < T; ++t) {
      const double v = col[t].x[r * col[t].stride];
      for (int i = 0; i < N; ++i) g[i][r] += c[t * kRowGroup + i] * v;
    }
  }
}

// The terms of one group waiting to be added: column d of the differences
// times factor, and the draws they multiply.
struct TermGroup {
  int32_t d[kTermGroup];
  double factor[kTermGroup];
  DrawColumn x[kTermGroup];
  int32_t count;
  bool first; // no group added yet: the exponents start at the rows' constants
};

// Adds a group's terms to the exponents of the listed rows, a row group at
// a time, and empties it.
void flush_terms(MxlState* w, const int32_t* row, int32_t rows, int32_t width, int32_t R, TermGroup* t) {
  for (int32_t i0 = 0; i0 < rows; i0 += kRowGroup) {
    const int32_t count = rows - i0 < kRowGroup ? rows - i0 : kRowGroup;
    double* g[kRowGroup];
    double start[kRowGroup];
    double c[kTermGroup * kRowGroup];
    for (int32_t i = 0; i < count; ++i) {
      const int32_t j = row[i0 + i];
      g[i] = w->exps + int64_t{j} * R;
      start[i] = w->constant[j];
      for (int32_t k = 0; k < t->count; ++k) c[k * kRowGroup + i] = w->diffs[int64_t{j} * width + t->d[k]] * t->factor[k];
    }
    const double* from = t->first ? start : nullptr;
    switch (count) {
      case 1: exponent_rows<1>(g, from, c, t->x, t->count, R); break;
      case 2: exponent_rows<2>(g, from, c, t->x, t->count, R); break;
      case 3: exponent_rows<3>(g, from, c, t->x, t->count, R); break;
      default: exponent_rows<4>(g, from, c, t->x, t->count, R); break;
    }
  }
  t->count = 0;
  t->first = false;
}

void push_term(MxlState* w, const int32_t* row, int32_t rows, int32_t width, int32_t R, TermGroup* t, int32_t d,
               double factor, DrawColumn x) {
  t->d[t->count] = d;
  t->factor[t->count] = factor;
  t->x[t->count] = x;
  if (++t->count == kTermGroup) flush_terms(w, row, rows, width, R, t);
}

// The listed rows' exponents: each row's constant, then with coefs one
// term per random column (the lognormal ones their coefficients by draw),
// then one per error component, each row's sum in that order.
void add_terms(const MdlDrawLayout* l, MxlState* w, const int32_t* row, int32_t rows, bool coefs) {
  if (rows == 0) return;
  const int32_t R = l->draw_count;
  const int32_t K = l->coef_count;
  const int32_t E = l->normal_ecs + l->uniform_ecs;
  const int32_t width = l->width;
  TermGroup t;
  t.count = 0;
  t.first = true;
  for (int32_t k = 0; coefs && k < K; ++k) {
    if (l->coef_kind[k] == COEF_LOGNORMAL) {
      push_term(w, row, rows, width, R, &t, k, 1.0, DrawColumn{w->lognormal + int64_t{k} * R, 1});
    } else if (is_random(l->coef_kind[k])) {
      push_term(w, row, rows, width, R, &t, k, w->spread[k], DrawColumn{w->draws + k, width});
    }
  }
  for (int32_t e = 0; e < E; ++e) push_term(w, row, rows, width, R, &t, K + e, w->sigma[e], DrawColumn{w->draws + K + e, width});
  if (t.count > 0) flush_terms(w, row, rows, width, R, &t);
  for (int32_t i = 0; t.first && i < rows; ++i) {
    double* g = w->exps + int64_t{row[i]} * R;
    for (int32_t r = 0; r < R; ++r) g[r] = w->constant[row[i]];
  }
}

// One gradient sum over draws, sum_r (a_r p_(r s)) q_(r u) with a_r the
// rows' weighted exponentials times their differences of column d; q is
// the constant 1 (stride 0) where the sum has one factor, which leaves
// every product's bits. Its value, times the scale, goes to q-slot out.
struct SumTerm {
  int32_t d;
  int32_t out;
  const double* p;
  int64_t s;
  const double* q;
  int64_t u;
};

constexpr int32_t kSumGroup = 4;
constexpr double kOne = 1.0;

// A group of T sums over the set's rows not chosen in one pass over the
// draws, each in the order every sum over draws keeps (lane l of a sum's
// partials is its partial l). A sum's per-draw factor a_r = g_0r c_0 +
// g_1r c_1 + ... is formed in row order inside it, the row's weighted
// exponentials g times its difference c of the sum's column; N rows, or
// with N = 0 the count rows (none: a_r = +0, as an array set to 0 gives).
template <int N, int T>
void sum_rows(const MxlState* w, const int32_t* row, int32_t count, int32_t width, const SumTerm* term, int32_t R,
              double* out) {
  const int32_t n = N > 0 ? N : count;
  const double* g[N > 0 ? N : 1];
  double c[T][N > 0 ? N : 1];
  if (N > 0) {
#pragma GCC unroll 4
    for (int i = 0; i < n; ++i) {
      g[i] = w->exps + int64_t{row[i]} * R;
      for (int t = 0; t < T; ++t) c[t][i] = w->diffs[int64_t{row[i]} * width + term[t].d];
    }
  }
  // Row i's exponentials and difference of sum t.
  auto exps_of = [&](int32_t i) { return N > 0 ? g[i] : w->exps + int64_t{row[i]} * R; };
  auto coef_of = [&](int t, int32_t i) { return N > 0 ? c[t][i] : w->diffs[int64_t{row[i]} * width + term[t].d]; };
  Lanes s[T];
  // A second factor read with stride 0 is the constant 1.
  bool constant[T];
#pragma GCC unroll 4
  for (int t = 0; t < T; ++t) {
    s[t] = Lanes{0.0, 0.0, 0.0, 0.0};
    constant[t] = term[t].u == 0;
  }
  int32_t r = 0;
  for (; r + kSumLanes <= R; r += kSumLanes) {
#pragma GCC unroll 4
    for (int t = 0; t < T; ++t) {
      Lanes gi;
      Lanes a = {0.0, 0.0, 0.0, 0.0};
      if (n > 0) {
        load_lanes(&gi, exps_of(0) + r);
        a = gi * coef_of(t, 0);
      }
#pragma GCC unroll 4
      for (int32_t i = 1; i < n; ++i) {
        load_lanes(&gi, exps_of(i) + r);
        a += gi * coef_of(t, i);
      }
      const SumTerm& u = term[t];
      Lanes p;
      gather_lanes(&p, u.p + r * u.s, u.s);
      // Times 1 changes no bits, so a one-factor sum skips it.
      if (constant[t]) {
        s[t] += a * p;
      } else {
        Lanes q;
        gather_lanes(&q, u.q + r * u.u, u.u);
        s[t] += a * p * q;
      }
    }
  }
  double tail[T][kSumLanes];
  for (int t = 0; t < T; ++t) std::memcpy(tail[t], &s[t], sizeof s[t]);
  for (int32_t l = 0; r < R; ++r, ++l) {
    for (int t = 0; t < T; ++t) {
      double a = n > 0 ? exps_of(0)[r] * coef_of(t, 0) : 0.0;
      for (int32_t i = 1; i < n; ++i) a += exps_of(i)[r] * coef_of(t, i);
      tail[t][l] += a * term[t].p[r * term[t].s] * term[t].q[r * term[t].u];
    }
  }
  for (int t = 0; t < T; ++t) out[t] = join_lanes(tail[t]);
}

template <int N>
void sum_rows_n(const MxlState* w, const int32_t* row, int32_t count, int32_t width, const SumTerm* term, int32_t T,
                int32_t R, double* out) {
  switch (T) {
    case 1: return sum_rows<N, 1>(w, row, count, width, term, R, out);
    case 2: return sum_rows<N, 2>(w, row, count, width, term, R, out);
    case 3: return sum_rows<N, 3>(w, row, count, width, term, R, out);
    default: return sum_rows<N, 4>(w, row, count, width, term, R, out);
  }
}

// The sums waiting to be formed over the set's rows not chosen.
struct SumGroup {
  SumTerm term[kSumGroup];
  int32_t count;
};

// Small sets hold their rows' coefficients in registers; the sums are the
// same operations in the same order at every size.
void flush_sums(const MxlState* w, const int32_t* row, int32_t rows, int32_t width, int32_t R, double scale,
                double* q, SumGroup* t) {
  double v[kSumGroup];
  switch (rows) {
    case 1: sum_rows_n<1>(w, row, rows, width, t->term, t->count, R, v); break;
    case 2: sum_rows_n<2>(w, row, rows, width, t->term, t->count, R, v); break;
    case 3: sum_rows_n<3>(w, row, rows, width, t->term, t->count, R, v); break;
    case 4: sum_rows_n<4>(w, row, rows, width, t->term, t->count, R, v); break;
    default: sum_rows_n<0>(w, row, rows, width, t->term, t->count, R, v); break;
  }
  for (int32_t k = 0; k < t->count; ++k) q[t->term[k].out] = v[k] * scale;
  t->count = 0;
}

void push_sum(const MxlState* w, const int32_t* row, int32_t rows, int32_t width, int32_t R, double scale, double* q,
              SumGroup* t, SumTerm term) {
  t->term[t->count] = term;
  if (++t->count == kSumGroup) flush_sums(w, row, rows, width, R, scale, q, t);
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
    if (num_exp_lanes(beta, beta, R) == 0 || bad) continue;
    bad = true;
    // The exponents are gone: the failing one is formed again for the
    // message that says which coefficient and draw failed.
    for (int32_t r = 0; r < R; ++r) {
      const double x = m + s * d[r * width];
      if (x < kNumLogDblMax) continue;
      w->overflow_coef = k;
      w->overflow_draw = r;
      w->overflow_exponent = x;
      break;
    }
  }
  return bad ? 1 : 0;
}

// The rows not chosen in row order, and the same rows split into those
// with coefficient differences and those without.
struct RowLists {
  int32_t* all;
  int32_t* coef;
  int32_t* plain;
  int32_t n_all;
  int32_t n_coef;
  int32_t n_plain;
};

// Each row's scaled differences to row c and the part of its exponent that
// does not vary by draw (the fixed and normal or uniform locations).
RowLists form_differences(const MxlSet* set, int32_t c) {
  const MdlDrawLayout* l = set->layout;
  MxlState* w = set->w;
  const int32_t K = l->coef_count;
  const int32_t E = l->normal_ecs + l->uniform_ecs;
  const int32_t width = l->width;
  const int32_t m = set->rows;
  const double* xc = set->x[c];
  const double* scales = set->scales;
  int32_t* end_rows = w->rows + 2 * m;  // those without differences go down from the end
  RowLists rows{w->rows, w->rows + m, nullptr, 0, 0, 0};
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
        if (l->coef_kind[k] != COEF_LOGNORMAL) a += v * w->location[k];
      }
      dx[k] = v;
    }
    for (int32_t e = 0; e < E; ++e) {
      double v = xj[set->ec_offset + e] - xc[set->ec_offset + e];
      if (scales) v /= scales[K + e];
      dx[K + e] = v;
    }
    w->constant[j] = a;
    rows.all[rows.n_all++] = j;
    if (coefs) {
      rows.coef[rows.n_coef++] = j;
    } else {
      *(end_rows - ++rows.n_plain) = j;
    }
  }
  rows.plain = end_rows - rows.n_plain;
  return rows;
}

// Each row's e^g: its constant, then one term per random column and per
// error component in that order, the rows taking a column together (each
// row's sum keeps its order). The guarded exponential num_exp_lanes gives 0
// below its range and counts a lane at or above it or a NaN, raising no
// overflow: true then, and the set fails (none is passed over).
bool form_exponents(const MxlSet* set, const RowLists& rows) {
  const MdlDrawLayout* l = set->layout;
  MxlState* w = set->w;
  const int32_t R = l->draw_count;
  add_terms(l, w, rows.coef, rows.n_coef, true);
  add_terms(l, w, rows.plain, rows.n_plain, false);
  bool bad = false;
  for (int32_t i = 0; i < rows.n_all; ++i) {
    double* g = w->exps + int64_t{rows.all[i]} * R;
    bad |= num_exp_lanes(g, g, R) != 0;
  }
  return bad;
}

// The inner sums, their inverses and, with weigh, the row weights
// (inner_sums_n). True when a sum failed its check.
bool form_inner_sums(const MxlSet* set, bool weigh, double* total) {
  MxlState* w = set->w;
  const int32_t R = set->layout->draw_count;
  switch (set->rows) {
    case 1: return inner_sums_n<1>(w, 1, R, weigh, total);
    case 2: return inner_sums_n<2>(w, 2, R, weigh, total);
    case 3: return inner_sums_n<3>(w, 3, R, weigh, total);
    case 4: return inner_sums_n<4>(w, 4, R, weigh, total);
    case kHeldRows: return inner_sums_n<kHeldRows>(w, kHeldRows, R, weigh, total);
    default: return inner_sums_n<0>(w, set->rows, R, weigh, total);
  }
}

// A fixed column's gradient sum: the rows' weights times their differences
// in row order.
double fixed_sum(const MxlState* w, int32_t m, int32_t width, int32_t k) {
  double s = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    if (!w->chosen[j]) s += w->row_weights[j] * w->diffs[int64_t{j} * width + k];
  }
  return s;
}

// The gradient of ln P: each column's per-draw sum over the rows not
// chosen formed inside its sum over draws, up to kSumGroup sums in one
// pass.
void gradient_sums(const MxlSet* set, const RowLists& rows, double scale, double* q) {
  const MdlDrawLayout* l = set->layout;
  const MxlState* w = set->w;
  const int32_t R = l->draw_count;
  const int32_t K = l->coef_count;
  const int32_t E = l->normal_ecs + l->uniform_ecs;
  const int32_t width = l->width;
  const double* draws = w->draws;
  SumGroup t;
  t.count = 0;
  // Each sum's value goes to its parameter's position (sim_mxl_positions).
  for (int32_t k = 0; k < K; ++k) {
    const double* d = draws + k;
    const int32_t at = w->location_at[k];
    if (l->coef_kind[k] == COEF_LOGNORMAL) {
      const double* beta = w->lognormal + int64_t{k} * R;
      push_sum(w, rows.all, rows.n_all, width, R, scale, q, &t, SumTerm{k, at, beta, 1, &kOne, 0});
      push_sum(w, rows.all, rows.n_all, width, R, scale, q, &t, SumTerm{k, w->spread_at[k], beta, 1, d, width});
      continue;
    }
    q[at] = fixed_sum(w, set->rows, width, k) * scale;
    if (is_random(l->coef_kind[k])) {
      push_sum(w, rows.all, rows.n_all, width, R, scale, q, &t, SumTerm{k, w->spread_at[k], d, width, &kOne, 0});
    }
  }
  for (int32_t e = 0; e < E; ++e) {
    push_sum(w, rows.all, rows.n_all, width, R, scale, q, &t, SumTerm{K + e, w->sigma_at[e], draws + K + e, width, &kOne, 0});
  }
  if (t.count > 0) flush_sums(w, rows.all, rows.n_all, width, R, scale, q, &t);
}

// P = (1/R) sum_r 1 / S_r and, with q, d ln P = -(1/T) sum_r L_r^2 sum_j
// e^g_jr d g_jr, in five steps: the differences, the exponentials, the
// inner sums, the row weights, the gradient sums.
int32_t kernel_set_prob(const MxlSet* set, int32_t c, double* prob, double* q) {
  const RowLists rows = form_differences(set, c);
  if (form_exponents(set, rows)) return 1;
  const bool weigh = q != nullptr;
  double total = 0.0;
  if (form_inner_sums(set, weigh, &total)) return 1;
  if (total > kNumSqrtDblMax) {
    *prob = num_missing();
    return 0;
  }
  *prob = total / set->layout->draw_count;
  if (!weigh) return 0;
  const double scale = -1.0 / total;
  gradient_sums(set, rows, scale, q);
  return 0;
}
