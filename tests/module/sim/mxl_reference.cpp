// The plain form of the mixed-logit kernel (see mxl_reference.h).
#include "mxl_reference.h"

#include <limits>
#include <vector>

#include "core/model_records.h"
#include "num/num_expow.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"

namespace {

constexpr int32_t kParts = 4;

struct Partials {
  double s[kParts] = {0.0, 0.0, 0.0, 0.0};
  void add(int32_t r, double v) { s[r % kParts] += v; }
  double joined() const { return (s[0] + s[1]) + (s[2] + s[3]); }
};

bool random_kind(int32_t kind) { return kind == COEF_NORMAL || kind == COEF_UNIFORM || kind == COEF_LOGNORMAL; }

// The guarded exponential: false at or above its range and for a NaN.
bool guarded_exp(double* x) { return num_exp_lanes(x, x, 1) == 0; }

}  // namespace

int32_t mxl_reference_prob(const MxlSet* set, const double* block, int32_t c, double* prob, double* q) {
  const MdlDrawLayout* l = set->layout;
  const MxlState* w = set->w;
  const int32_t R = l->draw_count;
  const int32_t K = l->coef_count;
  const int32_t E = l->normal_ecs + l->uniform_ecs;
  const int32_t width = l->width;
  const int32_t m = set->rows;
  const int32_t* kind = l->coef_kind;
  const double* xc = set->x[c];

  // Each row's scaled differences to row c and the part of its exponent
  // that does not vary by draw.
  std::vector<double> dx(static_cast<size_t>(m) * width, 0.0), constant(m, 0.0);
  for (int32_t j = 0; j < m; ++j) {
    if (w->chosen[j]) continue;
    for (int32_t d = 0; d < width; ++d) {
      const bool ec = d >= K;
      if (!ec && !w->coefdiff[j]) continue;
      const int32_t at = ec ? set->ec_offset + d - K : d;
      double v = set->x[j][at] - xc[at];
      if (set->scales) v /= set->scales[d];
      dx[j * width + d] = v;
      if (!ec && kind[d] != COEF_LOGNORMAL) constant[j] += v * w->location[d];
    }
  }

  Partials total;
  std::vector<Partials> row_weight(m), first(width), second(width);
  std::vector<double> beta(K), e(m);
  for (int32_t r = 0; r < R; ++r) {
    const double* draw = block + int64_t{r} * width;
    for (int32_t k = 0; k < K; ++k) {
      if (kind[k] != COEF_LOGNORMAL) continue;
      beta[k] = w->location[k] + w->spread[k] * draw[k];
      if (!guarded_exp(&beta[k])) return 1;
    }
    // The rows' exponents: constant, random columns, error components.
    for (int32_t j = 0; j < m; ++j) {
      if (w->chosen[j]) continue;
      double g = constant[j];
      for (int32_t k = 0; w->coefdiff[j] && k < K; ++k) {
        if (kind[k] == COEF_LOGNORMAL) {
          g += (dx[j * width + k] * 1.0) * beta[k];
        } else if (random_kind(kind[k])) {
          g += (dx[j * width + k] * w->spread[k]) * draw[k];
        }
      }
      for (int32_t ec = 0; ec < E; ++ec) g += (dx[j * width + K + ec] * w->sigma[ec]) * draw[K + ec];
      if (!guarded_exp(&g)) return 1;
      e[j] = g;
    }
    // The inner sum, a chosen row counting 1, checked before each row added.
    double S = 0.0;
    for (int32_t j = 0; j < m; ++j) {
      if (w->chosen[j]) {
        S += 1.0;
        continue;
      }
      if (!(S < kNumSqrtDblMax)) return 1;
      S += e[j];
    }
    const double inv = S != 0.0 ? 1.0 / S : 0.0;
    total.add(r, inv);
    const double weight = S != 0.0 ? inv * inv : std::numeric_limits<double>::infinity();
    for (int32_t j = 0; j < m; ++j) {
      if (w->chosen[j]) continue;
      e[j] *= weight;
      row_weight[j].add(r, e[j]);
    }
    // Per column varying by draw: the rows' weighted differences, then
    // times the draw (a lognormal column: times its coefficient, then that
    // times the draw as well).
    for (int32_t d = 0; d < width; ++d) {
      if (d < K && !random_kind(kind[d])) continue;
      double a = 0.0;
      bool none = true;
      for (int32_t j = 0; j < m; ++j) {
        if (w->chosen[j]) continue;
        const double t = e[j] * dx[j * width + d];
        a = none ? t : a + t;
        none = false;
      }
      if (d < K && kind[d] == COEF_LOGNORMAL) {
        const double t = a * beta[d];
        first[d].add(r, t);
        second[d].add(r, t * draw[d]);
      } else {
        first[d].add(r, a * draw[d]);
      }
    }
  }

  const double T = total.joined();
  if (T > kNumSqrtDblMax) {
    *prob = num_missing();
    return 0;
  }
  *prob = T / R;
  if (q == nullptr) return 0;
  const double scale = -1.0 / T;
  int32_t i = 0;
  for (int32_t k = 0; k < K; ++k) {
    if (kind[k] == COEF_LOGNORMAL) {
      q[i++] = first[k].joined() * scale;
      q[i++] = second[k].joined() * scale;
      continue;
    }
    double s = 0.0;
    for (int32_t j = 0; j < m; ++j) {
      if (!w->chosen[j]) s += row_weight[j].joined() * dx[j * width + k];
    }
    q[i++] = s * scale;
    if (random_kind(kind[k])) q[i++] = first[k].joined() * scale;
  }
  for (int32_t ec = 0; ec < E; ++ec) q[i++] = first[K + ec].joined() * scale;
  return 0;
}
