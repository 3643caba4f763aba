// The GHK lanes over replications for every CPU (the body is
// sim_ghk_lanes_body.h): each lane function is the scalar routine lane by
// lane.
#include <cmath>

#include "core/model_records.h"
#include "num/num_normal.h"
#include "sim/sim_ghk.h"
#include "sim/sim_ghk_steps.h"

namespace {

void cdf_lanes(const double* x, double* out) {
  for (int32_t l = 0; l < kGhkLanes; ++l) out[l] = num_normal_cdf(x[l]);
}
void quantile_lanes(const double* p, double* out) {
  for (int32_t l = 0; l < kGhkLanes; ++l) out[l] = num_normal_quantile(p[l]);
}
void density_lanes(const double* x, double* out) {
  for (int32_t l = 0; l < kGhkLanes; ++l) out[l] = ghk_density(x[l]);
}
void slope_lanes(const double* p, double* out) {
  for (int32_t l = 0; l < kGhkLanes; ++l) out[l] = sim_ghk_quantile_slope(p[l]);
}

#include "sim/sim_ghk_lanes_body.h"

}  // namespace

int32_t sim_ghk_lanes_generic(const GhkRun& run, int32_t r, double* state, double* sum) {
  return lanes_block(run, r, state, sum);
}
