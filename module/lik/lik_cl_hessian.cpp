// The conditional-logit Hessian of one set: -sum_j P_j d_j d_j' with the
// centred rows d_j = x_j - xbar_s, xbar_s = sum_j e_j x_j / S from the
// unclamped probabilities and the weights P_j clamped. Centring first keeps
// the sum clear of the cancellation of the uncentred form
// X'diag(P)X - xbar xbar'. The set's deviations are added as one weighted
// rank-k update, which sums each element's products over the set before
// adding them to the matrix; the per-row form adds them one row at a time.
#include <cstdint>
#include <cstring>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "lik/lik_cl_sets.h"
#include "lik/lik_frame.h"
#include "num/num_kernels.h"

namespace {

// The mean vector from the unclamped probabilities e_j / s.
void set_mean(const LikPass* pass, double s) {
  double* mean = pass->work->mean;
  lik_cl_mean_add_set(pass, pass->work->exp_utilities);
  num_scale(mean, mean, pass->L, 1.0 / s);
}

}  // namespace

int32_t lik_cl_set_hessian(LikPass* pass, bool finite, double s) {
  if (!finite) return 1;
  LikWork* work = pass->work;
  const int32_t n = pass->L;
  set_mean(pass, s);
  const double* e = work->exp_utilities;
  double* block = work->row_block;
  double* weights = work->row_weights;
  for (int32_t j = 0; j < pass->n; ++j) {
    const double p = e[j] / s;
    if (p != p) return 1;
    lik_cl_deviation(pass, block + static_cast<int64_t>(j) * n, pass->x[j]);
    weights[j] = -lik_cl_clamp_prob(p);
  }
  double* hessian = pass->ctx->mstate->covariance;
  if (num_all_finite(block, static_cast<int64_t>(pass->n) * n)) {
    num_packed_add_rank_k(block, pass->n, n, weights, hessian);
  } else {
    // Where an infinity or a missing value stands, the rank-one updates'
    // skips decide what the matrix gets.
    for (int32_t j = 0; j < pass->n; ++j)
      num_packed_add_vvt_inner(block + static_cast<int64_t>(j) * n, n, weights[j], hessian);
  }
  std::memset(work->mean, 0, static_cast<size_t>(n) * sizeof(double));
  return 0;
}

int32_t lik_cl_set_hessian_rows(LikPass* pass, bool finite, double s) {
  if (!finite) return 1;
  LikWork* work = pass->work;
  const int32_t n = pass->L;
  set_mean(pass, s);
  const double* e = work->exp_utilities;
  double* d = work->deviation;
  double* hessian = pass->ctx->mstate->covariance;
  for (int32_t j = 0; j < pass->n; ++j) {
    const double p = e[j] / s;
    if (p != p) return 1;
    lik_cl_deviation(pass, d, pass->x[j]);
    num_packed_add_vvt_inner(d, n, -lik_cl_clamp_prob(p), hessian);
  }
  std::memset(work->mean, 0, static_cast<size_t>(n) * sizeof(double));
  return 0;
}
