/*
 * Maps the CPU word to one path per kernel family in a shared table that starts all scalar.
 */
#include "num/num_lanes.h"

#include "abi/host_env.h"

LaneTable num_lanes = {};

void num_lanes_fill(uint32_t cpu_word) {
  const LanePath avx = (cpu_word & kHostCpuAvx) ? kLanesAvx : kLanesScalar;
  const LanePath widest = (cpu_word & kHostCpuAvx512) ? kLanesAvx512 : avx;
  num_lanes.exp = widest;
  num_lanes.normal_quantile = avx;
  num_lanes.packed = widest;
  // num_packed_row_dot tests for kLanesAvx alone, so widest here would send AVX-512 machines to
  // the generic loop.
  num_lanes.row_dot = avx;
  num_lanes.mxl = avx;
  num_lanes.ghk = avx;
  num_lanes.hev = widest;
}

LaneTable num_lanes_short(const LaneTable& t) {
  auto lowered = [](LanePath p) { return p == kLanesAvx512 ? kLanesAvx : p; };
  // Positional: the order must match LaneTable's fields.
  return {lowered(t.exp), lowered(t.normal_quantile), lowered(t.packed), lowered(t.row_dot),
          lowered(t.mxl),  lowered(t.ghk),             lowered(t.hev)};
}
