// The nine goodness-of-fit measures of a fitted model from its final and
// null-model log-likelihood. A measure that cannot be formed stays missing;
// nothing here fails.
#include <cfloat>
#include <cmath>

#include "abi/missing.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"
#include "num/num_expow.h"
#include "num/num_limits.h"

void est_fit_measures(ProcContext* ctx) {
  FitStats* fit = ctx->fit;
  const ModelState* ms = ctx->mstate;
  double* m = fit->measures;
  for (int32_t i = 0; i < 10; ++i) m[i] = missing_value();

  const double n = fit->choice_sets;
  if (!(n > 0)) return;
  const double l = ms->loglik;
  const double l0 = ms->null_loglik;
  const double k = ms->regressor_count + 1 - ctx->mflags->noint;

  const double r_stat = 2.0 * (l - l0);
  const double u_stat = -2.0 * l0;
  if (r_stat > 0) m[0] = r_stat;
  if (std::isfinite(m[0])) m[1] = u_stat;
  const double r = r_stat / n;
  const double u = u_stat / n;

  double lri = missing_value();
  if (std::fabs(u) > kNumSqrtDblMin) {
    int32_t status = 0;
    const double p = num_pow_status(1.0 - r_stat / u_stat, u, &status);
    if (status == 0) m[2] = 1.0 - p;
    lri = r_stat / u_stat;
    m[4] = lri;
  }
  if (std::fabs(l0) > kNumSqrtDblMin) {
    int32_t status = 0;
    const double p = num_pow_status((l - k) / l0, u, &status);
    if (status == 0) m[3] = 1.0 - p;
  }
  if (r > -kNumLogDblMax) {
    const double e1 = num_guarded_exp(-r);
    m[5] = 1.0 - e1;
    if (u > -kNumLogDblMax) m[6] = (1.0 - e1) / (1.0 - num_guarded_exp(-u));
  }
  m[7] = r / (1.0 + r);
  m[8] = lri * (1.0 + u) / (1.0 + r);

  // The measures proper lie in [0, 1]; R and U are statistics.
  for (int32_t i = 2; i <= 8; ++i)
    if (!(m[i] >= 0.0 && m[i] <= 1.0)) m[i] = missing_value();
}
