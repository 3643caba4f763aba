// The accuracy of the Gauss–Laguerre rule at the end of an HEV fit. The
// rule integrates well only while the chosen alternative is not improbable;
// the probabilities of a set's alternatives, each formed by the rule, must
// sum to 1, so their sums show where it fails. When more than a few sets
// miss, the log says so with the adaptive integrator's log-likelihood at
// the same estimates. Nothing of the fit changes.
#include <cmath>

#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "host/host_messages.h"
#include "host/host_vectors.h"
#include "lik/lik_hev.h"
#include "msg_names.h"

namespace {

// A set misses when its sum is farther than this from 1.
constexpr double kSumTolerance = 1e-4;
// The warning needs more missing sets than this, and more than this share
// of the sets: a rare improbable choice moves the log-likelihood little.
constexpr int64_t kFewSets = 3;
constexpr double kFewShare = 0.001;
// The figures of the message, rounded so that they read plainly.
constexpr double kLoglikDigits = 1e4;
constexpr double kSumDigits = 1e6;

double rounded(double v, double scale) { return std::round(v * scale) / scale; }

}  // namespace

void est_hev_rule_check(ProcContext* ctx) {
  ModelState* ms = ctx->mstate;
  ModelOptions* mo = ctx->mopts;
  if (!ctx->mflags->hev || ms->integration_method != INTEGRATE_LAGUERRE) return;
  HevRuleCheck check{};
  check.tolerance = kSumTolerance;
  if (lik_hev_rule_check(ctx, &check) != 0) return;
  if (check.missed <= kFewSets || static_cast<double>(check.missed) <= kFewShare * static_cast<double>(check.sets))
    return;
  const double objective = mo->objective;
  ms->integration_method = INTEGRATE_HARDY;
  const double adaptive = lik_hev_loglik(ctx);
  ms->integration_method = INTEGRATE_LAGUERRE;
  mo->objective = objective;
  host_msg_issue(msg::hev_rule_inaccurate, static_cast<int64_t>(check.missed), static_cast<int64_t>(check.sets),
                 rounded(check.worst_sum, kSumDigits), ms->node_count, rounded(adaptive, kLoglikDigits));
}
