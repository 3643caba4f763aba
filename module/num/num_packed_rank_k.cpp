// The weighted rank-k update of a packed symmetric matrix: a whole block of
// rows at once instead of one rank-one update per row, so each element of
// the triangle is loaded and stored once per block and its products are
// summed in a register. And the rank-one update's rows as lanes. The AVX and AVX-512F variants run four and eight
// columns of a row at a time in the generic variant's order of operations,
// so all give the same bits; none fuses a multiply and an add. Small
// matrices are updated over the triangle as one array.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "num/num_blas_inner.h"
#include "num/num_kernels.h"
#include "num/num_lanes.h"

namespace {

void rank_k_generic(const double* rows, int32_t k, int32_t n, const double* w, double* packed) {
  double* row = packed;
  for (int32_t a = 0; a < n; row += a + 1, ++a) {
    for (int32_t b = 0; b <= a; ++b) {
      double acc = 0.0;
      for (int32_t j = 0; j < k; ++j) {
        const double* r = rows + static_cast<int64_t>(j) * n;
        acc += (w[j] * r[a]) * r[b];
      }
      row[b] += acc;
    }
  }
}

__attribute__((target("avx"))) void rank_k_avx(const double* rows, int32_t k, int32_t n, const double* w,
                                               double* packed) {
  const __m256d lane = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
  double* row = packed;
  for (int32_t a = 0; a < n; row += a + 1, ++a) {
    const int32_t len = a + 1;
    int32_t b = 0;
    for (; b + 4 <= len; b += 4) {
      __m256d acc = _mm256_setzero_pd();
      for (int32_t j = 0; j < k; ++j) {
        const double* r = rows + static_cast<int64_t>(j) * n;
        acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_set1_pd(w[j] * r[a]), _mm256_loadu_pd(r + b)));
      }
      _mm256_storeu_pd(row + b, _mm256_add_pd(_mm256_loadu_pd(row + b), acc));
    }
    if (b == len) continue;
    // The row's last one to three columns, masked: the lanes past the row
    // are neither read nor written.
    const __m256i mask = _mm256_castpd_si256(
        _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(len - b)), _CMP_LT_OQ));
    __m256d acc = _mm256_setzero_pd();
    for (int32_t j = 0; j < k; ++j) {
      const double* r = rows + static_cast<int64_t>(j) * n;
      acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_set1_pd(w[j] * r[a]), _mm256_maskload_pd(r + b, mask)));
    }
    _mm256_maskstore_pd(row + b, mask, _mm256_add_pd(_mm256_maskload_pd(row + b, mask), acc));
  }
}

// Eight columns of a row at a time, the row's last one to eight by a mask.
__attribute__((target("avx512f"))) void rank_k_avx512(const double* rows, int32_t k, int32_t n, const double* w,
                                                      double* packed) {
  double* row = packed;
  for (int32_t a = 0; a < n; row += a + 1, ++a) {
    const int32_t len = a + 1;
    for (int32_t b = 0; b < len; b += 8) {
      const __mmask8 lanes = len - b >= 8 ? 0xFF : static_cast<__mmask8>((1u << (len - b)) - 1);
      __m512d acc = _mm512_setzero_pd();
      for (int32_t j = 0; j < k; ++j) {
        const double* r = rows + static_cast<int64_t>(j) * n;
        acc = _mm512_add_pd(acc, _mm512_mul_pd(_mm512_set1_pd(w[j] * r[a]), _mm512_maskz_loadu_pd(lanes, r + b)));
      }
      _mm512_mask_storeu_pd(row + b, lanes, _mm512_add_pd(_mm512_maskz_loadu_pd(lanes, row + b), acc));
    }
  }
}

// y_i = a·x_i + y_i for i < n, the inline axpy's arithmetic lane by lane.
__attribute__((target("avx"))) inline void axpy_avx(double* y, const double* x, int32_t n, double a) {
  const __m256d lane = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
  const __m256d av = _mm256_set1_pd(a);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_pd(y + i, _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(x + i), av), _mm256_loadu_pd(y + i)));
  if (i == n) return;
  const __m256i mask =
      _mm256_castpd_si256(_mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(n - i)), _CMP_LT_OQ));
  const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_maskload_pd(x + i, mask), av), _mm256_maskload_pd(y + i, mask));
  _mm256_maskstore_pd(y + i, mask, v);
}

