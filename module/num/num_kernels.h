// Vector and packed-matrix kernels of the likelihood, data-pass and
// covariance loops. None allocates or calls the host. Packed symmetric
// storage: element (i, j) at min(i, j) + max(i, j)·(max(i, j) + 1)/2, so row
// i starts at i(i + 1)/2 and holds columns 0..i; the rest of a full row lies
// down column i.
#pragma once
#include <bit>
#include <cstdint>

// The host's ordinary missing value, the failure result of the kernels.
inline constexpr uint64_t kNumMissingBits = 0xFFFFD10000000000ULL;
inline double num_missing() { return std::bit_cast<double>(kNumMissingBits); }

// a_i = value for i < n.
void num_fill(double value, double* a, int32_t n);
// Σ x_i·y_i in the module's own loop (no BLAS, no bracket).
double num_dot(const double* x, const double* y, int64_t n);
// y_i += a·x_i in the module's own loop (no BLAS, no bracket); a = 0 changes
// nothing.
void num_axpy(double* y, const double* x, int64_t n, double a);
// Σ x[i·incx]·y_i.
double num_dot_strided(const double* x, int64_t incx, const double* y, int64_t n);
// Σ x_i·y_i·z_i.
double num_dot3(const double* x, const double* y, const double* z, int32_t n);
// Σ (x_i / w_i)·y_i.
double num_dot_div(int32_t n, const double* x, const double* y, const double* w);
// mode 1: z_i = b_i·s + a_i / w_i; any other mode: z_i = (b_i·s) / w_i + a_i.
void num_axpy_div(int32_t mode, double* z, const double* a, const double* b, const double* w, int32_t n, double s);
// y_i = s·x_i; y may be x.
void num_scale(double* y, const double* x, int32_t n, double s);
// Plane rotation of x[i·incx] and y[i·incy]: x ← c·x + s·y, y ← c·y − s·x.
void num_rot(double* x, int32_t incx, double* y, int32_t incy, int32_t n, double c, double s);
// Smallest and largest element; the missing value for n < 1. The first NaN
// of the vector is the result when it holds one.
double num_vec_min(const double* x, int32_t n);
double num_vec_max(const double* x, int32_t n);
// 1 when some x_i is a NaN (every missing value is one).
int32_t num_any_nan(const double* x, int64_t n);
// No infinity and no NaN among x_0..x_(n-1); true for n <= 0.
bool num_all_finite(const double* x, int64_t n);
// a / b, or 0 where the quotient would underflow and the missing value where
// it would overflow or is undefined (also for a NaN operand).
double num_safe_div(double a, double b);
// x·2^n by exponent arithmetic: overflow gives ±infinity, a result below the
// subnormal-free range +0; zeros and non-finite x are returned unchanged.
double num_ldexp(double x, int32_t n);
// A ← A + s·v·vᵀ on the packed matrix; 0 (A unchanged) when v or s holds a
// missing value or s = 0, else 1. The update is one floating-point bracket
// (one raise at most for the whole matrix); the inner form takes none, for
// loops that run inside a bracket of their own.
int32_t num_packed_add_vvt(const double* v, int32_t n, double s, double* packed);
int32_t num_packed_add_vvt_inner(const double* v, int32_t n, double s, double* packed);
// Its rows as AVX or AVX-512F lanes (host CPU word), after the tests: each
// element gains (s·v_i)·v_j as the inline axpy adds it, so the bits are the
// same; rows past kNumInlineMax go to the BLAS as before.
void num_packed_add_vvt_lanes(const double* v, int32_t n, double s, double* packed);
// The same update by the flat AVX-512 path alone, when the lane table has
// it, n is small enough and s and v are finite: true. False, with nothing
// touched, otherwise. A finite v holds no missing value.
bool num_packed_add_vvt_finite(const double* v, int32_t n, double s, double* packed);
// A ← A + Σ_j w_j·r_j·r_jᵀ over the k rows r_j of n doubles at rows + j·n,
// as one update: element (a, b) gains the sum over j, in order, of
// (w_j·r_ja)·r_jb, added to it once. No test of the values and no bracket;
// the AVX and AVX-512F variants (host CPU word) give the same bits, and for
// finite values whose products do not overflow the same exception flags.
// Nothing for k or n < 1.
void num_packed_add_rank_k(const double* rows, int32_t k, int32_t n, const double* w, double* packed);
// y ← y + Σ_j w_j·x_j over the k rows x_j = rows[j] of n doubles, as k
// unbracketed axpys in row order give it (a weight of 0 skips its row), on
// every path to the bit. Nothing for k or n < 1.
void num_add_weighted_rows(double* y, const double* const* rows, const double* w, int32_t k, int32_t n);
// (A·x)_i over the full symmetric row i: row points at A(i, 0). The AVX
// variant is used when the host's CPU word has the AVX bit.
double num_packed_row_dot(const double* row, int64_t i, const double* x, int64_t n);
double num_packed_row_dot_generic(const double* row, int64_t i, const double* x, int64_t n);
double num_packed_row_dot_avx(const double* row, int64_t i, const double* x, int64_t n);
// Σ_j P(a, j)·Q(b, j) over full symmetric rows a of P and b of Q.
double num_packed_rows_dot(const double* row_a, int32_t a, const double* row_b, int32_t b, int32_t n);
// C (r × c) = A (r × m)·B (m × c), dense row by row; returns r, or 0 with
// nothing written for r <= 0. The AVX and AVX-512F variants are used when
// the host's CPU word has their bits.
int32_t num_matmul(double* c_out, const double* a, const double* b, int32_t r, int32_t m, int32_t c);
// C = diag(s)·(A·B): row i of the product times s_i, with the bits of
// num_matmul followed by that multiplication, without reading C back.
int32_t num_matmul_row_scaled(double* c_out, const double* a, const double* b, int32_t r, int32_t m, int32_t c,
                              const double* s);
// Their variants for the host's CPU word (num_matmul_lanes.cpp), with the
// bits of the generic loop: element (i, k) is the sum over j in order of
// a(i, j)·b(j, k), from 0, then times s_i where s is given.
void num_matmul_avx(double* c_out, const double* a, const double* b, int32_t r, int32_t m, int32_t c,
                    const double* s);
void num_matmul_avx512(double* c_out, const double* a, const double* b, int32_t r, int32_t m, int32_t c,
                       const double* s);
// k = 1: out[0] (+)= xᵀAx. k > 1: X holds k vectors of n doubles; out, the
// packed k × k matrix of X_iᵀ A X_j, is set (or added to when accumulate is
// nonzero); work holds n doubles.
void num_packed_quadform(const double* packed, int32_t n, const double* x, int32_t k, double* out, double* work,
                         int32_t accumulate);
