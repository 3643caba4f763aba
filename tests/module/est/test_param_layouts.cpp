// The layouts of the built-in types: per parameter its name, estimate
// position, role, start, bound and DATASCALE= rule, the facts the names,
// starts, bounds, scaling and OUTEST= columns all read from the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/model_kind.h"
#include "core/model_records.h"
#include "core/param_table.h"
#include "core/setup_records.h"
#include "est/est_model_types.h"
#include "host/host_memory.h"
#include "host/host_vectors.h"
#include "host_test_step.h"

namespace {

// Variables 1 to 5 are a, b, c, d and e.
int32_t name_of(void*, int32_t var, const char** chars) {
  // Indexed by the variable number itself. Numbers start at 1, so slot 0 is filler, and callers
  // must stay within 0 to 5 because there is no range check.
  static const char* const kNames[] = {"", "a", "b", "c", "d", "e"};
  *chars = kNames[var];
  return static_cast<int32_t>(std::strlen(*chars));
}

// What one table entry must hold. The estimate position is not listed because it must equal the
// entry's index. The divisor counts only when scaling is not kNone; rows with kNone carry -1,
// which is not compared.
struct Want {
  const char* name;
  ParamRole role;
  ParamScaling scaling;
  int32_t divisor;
  double start;
  uint8_t bound;
};

// One call of a layout: the regressors and alternatives handed to it, and the entries it must
// produce, in order.
struct LayoutCase {
  const char* what;
  int32_t type;
  std::vector<int32_t> regressors;
  std::vector<int32_t> alternatives;
  std::vector<Want> want;
};

// The start of effects, locations, spreads and correlations alike; kScale is the start of scales,
// standard deviations and error components.
constexpr double kCoef = kEstCoefStart;
constexpr double kScale = kEstScaleStart;
using R = ParamRole;
using S = ParamScaling;

class ParamLayouts : public HostStepTest {};

TEST_F(ParamLayouts, EveryTypesTableByCase) {
  // The mixed logit: a fixed, b normal, c lognormal, d uniform, and the
  // normal error component e.
  int32_t fixed[] = {1}, normal[] = {2}, lognormal[] = {3}, uniform[] = {4}, ec[] = {5};
  // The divisor is the regressor's position, and a location and its spread share it: b is at
  // position 1, so b_M and b_S both have 1. The error component e is no regressor and takes 4, the
  // next position after the four. Dividing a lognormal variable by a constant only shifts the mean
  // of the coefficient's logarithm, hence the shift for c_M and no scaling for c_S. With four
  // alternatives the probit has 4 - 2 = 2 deviations and, among the first three, 3 * 2 / 2 = 3
  // correlations.
  const LayoutCase cases[] = {
      {"CL", MODEL_CL, {1, 2}, {1, 2, 3},
       {{"a", R::kCoefficient, S::kDivisor, 0, kCoef, kParamFree},
        {"b", R::kCoefficient, S::kDivisor, 1, kCoef, kParamFree}}},
      {"HEV without UNITSCALE=: all scales but the first", MODEL_HEV, {1}, {1, 2, 3},
       {{"a", R::kCoefficient, S::kDivisor, 0, kCoef, kParamFree},
        {"SCALE2", R::kScale, S::kNone, -1, kScale, kParamPositive},
        {"SCALE3", R::kScale, S::kNone, -1, kScale, kParamPositive}}},
      {"MXL", MODEL_MXL, {1, 2, 3, 4}, {1, 2, 3},
       {{"a", R::kCoefficient, S::kDivisor, 0, kCoef, kParamFree},
        {"b_M", R::kLocation, S::kDivisor, 1, kCoef, kParamFree},
        {"b_S", R::kSpread, S::kDivisor, 1, kCoef, kParamFree},
        {"c_M", R::kLocation, S::kLognormalShift, 2, kCoef, kParamFree},
        {"c_S", R::kSpread, S::kNone, -1, kCoef, kParamFree},
        {"d_M", R::kLocation, S::kDivisor, 3, kCoef, kParamFree},
        {"d_S", R::kSpread, S::kDivisor, 3, kCoef, kParamFree},
        {"e_STD", R::kErrorComponent, S::kDivisor, 4, kScale, kParamPositive}}},
      {"MNP without UNITVARIANCE=: the last two unit, the last the reference", MODEL_MNP, {1}, {1, 2, 3, 4},
       {{"a", R::kCoefficient, S::kDivisor, 0, kCoef, kParamFree},
        {"STD_1", R::kStd, S::kNone, -1, kScale, kParamPositive},
        {"STD_2", R::kStd, S::kNone, -1, kScale, kParamPositive},
        {"RHO_21", R::kRho, S::kNone, -1, kCoef, kParamCorrelation},
        {"RHO_31", R::kRho, S::kNone, -1, kCoef, kParamCorrelation},
        {"RHO_32", R::kRho, S::kNone, -1, kCoef, kParamCorrelation}}},
      {"NL without a tree: the effects", MODEL_NL, {1, 2}, {1, 2},
       {{"a", R::kCoefficient, S::kDivisor, 0, kCoef, kParamFree},
        {"b", R::kCoefficient, S::kDivisor, 1, kCoef, kParamFree}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed ASSERT inside the lambda leaves only the lambda, so the remaining cases still run.
    step([&] {
      ModelSpec spec{};
      // The random-coefficient lists are filled for all types, not just the mixed logit. The CL
      // case thereby also shows that b stays a plain coefficient although it is listed as normal.
      spec.model_type = c.type;
      spec.fixed_vars = fixed;
      spec.fixed_count = 1;
      spec.normal_vars = normal;
      spec.normal_count = 1;
      spec.lognormal_vars = lognormal;
      spec.lognormal_count = 1;
      spec.uniform_vars = uniform;
      spec.uniform_count = 1;
      spec.normal_ec_vars = ec;
      spec.normal_ec_count = 1;
      const ModelKind* kind = est_model_kind(c.type);
      ASSERT_NE(kind, nullptr);
      // The source borrows the vectors of the case and the local spec, so these must stay alive
      // while the layout runs.
      LayoutSource source{&spec,
                          nullptr,
                          c.regressors.data(),
                          static_cast<int32_t>(c.regressors.size()),
                          c.alternatives.data(),
                          static_cast<int32_t>(c.alternatives.size()),
                          name_of,
                          nullptr};
      // The table takes its memory from this pool, so it is freed before the pool is destroyed.
      HostAllocator* pool = host_pool_create(nullptr, 1024, 0);
      ParamTable t;
      param_table_init(&t, pool);
      ASSERT_EQ(kind->layout(&source, &t), 0);
      // This must be an ASSERT: the loop below indexes c.want by table position and would run past
      // its end if the table were longer.
      ASSERT_EQ(t.count, static_cast<int32_t>(c.want.size()));
      EXPECT_EQ(param_table_estimates(&t), t.count);
      for (int32_t i = 0; i < t.count; ++i) {
        const ParamEntry& e = t.entries[i];
        const Want& w = c.want[static_cast<size_t>(i)];
        SCOPED_TRACE(w.name);
        // The name is compared through its stored length, so the test does not rely on a
        // terminator after it.
        EXPECT_EQ(std::string(e.name, static_cast<size_t>(e.name_length)), w.name);
        EXPECT_EQ(e.estimate, i);
        EXPECT_EQ(e.role, w.role);
        EXPECT_EQ(e.scaling, w.scaling);
        if (w.scaling != S::kNone) {
          EXPECT_EQ(e.divisor, w.divisor);
        }
        // Exact equality is meant: the start has to be the constant itself, not a computed value
        // near it.
        EXPECT_EQ(e.start, w.start);
        EXPECT_EQ(e.bound, w.bound);
      }
      param_table_free(&t);
      host_pool_destroy(pool);
    });
  }
}

}  // namespace
