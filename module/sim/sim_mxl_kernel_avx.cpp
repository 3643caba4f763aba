// The mixed-logit kernel under the AVX target: the same body, lanes of
// four doubles. Only the body's own functions take the target; the headers
// before it are compiled as everywhere else.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/model_records.h"
#include "lik/lik_frame.h"
#include "num/num_expow.h"
#include "num/num_kernels.h"
#include "num/num_limits.h"
#include "sim/sim_mxl_state.h"

#pragma GCC push_options
#pragma GCC target("avx")
namespace {
#include "sim/sim_mxl_kernel_body.h"
}  // namespace

int32_t sim_mxl_kernel_set_draws_avx(const MxlSet* set, const double* block) { return kernel_set_draws(set, block); }

int32_t sim_mxl_kernel_set_prob_avx(const MxlSet* set, int32_t c, double* prob, double* q) {
  return kernel_set_prob(set, c, prob, q);
}
#pragma GCC pop_options
