// The lane table: which path each lane kernel takes on this machine,
// filled once from the host's CPU word when the module loads
// (num_lanes_fill). A kernel reads its entry and nothing else; a test that
// forces a path refills the table with the word it wants.
//
// Every lane path gives the scalar bits; sums over draws in one fixed order
// (four partial sums, draw r to partial r mod 4, joined (s0 + s1) + (s2 +
// s3); sums over rows in row order). Held by the CPU-path tests of each
// kernel, the mixed logit's in
// EveryCpuPath/SimMxlKernelPath.GivesThePlainFormsBits (one case a path;
// a path the CPU lacks skips with a message).
#pragma once
#include <cstdint>

enum LanePath : int32_t {
  kLanesScalar = 0,
  kLanesAvx = 1,
  kLanesAvx512 = 2,
};

// Per kernel family, the widest path it has that the CPU runs.
struct LaneTable {
  LanePath exp;              // num_exp_lanes, num_guarded_exp_lanes
  LanePath normal_quantile;  // num_normal_quantile_lanes
  LanePath packed;           // rank-k and v v' updates, the packed matrix product, weighted row sums
  LanePath row_dot;          // num_packed_row_dot
  LanePath mxl;              // the mixed-logit set kernel
  LanePath ghk;              // the GHK simulator's replications
  LanePath hev;              // the heteroscedastic extreme value node walk (lik_hev_lanes)
};

extern LaneTable num_lanes;

// The table for CPU word cpu_word (kHostCpuAvx, kHostCpuAvx512 bits).
void num_lanes_fill(uint32_t cpu_word);

// The table for short vector work, such as a conditional-logit pass without
// the Hessian (a set of a few alternatives gives a few exponentials and a
// few weighted rows): t with every AVX-512 path lowered to AVX. On a CPU
// that lowers its clock for 512-bit work such a pass ran about a sixth
// faster so; the passes with the Hessian keep the widest paths, whose
// rank-k updates gain from them. The bits are the same on every path.
LaneTable num_lanes_short(const LaneTable& t);

// The table replaced for the life of a scope, and restored at its end, also
// when a host service ends the step inside it.
class NumLanesScope {
 public:
  explicit NumLanesScope(const LaneTable& t) : saved_(num_lanes) { num_lanes = t; }
  ~NumLanesScope() { num_lanes = saved_; }
  NumLanesScope(const NumLanesScope&) = delete;
  NumLanesScope& operator=(const NumLanesScope&) = delete;

 private:
  LaneTable saved_;
};
