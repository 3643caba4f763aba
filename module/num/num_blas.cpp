// BLAS level-1 wrappers and the floating-point bracket (see num_blas.h).
#include "num/num_blas.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "abi/plat_fp.h"
#include "num/num_blas_inner.h"

extern "C" {
int32_t idamax_(const int32_t* n, const double* x, const int32_t* incx);
}

namespace {

constexpr uint32_t kCsrAllMasked = 0x1F80;
constexpr uint32_t kFlagInvalid = 0x0001;
constexpr uint32_t kFlagDivideByZero = 0x0004;
constexpr uint32_t kFlagOverflow = 0x0008;

thread_local uint32_t fp_control_word = kCsrAllMasked;
// Brackets open on this thread: only the outermost one touches the control
// word, so a bracketed call inside a pass adds its flags to the pass's.
thread_local int32_t fp_depth = 0;

// Raises at most one exception from the flags the bracket left (overflow
// before divide-by-zero before invalid), then records the trapping state in
// the virtual word.
void fp_bracket_close() {
  const uint32_t csr = _mm_getcsr();
  if (csr & kFlagOverflow) {
    plat_fp_raise(kPlatFpOverflow);
  } else if (csr & kFlagDivideByZero) {
    plat_fp_raise(kPlatFpDivideByZero);
  } else if (csr & kFlagInvalid) {
    plat_fp_raise(kPlatFpInvalid);
  }
  fp_control_word = (csr & 0xFFFFE07Fu) + 0x1900u;
}

// Runs call with every exception masked and the flags cleared.
template <typename Call>
auto fp_bracket(Call call) {
  if (fp_depth > 0) return call();
  _mm_setcsr(kCsrAllMasked);
  auto result = call();
  fp_bracket_close();
  return result;
}

// The shortcut of the axpy wrappers for n <= 2, in the BLAS's own order (a
// negative stride starts from the far end); false when the BLAS is needed.
bool daxpy_small(double* y, int32_t incy, const double* x, int32_t incx, int32_t n, double a) {
  if (n < 1 || a == 0.0) return true;
  if (n > 2) return false;
  int64_t ix = incx < 0 ? -static_cast<int64_t>(n - 1) * incx : 0;
  int64_t iy = incy < 0 ? -static_cast<int64_t>(n - 1) * incy : 0;
  for (int32_t k = 0; k < n; ++k, ix += incx, iy += incy) y[iy] = x[ix] * a + y[iy];
  return true;
}

}  // namespace

uint32_t num_fp_control_word() { return fp_control_word; }

void num_fp_bracket_begin() {
  if (fp_depth++ == 0) _mm_setcsr(kCsrAllMasked);
}

void num_fp_bracket_end() {
  if (fp_depth > 0 && --fp_depth == 0) fp_bracket_close();
}

double num_idamax_abs(const double* x, int32_t n) {
  if (n < 1) return 0.0;
  const int32_t one = 1;
  const int32_t k = idamax_(&n, x, &one);
  return std::fabs(x[k - 1]);
}

int32_t num_idamax(const double* x, int32_t n) {
  if (n < 1) return 0;
  const int32_t one = 1;
  return idamax_(&n, x, &one) - 1;
}

double num_dasum(const double* x, int32_t incx, int32_t n) {
  if (n < 1) return 0.0;
  return fp_bracket([&] { return num_dasum_inner(x, incx, n); });
}

double num_ddot(const double* x, const double* y, int32_t n) {
  return num_ddot_strided(x, 1, y, 1, n);
}

double num_ddot_strided(const double* x, int32_t incx, const double* y, int32_t incy, int32_t n) {
  if (n < 1) return 0.0;
  return fp_bracket([&] { return num_ddot_strided_inner(x, incx, y, incy, n); });
}

void num_daxpy(double* y, const double* x, int32_t n, double a) {
  num_daxpy_strided(y, 1, x, 1, n, a);
}

void num_daxpy_strided(double* y, int32_t incy, const double* x, int32_t incx, int32_t n, double a) {
  if (daxpy_small(y, incy, x, incx, n, a)) return;
  fp_bracket([&] {
    num_daxpy_strided_inner(y, incy, x, incx, n, a);
    return 0;
  });
}

void num_daxpy_into(double* z, const double* y, const double* x, int32_t n, double a) {
  if (z == y) {
    num_daxpy(z, x, n, a);
    return;
  }
  if (n < 1) return;
  if (a != 0.0 || std::isnan(a)) {
    for (int32_t i = 0; i < n; ++i) z[i] = a * x[i] + y[i];
  } else if (n < 13) {
    for (int32_t i = 0; i < n; ++i) z[i] = y[i];
  } else {
    std::memcpy(z, y, static_cast<size_t>(n) * sizeof(double));
  }
}
