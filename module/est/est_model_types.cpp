// The model-type table (see est_model_types.h). Derivative kinds of the
// bridge: 5 differences analytic gradients, 6 central differences.
#include "est/est_model_types.h"

#include "core/model_records.h"
#include "lik/lik_cl.h"
#include "lik/lik_hev.h"
#include "lik/lik_nl.h"
#include "sim/sim_mnp.h"
#include "sim/sim_mxl.h"

namespace {

constexpr int32_t kTypeSlots = 8;
constexpr uint8_t kGradientDifferences = 5;
constexpr uint8_t kCentralDifferences = 6;
constexpr int32_t kTriesSimple = kEstRandomTries;
constexpr int32_t kTriesCostly = kEstRandomTries / 2;

// Indexed by ModelType; the slots past the last type are empty.
ModelTypeRow rows[kTypeSlots] = {
    {},
    {.evaluate = lik_cl_evaluate,
     .defaults = est_start_cl,
     .analytic_hessian = 1,
     .fd_kind = kCentralDifferences,
     .fit_measures = 1,
     .random_tries = kTriesSimple},
    {.evaluate = lik_hev_evaluate,
     .prelim_evaluate = lik_cl_basic_evaluate,
     .prepare = est_start_hev,
     .own_objective = 1,
     .fd_kind = kGradientDifferences,
     .random_tries = kTriesCostly},
    {.evaluate = lik_nl_evaluate,
     .defaults = est_start_nl,
     .fd_kind = kCentralDifferences,
     .fit_measures = 1,
     .random_tries = kTriesSimple},
    {.evaluate = sim_mxl_evaluate,
     .defaults = est_start_mxl,
     .fd_kind = kGradientDifferences,
     .fit_measures = 1,
     .simulated = 1,
     .random_tries = kTriesCostly},
    {.evaluate = sim_mnp_evaluate,
     .defaults = est_start_mnp,
     .fd_kind = kGradientDifferences,
     .fit_measures = 1,
     .simulated = 1,
     .random_tries = kTriesCostly},
};
static_assert(MODEL_CL == 1 && MODEL_HEV == 2 && MODEL_NL == 3 && MODEL_MXL == 4 && MODEL_MNP == 5 &&
                  MODEL_MNP < kTypeSlots,
              "the rows follow ModelType");

}  // namespace

const ModelTypeRow& est_model_type(int32_t type) {
  static const ModelTypeRow kNone{};
  if (type < 0 || type >= kTypeSlots) return kNone;
  return rows[type];
}

ModelTypeRow est_model_type_replace(int32_t type, const ModelTypeRow& row) {
  if (type < 0 || type >= kTypeSlots) return {};
  const ModelTypeRow old = rows[type];
  rows[type] = row;
  return old;
}
