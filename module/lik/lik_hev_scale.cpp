// The scale rule of the heteroscedastic extreme value model and its work
// arrays: which parameter holds the scale of each alternative, the inverse
// scale of the chosen alternative with its clamp, and the node logarithm.
#include <cmath>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host/rt_array.h"
#include "host/step_codes.h"
#include "lik/lik_frame.h"
#include "lik/lik_hev_set.h"
#include "msg_names.h"
#include "num/num_limits.h"

namespace {

// Below this a listed model's chosen scale no longer gives a_i = 1/s_i.
constexpr double kClampScale = 1e-7;
// The reciprocal of kClampScale, so the clamp line meets 1/s where it takes over: at s = 1e-7 both
// give 1e7.
constexpr double kClampInverse = 1e7;
// The clamp's a_i = 1e7 ((s - 1e-7) 1e7 + 1) rises by this per unit of s.
constexpr double kClampSlope = 1e14;
// Node slots of the adaptive gradient's memo: the probability integral of a
// set rarely visits a thousand nodes.
constexpr int32_t kMemoSlots = 4096;

}  // namespace

// Returns the run's work record, kept in ModelState. The per-alternative arrays and the
// per-parameter arrays are renewed independently, and a renewed array gets a new address, so
// pointers taken from the record earlier must be taken again after this call. Raising both sizes
// to at least 1 makes a fresh zeroed record fail both size tests below and get all its arrays.
HevWork* lik_hev_work(ProcContext* ctx, int32_t n) {
  ModelState* ms = ctx->mstate;
  const int32_t alts = ms->alt_count > 0 ? ms->alt_count : 1;
  if (n < 1) n = 1;
  HevWork* w = ms->hev_work;
  // The alternative count must match exactly, while room for more parameters than asked is kept.
  if (w && w->alt_capacity == alts && w->n >= n) return w;
  HostAllocator* pool = ctx->model_pool;
  if (!w) w = static_cast<HevWork*>(proc_pool_zeroed(pool, 1, sizeof(HevWork)));
  if (w->alt_capacity != alts) {
    w->alt_param = static_cast<int32_t*>(proc_pool_zeroed(pool, alts, sizeof(int32_t)));
    w->row_param = static_cast<int32_t*>(proc_pool_zeroed(pool, alts, sizeof(int32_t)));
    w->row_scale = static_cast<double*>(proc_pool_zeroed(pool, alts, sizeof(double)));
    w->other_v = static_cast<double*>(proc_pool_zeroed(pool, alts, sizeof(double)));
    w->other_s = static_cast<double*>(proc_pool_zeroed(pool, alts, sizeof(double)));
    w->other_m = static_cast<int32_t*>(proc_pool_zeroed(pool, alts, sizeof(int32_t)));
    w->other_x = static_cast<const double**>(proc_pool_zeroed(pool, alts, sizeof(double*)));
    w->node_f = static_cast<double*>(proc_pool_zeroed(pool, alts, sizeof(double)));
    w->node_d = static_cast<double*>(proc_pool_zeroed(pool, alts, sizeof(double)));
    w->alt_capacity = alts;
  }
  // The memo's keys are renewed together with its values, because a slot's position in one is its
  // position in the other.
  if (w->n < n) {
    w->node_z = static_cast<double*>(proc_pool_zeroed(pool, n, sizeof(double)));
    w->sums = static_cast<double*>(proc_pool_zeroed(pool, n, sizeof(double)));
    w->memo.capacity = kMemoSlots;
    w->memo.keys = static_cast<uint64_t*>(proc_pool_zeroed(pool, kMemoSlots, sizeof(uint64_t)));
    // Each slot holds n derivatives and the probability, so n = 3 takes 4096·4 = 16384 doubles.
    // The product is formed in 64 bits.
    w->memo.values =
        static_cast<double*>(proc_pool_zeroed(pool, static_cast<int64_t>(kMemoSlots) * (n + 1), sizeof(double)));
    w->memo.spare = static_cast<double*>(proc_pool_zeroed(pool, n + 1, sizeof(double)));
    w->n = n;
  }
  ms->hev_work = w;
  return w;
}

