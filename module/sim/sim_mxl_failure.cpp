// What made the mixed logit's evaluation fail, when the log can say it: a
// lognormal coefficient e^(m + s d) whose exponent reaches ln DBL_MAX at one
// draw. The guarded exponential refuses it, so the evaluation fails; the
// message names the coefficient's parameters, the draw and the set.
#include "core/model_records.h"
#include "core/param_table.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "host/rt_figure.h"
#include "model/mdl_name_list.h"
#include "msg_names.h"
#include "num/num_expow.h"
#include "sim/sim_mxl.h"
#include "sim/sim_mxl_state.h"

namespace {

// Significant digits of the exponent and its limit in the message.
constexpr int32_t kExponentDigits = 6;

}  // namespace

void sim_mxl_explain_failure(ProcContext* ctx) {
  const ModelState* ms = ctx->mstate;
  const MxlState* w = ms->mxl;
  if (w == nullptr || w->overflowed == 0 || ms->param_names == nullptr) return;
  // The coefficient's location and spread from the layout's table: the
  // effects come first, each as its coefficient or its location, a random
  // one's spread right after it.
  const ParamTable& t = ms->param_table;
  int32_t k = -1, at = 0;
  for (; at < t.count; ++at) {
    const ParamRole role = t.entries[at].role;
    if ((role == ParamRole::kCoefficient || role == ParamRole::kLocation) && ++k == w->overflow_coef) break;
  }
  if (w->overflow_coef < 0 || at + 1 >= t.count || t.entries[at].role != ParamRole::kLocation ||
      t.entries[at + 1].role != ParamRole::kSpread)
    return;
  int32_t location_length = 0, spread_length = 0;
  const char* location = mdl_param_name(ms, t.entries[at].estimate, &location_length);
  const char* spread = mdl_param_name(ms, t.entries[at + 1].estimate, &spread_length);
  host_msg_issue(msg::mxl_lognormal_overflow, location_length, location, spread_length, spread, w->overflow_draw + 1,
                 w->overflow_set, rt_figure(w->overflow_exponent, kExponentDigits),
                 rt_figure(kNumLogDblMax, kExponentDigits));
}
