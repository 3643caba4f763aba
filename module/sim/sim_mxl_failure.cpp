// What made the mixed logit's evaluation fail, when the log can say it: a
// lognormal coefficient e^(m + s d) whose exponent reaches ln DBL_MAX at one
// draw. The guarded exponential refuses it, so the evaluation fails; the
// message names the coefficient's parameters, the draw and the set.
#include "core/model_records.h"
#include "core/proc_context.h"
#include "host/host_vectors.h"
#include "host/rt_figure.h"
#include "model/mdl_draws.h"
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
  MdlDrawLayout l{};
  mdl_draws_layout(ctx, &l);
  if (w->overflow_coef < 0 || w->overflow_coef >= l.coef_count || l.coef_kind == nullptr) return;
  // The coefficient's location parameter: one parameter per fixed column
  // before it, two per random one.
  int32_t at = 0;
  for (int32_t k = 0; k < w->overflow_coef; ++k) at += l.coef_kind[k] == COEF_FIXED ? 1 : 2;
  int32_t location_length = 0, spread_length = 0;
  const char* location = mdl_param_name(ms, at, &location_length);
  const char* spread = mdl_param_name(ms, at + 1, &spread_length);
  host_msg_issue(msg::mxl_lognormal_overflow, location_length, location, spread_length, spread, w->overflow_draw + 1,
                 w->overflow_set, rt_figure(w->overflow_exponent, kExponentDigits),
                 rt_figure(kNumLogDblMax, kExponentDigits));
}