__attribute__((target("avx512f"))) inline void axpy_avx512(double* y, const double* x, int32_t n, double a) {
  const __m512d av = _mm512_set1_pd(a);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm512_storeu_pd(y + i, _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(x + i), av), _mm512_loadu_pd(y + i)));
  if (i == n) return;
  const __mmask8 lanes = static_cast<__mmask8>((1u << (n - i)) - 1);
  const __m512d v =
      _mm512_add_pd(_mm512_mul_pd(_mm512_maskz_loadu_pd(lanes, x + i), av), _mm512_maskz_loadu_pd(lanes, y + i));
  _mm512_mask_storeu_pd(y + i, lanes, v);
}

// The rows of the rank-one update, each row's axpy inlined under the
// target: one call per update, not one per row.
__attribute__((target("avx"))) void vvt_rows_avx(const double* v, int32_t n, double s, double* packed) {
  double* row = packed;
  for (int32_t i = 0; i < n; row += i + 1, ++i) {
    if (!(v[i] != 0.0 || std::isnan(v[i]))) continue;
    const double a = s * v[i];
    // The axpy's own shortcuts: nothing for a = 0, and rows past the
    // inline length to the BLAS.
    if (a == 0.0) continue;
    if (i + 1 > kNumInlineMax) num_daxpy_inner(row, v, i + 1, a);
    else axpy_avx(row, v, i + 1, a);
  }
}

__attribute__((target("avx512f"))) void vvt_rows_avx512(const double* v, int32_t n, double s, double* packed) {
  double* row = packed;
  for (int32_t i = 0; i < n; row += i + 1, ++i) {
    if (!(v[i] != 0.0 || std::isnan(v[i]))) continue;
    const double a = s * v[i];
    // The axpy's own shortcuts: nothing for a = 0, and rows past the
    // inline length to the BLAS.
    if (a == 0.0) continue;
    if (i + 1 > kNumInlineMax) num_daxpy_inner(row, v, i + 1, a);
    else axpy_avx512(row, v, i + 1, a);
  }
}

// Order up to which the rank-one update runs over the triangle as one flat
// array: v fits in two registers, and every place's row and column element
// is picked from them.
constexpr int32_t kFlatOrder = 16;
constexpr int32_t kFlatPlaces = kFlatOrder * (kFlatOrder + 1) / 2;

// Row and column of every place of the packed triangle, padded to whole
// vectors; the pads name element 0.
struct PackedPlaces {
  int64_t row[kFlatPlaces + 8];
  int64_t col[kFlatPlaces + 8];
};
constexpr PackedPlaces kPackedPlaces = [] {
  PackedPlaces t{};
  int32_t f = 0;
  for (int32_t i = 0; i < kFlatOrder; ++i)
    for (int32_t j = 0; j <= i; ++j, ++f) {
      t.row[f] = i;
      t.col[f] = j;
    }
  return t;
}();

// The rank-one update with the triangle as one array, eight places at a
// time: the rows' short, masked stores made each update wait on the last
// one's. Each place is the rows' own product (s·v_i)·v_j and sum, and a row
// the rows' path skips (a = s·v_i equal to 0) leaves its places untouched,
// so the bits are the rows'. Needs s finite, so that s·v_i is 0 exactly
// where the rows' path skips without forming it, v finite, so that the
// exception flags are the rows' while s·v_i does not overflow (their masked
// lanes multiply an infinite s·v_i by 0), and n <= kFlatOrder.
// False, with nothing touched, when v is not finite.
__attribute__((target("avx512f"))) bool vvt_flat_avx512(const double* v, int32_t n, double s, double* packed) {
  const __mmask8 low = n >= 8 ? 0xFF : static_cast<__mmask8>((1u << n) - 1);
  const __mmask8 high = n > 8 ? static_cast<__mmask8>((1u << (n - 8)) - 1) : 0;
  const __m512d v0 = _mm512_maskz_loadu_pd(low, v);
  const __m512d v1 = _mm512_maskz_loadu_pd(high, v + 8);
  const __m512d inf = _mm512_set1_pd(HUGE_VAL);
  // The lanes past v hold 0, which is finite.
  if ((_mm512_cmp_pd_mask(_mm512_abs_pd(v0), inf, _CMP_LT_OQ) & _mm512_cmp_pd_mask(_mm512_abs_pd(v1), inf, _CMP_LT_OQ)) !=
      0xFF)
    return false;
  const __m512d sv = _mm512_set1_pd(s);
  const __m512d zero = _mm512_setzero_pd();
  const int32_t total = n * (n + 1) / 2;
  for (int32_t f = 0; f < total; f += 8) {
    const __m512d vi = _mm512_permutex2var_pd(v0, _mm512_loadu_si512(kPackedPlaces.row + f), v1);
    const __m512d vj = _mm512_permutex2var_pd(v0, _mm512_loadu_si512(kPackedPlaces.col + f), v1);
    const __m512d a = _mm512_mul_pd(sv, vi);
    if (total - f >= 8) {
      const __mmask8 active = _mm512_cmp_pd_mask(a, zero, _CMP_NEQ_UQ);
      const __m512d y = _mm512_loadu_pd(packed + f);
      _mm512_storeu_pd(packed + f, _mm512_mask_add_pd(y, active, _mm512_maskz_mul_pd(active, vj, a), y));
    } else {
      const __mmask8 in = static_cast<__mmask8>((1u << (total - f)) - 1);
      const __mmask8 active = _mm512_mask_cmp_pd_mask(in, a, zero, _CMP_NEQ_UQ);
      const __m512d y = _mm512_maskz_loadu_pd(in, packed + f);
      _mm512_mask_storeu_pd(packed + f, in, _mm512_mask_add_pd(y, active, _mm512_maskz_mul_pd(active, vj, a), y));
    }
  }
  return true;
}

