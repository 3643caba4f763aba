// Technique, covariance estimator and iteration limit of a model.
#include "model/mdl_technique.h"
#include "msg_names.h"

#include <cmath>

#include "abi/nlo_records.h"
#include "core/model_records.h"
#include "host/host_vectors.h"

namespace {

// Codes the procedure never hands the optimiser: least-squares and other
// techniques that do not fit a likelihood.
bool refused_technique(int32_t t) {
  return t == TECH_REFUSED_7 || t == TECH_LEVMAR || t == TECH_QUADAS || t == TECH_LICOMP || t == TECH_VMCWD;
}

int32_t technique_of_optmethod(int32_t opt_method) {
  if (opt_method == 2) return TECH_TRUREG;
  if (opt_method == 3) return TECH_NEWRAP;
  return TECH_QUANEW_PROC;
}

// The limits are inclusive: 39 parameters take small_technique, 40 to 399 TECH_QUANEW_PROC, 400
// and more TECH_CONGRA.
int32_t default_technique(int32_t param_count, int32_t small_technique) {
  if (param_count >= 400) return TECH_CONGRA;
  if (param_count >= 40) return TECH_QUANEW_PROC;
  return small_technique;
}

int32_t default_max_iter(int32_t t) {
  if (t == TECH_DBLDOG || t == TECH_QUANEW || t == TECH_HYQUAN) return 200;
  if (t == TECH_CONGRA || t == TECH_NMSIMP || t == TECH_QUADAS) return 400;
  return 100;
}

}  // namespace

void mdl_choose_technique(ModelOptions* mo, NloOptions* block, NloCovarianceSettings* cov, int32_t param_count,
                          int32_t small_technique) {
  block->maximize = 0;
  const bool given = mo->opt_method_given != 0;
  int32_t t = block->technique;
  if (t >= TECH_TRUREG && refused_technique(t)) {
    // A refused code is reset so that it counts as no choice. With OPTMETHOD= the message is held
    // back, since that option replaces the code anyway.
    t = 0;
    if (!given) host_msg_issue(msg::technique_unusable);
  }
  // OPTMETHOD= overrides even a usable technique in the block. Without it, a code from TECH_TRUREG
  // up that was not refused stands.
  if (given) {
    t = technique_of_optmethod(mo->opt_method);
  } else if (t < TECH_TRUREG) {
    t = default_technique(param_count, small_technique);
  }
  block->technique = t;
  mo->technique = t;
  // An estimator already chosen is kept, and the return leaves cov as it came: its covariance_kind
  // is set only together with a default covest.
  if (mo->covest >= COVEST_OP && mo->covest <= COVEST_QML) return;
  const bool hessian = t == TECH_TRUREG || t == TECH_NEWRAP || t == TECH_NRRIDG;
  mo->covest = hessian ? COVEST_HESSIAN : COVEST_OP;
  if (cov) cov->covariance_kind = hessian ? NLO_COV_HESSIAN : NLO_COV_OUTER_PRODUCT;
}

// MAXITER= wins from 0 up, so 0 is a real limit. Next comes the block's value, but only with
// own_block set: 250.7 gives 250 and -3 gives 0.
void mdl_choose_max_iter(ModelOptions* mo, NloOptions* block, int32_t max_iter_option, bool own_block) {
  int32_t m = max_iter_option;
  if (m < 0) {
    const double v = block->max_iterations;
    if (!own_block || !std::isfinite(v)) {
      // The default depends on the technique in the block, so mdl_choose_technique must have run
      // first.
      m = default_max_iter(block->technique);
    } else {
      // A finite block value out of the int32 range is clamped, never
      // converted blindly.
      m = v >= 2147483647.0 ? 2147483647 : v <= 0.0 ? 0 : static_cast<int32_t>(v);
    }
  }
  block->max_iterations = m;
  mo->max_iter = m;
}
