// Singular value decomposition A = U·diag(w)·Vᵀ of a dense row-major matrix
// by Householder bidiagonalisation and implicit-shift QR, followed by a
// cleaning, signing and sorting step so that equal inputs always give the
// same vectors. The generalised inverse is its caller.
#pragma once
#include <cstdint>

// A: m × n row-major, overwritten by U (column k the k-th left vector);
// V: n × n row-major (column k the k-th right vector); w: n singular values,
// non-increasing; work: n doubles. 0 on success; 1 when superdiagonal
// residue is left; −(k + 1) when value k did not converge or met a rotation
// of length 0. On a nonzero result the areas hold intermediate values.
int32_t num_svd(int32_t m, int32_t n, double* a, double* v, double* w, double* work);

// The three steps of num_svd, in the order it runs them.
// Bidiagonal form in w (diagonal) and rv1 (superdiagonal), with both
// transformations accumulated; returns the norm estimate.
double num_svd_bidiag(int32_t m, int32_t n, double* a, double* v, double* w, double* rv1);
// Diagonalises the bidiagonal form; the result codes of num_svd.
int32_t num_svd_qr(int32_t m, int32_t n, double* a, double* v, double* w, double* rv1, double anorm);
// Zeroes tiny vector elements, gives every pair of vectors a fixed sign and
// sorts the values (stable) with their vectors.
void num_svd_normalise(int32_t m, int32_t n, double* a, double* v, double* w);
