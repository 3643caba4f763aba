// The mixed logit's parameter table for the harnesses that have no model
// statement, made as a model run makes it: the type's own layout over a
// specification whose effects 1 .. K have the given kinds and whose error
// components follow them, its entries on the C heap.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "abi/host_types.h"
#include "core/model_records.h"
#include "core/param_table.h"
#include "core/setup_records.h"
#include "est/est_layout.h"

class MxlParamTable {
 public:
  MxlParamTable(const std::vector<int32_t>& kinds, int32_t normal_ecs, int32_t uniform_ecs) {
    const int32_t K = static_cast<int32_t>(kinds.size());
    std::vector<int32_t> effects, fixed, normal, uniform, lognormal, normal_ec, uniform_ec;
    for (int32_t k = 0; k < K; ++k) {
      const int32_t var = k + 1;
      effects.push_back(var);
      if (kinds[k] == COEF_NORMAL) normal.push_back(var);
      else if (kinds[k] == COEF_UNIFORM) uniform.push_back(var);
      else if (kinds[k] == COEF_LOGNORMAL) lognormal.push_back(var);
      else fixed.push_back(var);
    }
    for (int32_t e = 0; e < normal_ecs; ++e) normal_ec.push_back(K + 1 + e);
    for (int32_t e = 0; e < uniform_ecs; ++e) uniform_ec.push_back(K + 1 + normal_ecs + e);
    ModelSpec spec{};
    spec.model_type = MODEL_MXL;
    spec.fixed_vars = fixed.data(), spec.fixed_count = static_cast<int32_t>(fixed.size());
    spec.normal_vars = normal.data(), spec.normal_count = static_cast<int32_t>(normal.size());
    spec.uniform_vars = uniform.data(), spec.uniform_count = static_cast<int32_t>(uniform.size());
    spec.lognormal_vars = lognormal.data(), spec.lognormal_count = static_cast<int32_t>(lognormal.size());
    spec.normal_ec_vars = normal_ec.data(), spec.normal_ec_count = normal_ecs;
    spec.uniform_ec_vars = uniform_ec.data(), spec.uniform_ec_count = uniform_ecs;
    LayoutSource source{&spec, nullptr, effects.data(), K, nullptr, 0, name_of, nullptr};
    param_table_init(&table, &pool_);
    rc = est_layout_mxl(&source, &table);
  }
  ~MxlParamTable() { param_table_free(&table); }
  // The table's entries live in the object's own pool.
  MxlParamTable(const MxlParamTable&) = delete;
  MxlParamTable& operator=(const MxlParamTable&) = delete;

  ParamTable table{};
  int32_t rc = 0;  // the layout's answer

 private:
  // Every variable is named "v".
  static int32_t name_of(void*, int32_t, const char** chars) {
    *chars = "v";
    return 1;
  }
  static void* allocate(HostAllocator*, int64_t size, int32_t) { return std::calloc(1, static_cast<size_t>(size)); }
  static void release(HostAllocator*, void* p, int64_t, int32_t) { std::free(p); }
  static constexpr HostAllocatorOps kOps = {allocate, release};
  HostAllocator pool_{&kOps};
};
