// Wrappers of the four level-1 BLAS routines the module uses. Every ddot,
// daxpy and dasum call runs inside the floating-point bracket: exceptions
// masked and flags cleared for the call, at most one continuable exception
// raised afterwards from the flags, and the control word then set to the
// trapping state. The trapping state is a virtual word (num_fp_control_word):
// the hardware keeps every exception masked, so a NaN or an overflow never
// kills the process and the callers' guards see IEEE infinities and NaNs.
#pragma once
#include <cstdint>

// 1-based index of the first largest |x_i|, as the BLAS gives it: the
// wrappers return |x| there (0.0 for n < 1) and the 0-based index (0 for n < 1).
double num_idamax_abs(const double* x, int32_t n);
int32_t num_idamax(const double* x, int32_t n);

// 0.0 for n < 1.
double num_dasum(const double* x, int32_t incx, int32_t n);
double num_ddot(const double* x, const double* y, int32_t n);
double num_ddot_strided(const double* x, int32_t incx, const double* y, int32_t incy, int32_t n);

// y := y + a·x. Nothing for n < 1 or a = 0; n = 1 and n = 2 are computed
// here without the BLAS and without the bracket.
void num_daxpy(double* y, const double* x, int32_t n, double a);
void num_daxpy_strided(double* y, int32_t incy, const double* x, int32_t incx, int32_t n, double a);

// z := y + a·x. With z = y as num_daxpy; otherwise never the BLAS: its own
// loop, or a copy of y when a = 0 (a NaN a counts as nonzero).
void num_daxpy_into(double* z, const double* y, const double* x, int32_t n, double a);

// The bracket taken once around a stretch of the module's own loops (a whole
// likelihood pass) instead of around every call: begin masks every exception
// and clears the flags; end raises at most one exception from the flags the
// stretch left and records the trapping state, as one bracketed call does.
// Brackets nest: inside an open one, begin, end and the bracketed wrappers
// leave the control word alone and their flags go to the outermost bracket.
void num_fp_bracket_begin();
void num_fp_bracket_end();

// One bracket for the life of a scope, closed also when a host service ends
// the step from inside it (what the stretch saw is raised then too).
class NumFpBracket {
 public:
  NumFpBracket() { num_fp_bracket_begin(); }
  ~NumFpBracket() { num_fp_bracket_end(); }
  NumFpBracket(const NumFpBracket&) = delete;
  NumFpBracket& operator=(const NumFpBracket&) = delete;
};

// The control word the bracket leaves: (flags word AND 0xFFFFE07F) + 0x1900
// after the first bracketed call of this thread, 0x1F80 before it.
uint32_t num_fp_control_word();