// The weighted rank-k update over the triangle as one array, for
// n <= kFlatOrder: per place the sum over the block's rows of
// (w_j·r_j[a])·r_j[b] in row order, then added to the place, as the rows'
// variants form it, so the bits are theirs; the rows go through two
// registers each instead of a masked store per row of the triangle.
__attribute__((target("avx512f"))) void rank_k_flat_avx512(const double* rows, int32_t k, int32_t n, const double* w,
                                                           double* packed) {
  const __mmask8 low = n >= 8 ? 0xFF : static_cast<__mmask8>((1u << n) - 1);
  const __mmask8 high = n > 8 ? static_cast<__mmask8>((1u << (n - 8)) - 1) : 0;
  const int32_t total = n * (n + 1) / 2;
  for (int32_t f = 0; f < total; f += 8) {
    const __m512i ri = _mm512_loadu_si512(kPackedPlaces.row + f);
    const __m512i ci = _mm512_loadu_si512(kPackedPlaces.col + f);
    __m512d acc = _mm512_setzero_pd();
    for (int32_t j = 0; j < k; ++j) {
      const double* r = rows + static_cast<int64_t>(j) * n;
      const __m512d r0 = _mm512_maskz_loadu_pd(low, r);
      const __m512d r1 = _mm512_maskz_loadu_pd(high, r + 8);
      const __m512d a = _mm512_mul_pd(_mm512_set1_pd(w[j]), _mm512_permutex2var_pd(r0, ri, r1));
      acc = _mm512_add_pd(acc, _mm512_mul_pd(a, _mm512_permutex2var_pd(r0, ci, r1)));
    }
    if (total - f >= 8) {
      _mm512_storeu_pd(packed + f, _mm512_add_pd(_mm512_loadu_pd(packed + f), acc));
    } else {
      const __mmask8 in = static_cast<__mmask8>((1u << (total - f)) - 1);
      _mm512_mask_storeu_pd(packed + f, in, _mm512_add_pd(_mm512_maskz_loadu_pd(in, packed + f), acc));
    }
  }
}

}  // namespace

bool num_packed_add_vvt_finite(const double* v, int32_t n, double s, double* packed) {
  return num_lanes.packed == kLanesAvx512 && n <= kFlatOrder && std::isfinite(s) && vvt_flat_avx512(v, n, s, packed);
}

void num_packed_add_vvt_lanes(const double* v, int32_t n, double s, double* packed) {
  if (num_lanes.packed == kLanesAvx512) {
    if (!num_packed_add_vvt_finite(v, n, s, packed)) vvt_rows_avx512(v, n, s, packed);
  } else {
    vvt_rows_avx(v, n, s, packed);
  }
}

void num_packed_add_rank_k(const double* rows, int32_t k, int32_t n, const double* w, double* packed) {
  if (k <= 0 || n <= 0) return;
  if (num_lanes.packed == kLanesAvx512 && n <= kFlatOrder) rank_k_flat_avx512(rows, k, n, w, packed);
  else if (num_lanes.packed == kLanesAvx512) rank_k_avx512(rows, k, n, w, packed);
  else if (num_lanes.packed == kLanesAvx) rank_k_avx(rows, k, n, w, packed);
  else rank_k_generic(rows, k, n, w, packed);
}
