// What made the mixed logit's evaluation fail, when the log can say it: a
// lognormal coefficient e^(m + s d) whose exponent reaches ln DBL_MAX at one
// draw. The guarded exponential refuses it, so the evaluation fails; the
// message names the coefficient's parameters, the draw and the set.
#include "core/model_records.h"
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
  // The coefficient's location and spread where the evaluation took them
  // from the layout's table.
  const int32_t k = w->overflow_coef;
  if (k < 0 || k >= w->coefs || w->spread_at[k] < 0) return;
  int32_t location_length = 0, spread_length = 0;
  const char* location = mdl_param_name(ms, w->location_at[k], &location_length);
  const char* spread = mdl_param_name(ms, w->spread_at[k], &spread_length);
  host_msg_issue(msg::mxl_lognormal_overflow, location_length, location, spread_length, spread, w->overflow_draw + 1,
                 w->overflow_set, rt_figure(w->overflow_exponent, kExponentDigits),
                 rt_figure(kNumLogDblMax, kExponentDigits));
}
