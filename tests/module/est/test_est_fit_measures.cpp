// The goodness-of-fit measures against their formulas, and the guards that
// leave a measure missing.
#include <gtest/gtest.h>

#include <cmath>

#include "abi/missing.h"
#include "core/model_records.h"
#include "core/proc_context.h"
#include "est/est.h"

namespace {

constexpr double M = -1.0;  // expected missing
constexpr double Z = 0.0;

struct MeasureCase {
  const char* name;
  double l, l0, n;
  double expected[10];  // M: missing; NAN: computed from the formulas
};

// The nine measures straight from their definitions.
void formulas(double l, double l0, double n, double k, double* out) {
  const double r = 2 * (l - l0), u = -2 * l0;
  out[0] = r;
  out[1] = u;
  out[2] = 1 - std::pow(1 - r / u, u / n);
  out[3] = 1 - std::pow((l - k) / l0, u / n);
  out[4] = r / u;
  out[5] = 1 - std::exp(-r / n);
  out[6] = (1 - std::exp(-r / n)) / (1 - std::exp(-u / n));
  out[7] = r / (r + n);
  out[8] = (r / u) * (u + n) / (r + n);
}

TEST(FitMeasures, est_fit_measures_cases) {
  const double F = NAN;
  const MeasureCase cases[] = {
      // R = 0: no statistic, the measures 0 (adjusted Estrella below 0).
      {"L = L0", -100, -100, 50, {M, M, Z, M, Z, Z, Z, Z, Z, M}},
      // A fit worse than the null model: every measure falls below 0.
      {"R < 0", -110, -100, 50, {M, M, M, M, M, M, M, M, M, M}},
      // L0 = 0 makes U and u 0: no Estrella measures, no LRI, no
      // Veall-Zimmermann; Cragg-Uhler 2 divides by 0.
      {"L0 = 0, u = 0", 0.5, 0, 10, {1, 0, M, M, M, F, M, F, M, M}},
      {"N = 0", -80, -120, 0, {M, M, M, M, M, M, M, M, M, M}},
      {"N < 0", -80, -120, -5, {M, M, M, M, M, M, M, M, M, M}},
      {"L missing", missing_value(), -120, 100, {M, M, M, M, M, M, M, M, M, M}},
      {"typical fit", -80, -120, 100, {F, F, F, F, F, F, F, F, F, M}},
      // A huge N takes u below the guard: no Estrella measure, no LRI;
      // Cragg-Uhler 2 is 0/0.
      {"u below the guard", -80, -120, 1e300, {F, F, M, F, M, F, M, F, M, M}},
  };
  for (const MeasureCase& c : cases) {
    SCOPED_TRACE(c.name);
    double block[10];
    FitStats fit{};
    fit.measures = block;
    fit.choice_sets = c.n;
    ModelState ms{};
    ms.loglik = c.l;
    ms.null_loglik = c.l0;
    ms.regressor_count = 3;
    ModelFlags mf{};
    mf.noint = 1;
    ProcContext ctx{};
    ctx.fit = &fit;
    ctx.mstate = &ms;
    ctx.mflags = &mf;
    est_fit_measures(&ctx);

    double want[9];
    formulas(c.l, c.l0, c.n, 3, want);
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      if (c.expected[i] == M) {
        EXPECT_TRUE(is_missing(block[i])) << block[i];
      } else if (std::isnan(c.expected[i])) {
        ASSERT_FALSE(is_missing(block[i]));
        EXPECT_NEAR(block[i], want[i], 1e-12 * std::fabs(want[i]));
      } else {
        EXPECT_EQ(block[i], c.expected[i]);
      }
    }
  }
}

// K counts the regressors: NOINT off adds the intercept.
TEST(FitMeasures, est_fit_measures_coefficient_count) {
  double block[10];
  FitStats fit{};
  fit.measures = block;
  fit.choice_sets = 100;
  ModelState ms{};
  ms.loglik = -80;
  ms.null_loglik = -120;
  ms.regressor_count = 3;
  ms.param_count = 7;  // not the count the measure uses
  ModelFlags mf{};
  ProcContext ctx{};
  ctx.fit = &fit;
  ctx.mstate = &ms;
  ctx.mflags = &mf;
  est_fit_measures(&ctx);
  EXPECT_NEAR(block[3], 1 - std::pow(-84.0 / -120.0, 2.4), 1e-12);
}

}  // namespace
