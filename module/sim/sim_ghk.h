// The GHK simulator: the probability that a d-dimensional normal vector with
// mean 0 and covariance L L' lies in the rectangle lower < X < upper,
// simulated over the lower Cholesky factor L with pseudo-random, Halton or
// supplied uniforms, and its derivative with respect to the model
// parameters with the uniforms held fixed. Everything it reads and writes
// lives in the model's GhkState (core/model_records.h), sized once by the
// model set-up; nothing is allocated here.
//
// Not here: where the limits and the factor come from (sim_mnp.h).
#pragma once
#include <cstdint>

struct GhkState;

// The quantile slope where p or 1 - p is below kNumSqrtDblMin.
inline constexpr double kGhkSlopeCap = 1e20;

// Fields read: use_stored_uniforms, want_gradient, keep_state, draw_kind,
// dimension, linear_count, var_count, n_corr, draw_count, halton_bases,
// lower, upper, upper_grad (row k: d upper_k / d the first linear_count
// parameters), cov_packed (L), chol_grad (dL per further parameter),
// stored_uniforms (draw_count x (d - 1), replication-major), state.
// Written: probability (always, 0 first), prob_grad when want_gradient,
// z, z_grad, work, and state when keep_state.
//
// d = 1 is the closed form Phi(b_0) (lower - infinity), whatever the draws.
// For d >= 2 a dimension whose interval has probability 0 ends its
// replication with a product of 0 and no derivative, after the replication
// has taken all of its uniforms. 0, or 1 (probability 0, or the closed
// form's value when only its derivative failed) when: d < 1, L_00 <= 0,
// lower_0 > upper_0, R < 1 with d >= 2, some L_kk <= kNumSqrtDblMin (k >= 1), a
// standardised limit that is not finite, a draw that cannot be made or whose
// probability lies outside (0, 1) on an interval of positive probability, or
// a reciprocal of a diagonal element that is not finite on the derivative
// path. The derivatives carry no terms for finite lower limits.
int32_t sim_ghk_prob(GhkState* ghk);

// d Phi^-1(p) / dp, computed in place from the rational approximation of
// the quantile and one correction step: kGhkSlopeCap when p or 1 - p is
// below kNumSqrtDblMin, the missing value when a step cannot be formed.
double sim_ghk_quantile_slope(double p);
