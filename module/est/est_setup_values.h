// The value rules of the optimiser set-up that depend on nothing but their
// arguments: the option defaults and the conversion of a model's bound rows
// into the vectors the bridge takes.
#pragma once
#include <cstdint>

struct NloOptions;

// Smallest positive bound the set-up writes (2^-26.5): scales, standard
// deviations and error components stay away from zero.
inline constexpr double kEstPositiveBound = 1.0536712127723509e-8;
// Correlation bound of a probit model, on both sides.
inline constexpr double kEstCorrelationBound = 0.9999999894632878;

// A double option counts as not given when its exponent bits are all ones:
// the host's missing value is a NaN and an infinity counts the same.
bool est_option_unset(double v);

// Writes each default only where the block holds no value (option_7c: 0),
// so an NLOPTIONS value stays. `converge` is the model's CONVERGE=.
void est_option_defaults(NloOptions* o, double converge);

// Lower and upper vectors start at -DBL_MAX and +DBL_MAX and take every
// non-missing row entry (the upper row only when `with_upper`); a parameter
// whose bounds meet, cross or lie within (|lower| + 1)*1e-8 of each other is
// fixed at its upper bound.
void est_bounds_convert(const double* lower_row, const double* upper_row, bool with_upper, int32_t n,
                        double* lower, double* upper);

struct NloOutput;

// Quiet output: no table names, print level 1, the bridge prints nothing.
void est_output_quiet(NloOutput* out);
// The thirteen tables of iteration printing, print level 2 set just before
// "LinConDel"; each name set clears quiet.
void est_output_iteration_tables(NloOutput* out);

// Rule R of the restart and random points: x below lo moves to the middle
// of the bounds when hi is finite, else to lo + step; above hi likewise to
// the middle or hi - step (step >= 0); inside, x stays.
double est_into_bounds(double x, double lo, double hi, double step);
