// What one evaluation of a likelihood forms. Every model type has one
// evaluation routine that walks the choice sets once and fills, as its mask
// asks, the log-likelihood, the gradient with the per-set outer products,
// and the Hessian, so that a callback that needs several of them reads the
// data once. The routines named after what they return (lik_cl_loglik,
// lik_cl_gradient, ...) are thin calls of it.
#pragma once
#include <cstdint>

struct ProcContext;

// The log-likelihood into ModelOptions.objective (the host missing value
// when it cannot be formed), with the prediction records in the prediction
// pass and the null-model term when fit statistics are asked for.
inline constexpr uint32_t kLikValue = 1u;
// The gradient into ModelState.gradient (n doubles); with
// ModelOptions.accumulate_outer set, also the sum of the per-set outer
// products into ModelState.outer_products (packed, n(n + 1)/2).
inline constexpr uint32_t kLikGradient = 2u;
// The analytic Hessian into ModelState.covariance (packed, n(n + 1)/2).
inline constexpr uint32_t kLikHessian = 4u;

// One evaluation at ModelState.params: 0, or 1 when the pass fails or a
// log-likelihood asked for is not finite.
using LikEvaluate = int32_t (*)(ProcContext* ctx, uint32_t mask);
