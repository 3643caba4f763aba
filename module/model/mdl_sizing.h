// The sizes of a model's large work arrays and the 2^31-byte rule: every
// size is computed in 64 bits, all of them before anything is allocated,
// and a model whose limited arrays would reach 2147483647 bytes is refused
// with 116 (two or more BY variables) or 1016, without a message.
#pragma once
#include <cstdint>

inline constexpr int64_t kMdlArrayByteLimit = 2147483647;

// Sizes in doubles of the arrays that the limit guards.
struct MdlWorkSizes {
  int64_t crossproduct_block;   // packed W x W, then W + 1 means
  int64_t xpx_swept;            // packed W x W
  int64_t outer_products;       // K(K + 3)/2
  int64_t cp_vector;            // W + 1 (checked as W)
  int64_t work_vector;          // max(5, 2 ext_dim, ext_dim + error components)
};

// W = max(design_dim, ext_dim).
MdlWorkSizes mdl_work_sizes(int32_t design_dim, int32_t ext_dim, int32_t param_count, int32_t ec_count);

// 0 when every limited array stays below the limit, else 116 or 1016.
int32_t mdl_work_sizes_check(const MdlWorkSizes& sizes, int32_t by_var_count);

// The same rule for the first pass's cross-product arrays of a design of
// width design_dim: design_dim(design_dim + 1)/2 and design_dim(design_dim - 1)/2.
int32_t mdl_pass_sizes_check(int32_t design_dim, int32_t by_var_count);

// 116 with two or more BY variables, else 1016.
int32_t mdl_size_failure_code(int32_t by_var_count);
