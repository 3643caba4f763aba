// One draw from a normal distribution truncated to an interval, by
// inversion: the uniform of the GHK simulator of the probit likelihood.
#pragma once
#include <cstdint>

// Where num_truncnorm_draw takes its uniform from.
inline constexpr int32_t kNumDrawUniform = 1;  // num_uniform on the seed in *state
inline constexpr int32_t kNumDrawHalton = 2;   // num_radical_inverse(*state, base)
// Any other kind takes the u passed in.

// Draws z from N(mu, sigma^2) truncated to [lower, upper]: with the uniform
// u, p = Phi(a) + (Phi(b) - Phi(a)) * u for the standardised bounds a and b,
// and z = mu + sigma * Phi^-1(p), kept inside [lower, upper]. A bound below
// -1.3407807929942596e154 counts as minus infinity, one above
// 1.3407807929942596e154 as plus infinity. Kind 1 stores the new seed back
// in *state; kind 2 leaves the index in *state unchanged.
// Returns 0, or 1 with nothing written for lower > upper, a standardised
// bound that is missing or infinite (sigma 0, a missing bound), a kind 1
// state that is not a whole number in 1..2147483646, a kind 2 coordinate
// that is missing, or another kind's u that is NaN or outside [0, 1].
int32_t num_truncnorm_draw(int32_t kind, double* state, uint32_t base, double u, double mu, double sigma,
                           double lower, double upper, double* p, double* u_out, double* z);