// The logarithms are formed again on each call, even when the room suffices, so they follow the
// nodes passed in.
void lik_hev_log_nodes(ProcContext* ctx, HevWork* w, const double* nodes, int32_t count) {
  if (count > w->node_capacity) {
    w->log_nodes = static_cast<double*>(proc_pool_zeroed(ctx->model_pool, count, sizeof(double)));
    w->node_capacity = count;
  }
  for (int32_t k = 0; k < count; ++k) w->log_nodes[k] = lik_hev_log_node(nodes[k]);
}

// Call this after lik_hev_work, whose alt_capacity and n size the block; a change in either renews
// every array here, even if the node count still fits.
void lik_hev_node_work(ProcContext* ctx, HevWork* w, int32_t count) {
  if (count < 1) count = 1;
  if (w->block_f && w->block_nodes >= count && w->block_alts == w->alt_capacity && w->block_n == w->n) return;
  HostAllocator* pool = ctx->model_pool;
  const int64_t cells = static_cast<int64_t>(count) * w->alt_capacity;
  w->block_f = static_cast<double*>(proc_pool_zeroed(pool, cells, sizeof(double)));
  w->block_d = static_cast<double*>(proc_pool_zeroed(pool, cells, sizeof(double)));
  w->block_g = static_cast<double*>(proc_pool_zeroed(pool, count, sizeof(double)));
  w->block_ok = static_cast<uint8_t*>(proc_pool_zeroed(pool, count, sizeof(uint8_t)));
  // Has n columns per row, which covers the L coefficients since L is at most n.
  w->coef_diff =
      static_cast<double*>(proc_pool_zeroed(pool, static_cast<int64_t>(w->alt_capacity) * w->n, sizeof(double)));
  w->block_sf = static_cast<double*>(proc_pool_zeroed(pool, cells, sizeof(double)));
  w->block_t = static_cast<double*>(proc_pool_zeroed(pool, static_cast<int64_t>(count) * w->n, sizeof(double)));
  w->block_w = static_cast<double*>(proc_pool_zeroed(pool, count, sizeof(double)));
  w->block_gu = static_cast<double*>(proc_pool_zeroed(pool, count, sizeof(double)));
  w->block_nodes = count;
  w->block_alts = w->alt_capacity;
  w->block_n = w->n;
}

// For alternatives 1, 2, 3, 4 and the list {2}, alt_param becomes 0, -1, 1, 2 and the result is 3;
// with no list it is -1, 0, 1, 2, also 3. A listed value that matches no alternative changes
// nothing.
int32_t lik_hev_scale_layout(const int32_t* alternatives, int32_t alt_count, const int32_t* unit_scales,
                             int32_t unit_count, int32_t* alt_param) {
  int32_t next = 0;
  for (int32_t p = 0; p < alt_count; ++p) {
    const bool fixed = unit_count > 0 ? rt_count_equal(unit_scales, unit_count, &alternatives[p], kElemInt32B) != 0
                                      : p == 0;
    alt_param[p] = fixed ? kHevUnitScale : next++;
  }
  return next;
}

// With a list, s = 5e-8 gives 1e7·(-0.5 + 1) = 5e6. The inverse is continuous at 1e-7, but
// own_rate jumps there from 1e14 to -1e14.
double lik_hev_inverse_scale(double s, bool has_unit_scales, double* own_rate) {
  if (has_unit_scales && s < kClampScale) {
    *own_rate = -kClampSlope;
    return kClampInverse * ((s - kClampScale) * kClampInverse + 1.0);
  }
  const double a = 1.0 / s;
  *own_rate = a * a;
  return a;
}

// Zero, negative and NaN nodes all fail the test and take the limit, so no infinity from ln 0
// reaches a_i ln x.
double lik_hev_log_node(double x) { return x > kNumDblMin ? std::log(x) : kNumExpZeroLimit; }
