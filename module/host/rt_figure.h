// A figure for a message: the host prints a double in its shortest form, so
// a value passed as it is reads with 17 digits; rounded here it reads with
// the few that matter to the user.
#pragma once

#include <cstdint>

// v rounded to digits significant digits; 0, infinities and NaN as they are.
double rt_figure(double v, int32_t digits);
