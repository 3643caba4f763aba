// The count of the chosen alternative of one choice set (every model type
// but the nested logit).
#include <cmath>

#include "host/host_vectors.h"
#include "host/rt_convert.h"
#include "model/mdl_passes.h"
#include "msg_names.h"

namespace {

// Rows of a set whose alternatives the duplicate check keeps converted.
constexpr int32_t kHeldAlternatives = 64;

}  // namespace

int32_t mdl_count_chosen(int32_t rank, const int32_t* alternatives, int32_t J, const double* first, int32_t rows,
                         int32_t stride, int32_t response_pos, int32_t alternative_pos, double* frequencies,
                         double weight) {
  int32_t chosen = 0;
  bool found = false;
  // The alternatives of the rows before, as converted: a row whose value
  // does not convert ends the count, so every earlier one did.
  int32_t held[kHeldAlternatives];
  for (int32_t r = 0; r < rows; ++r) {
    const double* row = first + static_cast<int64_t>(r) * stride;
    int32_t a = 0;
    if (!rt_trunc_to_int32(row[alternative_pos], &a)) return 1;
    // The whole set, not only the rows up to the chosen one, must name
    // each alternative once.
    for (int32_t q = 0; q < r; ++q) {
      int32_t b = 0;
      if (q < kHeldAlternatives) b = held[q];
      else if (!rt_trunc_to_int32(first[static_cast<int64_t>(q) * stride + alternative_pos], &b)) continue;
      if (b == a) {
        host_msg_issue(msg::set_too_many_rows);
        return 1;
      }
    }
    if (r < kHeldAlternatives) held[r] = a;
    if (!found && mdl_row_chosen(row[response_pos], rank != 0)) {
      chosen = a;
      found = true;
    }
  }
  if (!found) return 1;
  for (int32_t k = 0; k < J; ++k) {
    if (alternatives[k] == chosen) {
      frequencies[k] += weight;
      return 0;
    }
  }
  return 1;
}
