// The 2^31-byte rule for the limited work arrays, in 64-bit arithmetic.
#include "host/step_codes.h"
#include "model/mdl_sizing.h"

#include <algorithm>

namespace {

// Works out in 64 bits how many doubles each large array needs and turns a size at or over the
// byte limit into a failure code. mdl_work_arrays takes its sizes from mdl_work_sizes and
// allocates only once mdl_work_sizes_check has returned 0. The largest count that passes is
// 268435455 doubles, or 2147483640 bytes; one double more is refused.
bool reaches_limit(int64_t doubles) { return doubles * 8 >= kMdlArrayByteLimit; }

int64_t packed(int64_t n) { return n * (n + 1) / 2; }

}  // namespace

int32_t mdl_size_failure_code(int32_t by_var_count) { return by_var_count >= 2 ? kStepArrayTooLarge : kStepNoMemory; }

MdlWorkSizes mdl_work_sizes(int32_t design_dim, int32_t ext_dim, int32_t param_count, int32_t ec_count) {
  const int64_t w = std::max(design_dim, ext_dim);
  const int64_t k = param_count;
  const int64_t e = ext_dim;
  MdlWorkSizes s;
  // The sum equals packed(w + 1), so this block reaches the limit before xpx_swept does: W = 23168
  // passes with 268412865 doubles, 23169 fails with 268436035.
  s.crossproduct_block = packed(w) + w + 1;
  s.xpx_swept = packed(w);
  s.outer_products = k * (k + 3) / 2;
  s.cp_vector = w + 1;
  s.work_vector = std::max<int64_t>({5, 2 * e, e + ec_count});
  return s;
}

int32_t mdl_work_sizes_check(const MdlWorkSizes& s, int32_t by_var_count) {
  // The cross-product vector is checked at W doubles, one less than it gets.
  const bool over = reaches_limit(s.crossproduct_block) || reaches_limit(s.xpx_swept) ||
                    reaches_limit(s.outer_products) || reaches_limit(s.cp_vector - 1) || reaches_limit(s.work_vector);
  return over ? mdl_size_failure_code(by_var_count) : 0;
}

int32_t mdl_pass_sizes_check(int32_t design_dim, int32_t by_var_count) {
  const int64_t d = design_dim;
  const bool over = reaches_limit(packed(d)) || reaches_limit(d * (d - 1) / 2);
  return over ? mdl_size_failure_code(by_var_count) : 0;
}
