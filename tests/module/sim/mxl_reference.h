// The mixed-logit kernel's plain form, the oracle of the fast one: one loop
// over the draws doing every step of a draw in turn, with the fast form's
// summation order (each sum over draws in four partials, draw r to partial
// r mod 4, joined (s0 + s1) + (s2 + s3); each sum over rows in row order),
// so the two agree bit for bit.
#pragma once
#include <cstdint>

#include "sim/sim_mxl_state.h"

// What sim_mxl_set_draws(set, block) then sim_mxl_set_prob(set, c, prob, q)
// give: 0 with *prob (and with q the gradient of ln P), or 1 on an
// overflowing or NaN exponent or inner sum. Reads the parameters and the row
// flags from set->w and none of its scratch.
int32_t mxl_reference_prob(const MxlSet* set, const double* block, int32_t c, double* prob, double* q);
