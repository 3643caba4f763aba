// Option defaults only where no value is held, and the fixing rule of the
// bound conversion at its edges.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "abi/missing.h"
#include "abi/nlo_option_words.h"
#include "abi/nlo_records.h"
#include "est/est_setup_values.h"
#include "num/num_limits.h"

namespace {

NloOptions unset_block(double max_iter) {
  NloOptions o{};
  const double m = missing_value();
  nlo_fconv(o) = nlo_lcepsilon(o) = nlo_gconv(o) = nlo_absfconv(o) = nlo_absgconv(o) = o.objective_bound = m;
  o.max_function_calls = std::numeric_limits<double>::infinity();  // counts as not given too
  o.max_iterations = max_iter;
  return o;
}

TEST(EstSetupValues, DefaultsByIterationLimit) {
  struct Case {
    double iters;
    double calls;
    int32_t option_7c;
  } cases[] = {{15, 2500, -1}, {16, 2500, 5}, {25, 2500, 5}, {30, 3000, 5}, {70, 7000, 5}, {71, 7000, 5}};
  for (const Case& c : cases) {
    NloOptions o = unset_block(c.iters);
    est_option_defaults(&o, 1e-3);
    EXPECT_EQ(o.max_function_calls, c.calls) << c.iters;
    EXPECT_EQ(nlo_history_interval(o), c.option_7c) << c.iters;
    EXPECT_EQ(nlo_fconv(o), 1e-16);
    EXPECT_EQ(nlo_lcepsilon(o), 1e-8);
    EXPECT_EQ(nlo_gconv(o), 1e-8);
    EXPECT_EQ(nlo_absfconv(o), 0);
    EXPECT_EQ(nlo_absgconv(o), 1e-5);
    EXPECT_EQ(o.objective_bound, -kNumSqrtDblMax);
  }
}

TEST(EstSetupValues, GivenValuesStay) {
  NloOptions o = unset_block(100);
  nlo_history_interval(o) = 2;
  o.max_function_calls = 11;
  nlo_absgconv(o) = 0.5;
  nlo_absfconv(o) = 0;  // a given zero is a value
  o.maximize = 1;
  est_option_defaults(&o, 1e-9);
  EXPECT_EQ(nlo_history_interval(o), 2);
  EXPECT_EQ(o.max_function_calls, 11);
  EXPECT_EQ(nlo_absgconv(o), 0.5);
  EXPECT_EQ(o.objective_bound, kNumSqrtDblMax);
  NloOptions p = unset_block(100);
  est_option_defaults(&p, 1e-9);
  EXPECT_EQ(nlo_absgconv(p), 1e-9);  // CONVERGE= below the cap
}

TEST(EstSetupValues, BoundConversionAndFixing) {
  const double m = missing_value();
  //                  none  lower  both   near   cross  exact  just apart
  const double lo[] = {m, kEstPositiveBound, -0.5, 2.0, 1.0, 3.0, 2.0};
  const double up[] = {m, m, 0.5, 2.0 + 2e-8, 0.0, 3.0, 2.0 + 4e-8};
  double lower[7], upper[7];
  est_bounds_convert(lo, up, true, 7, lower, upper);
  EXPECT_EQ(lower[0], -DBL_MAX);
  EXPECT_EQ(upper[0], DBL_MAX);
  EXPECT_EQ(lower[1], kEstPositiveBound);
  EXPECT_EQ(upper[1], DBL_MAX);
  EXPECT_EQ(lower[2], -0.5);
  EXPECT_EQ(upper[2], 0.5);
  EXPECT_EQ(lower[3], upper[3]);  // within (|2| + 1)*1e-8
  EXPECT_EQ(lower[4], 0.0);       // crossed: fixed at the upper bound
  EXPECT_EQ(lower[5], 3.0);
  EXPECT_EQ(lower[6], 2.0);       // 4e-8 > 3e-8: stays free
  // Upper row ignored when the model wrote no upper bounds.
  est_bounds_convert(lo, up, false, 7, lower, upper);
  EXPECT_EQ(upper[2], DBL_MAX);
  EXPECT_EQ(lower[4], 1.0);
}

}  // namespace
