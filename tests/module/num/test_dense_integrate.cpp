// The log-spaced trapezoidal integrator with the request the heteroscedastic
// extreme value model makes: known integrals, and every way a call fails
// (each leaving the result untouched).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "num/num_integrate.h"

namespace {

// The integrand behind the callback, with a call counter.
struct Fn {
  // Returns the status handed back to the integrator. It may start out null: a body that captures
  // its own Fn is assigned after construction, and must be set before the first integration.
  std::function<int32_t(double, double*)> body;
  int calls = 0;
  // Static so that it fits the plain function pointer in the request; self is the user_data
  // pointer, which must point to an Fn. The counter rises before body runs, so a body reading
  // calls sees 1 on the first evaluation.
  static int32_t call(double x, void* self, double* value) {
    Fn* f = static_cast<Fn*>(self);
    ++f->calls;
    return f->body(x, value);
  }
};

// The request keeps the raw pointer fn, so the Fn must outlive each integration made with it.
// Tests change single fields afterwards to provoke one failure at a time.
IntegratorRequest hev_request(Fn* fn) {
  IntegratorRequest r{};
  r.eps = 1e-4;
  r.lower = 0;
  r.start = 0.001;
  r.step = 0.3;
  r.max_passes = 10;
  r.node_map = 2;
  r.stop_rule = 0;
  r.strict_boundary = 1;
  r.failed = 0;
  r.node_limit = 0;
  r.user_data = fn;
  r.integrand = &Fn::call;
  return r;
}

// The returned closure holds a copy of the function pointer, so it can outlive this call; it
// reports status 0 for each x.
auto value_of(double (*f)(double)) {
  return [f](double x, double* v) {
    *v = f(x);
    return 0;
  };
}

TEST(DenseIntegrate, KnownIntegrals) {
  struct Case {
    const char* what;
    double (*f)(double);
    double exact, first_pass;
  };
  const Case cases[] = {
      {"exp(-x)", [](double x) { return std::exp(-x); }, 1.0, 0.99998385},
      {"x exp(-x)", [](double x) { return x * std::exp(-x); }, 1.0, 0.99999995},
      {"(1 + x)^-2", [](double x) { return 1 / ((1 + x) * (1 + x)); }, 1.0, 0.99996745},
      {"exp(-x^2)", [](double x) { return std::exp(-x * x); }, std::sqrt(M_PI) / 2, 0.88621078},
  };
  for (const Case& c : cases) {
    Fn fn{value_of(c.f)};
    IntegratorRequest r = hev_request(&fn);
    double result = 0;
    ASSERT_EQ(num_integrate(&r, &result), 0) << c.what;
    EXPECT_NEAR(result, c.exact, 1e-4) << c.what;
    // This pins the discretised sum, not just the integral. For exp(-x) the expected sum
    // 0.99998385 is 1.6e-5 away from 1, which passes the 1e-4 check above but would fail this one
    // if the exact value were expected.
    EXPECT_NEAR(result, c.first_pass, 1e-8) << c.what;
    EXPECT_EQ(r.passes, 1) << c.what;
    EXPECT_EQ(r.failed, 0) << c.what;
    EXPECT_EQ(r.boundary_hit, 0) << c.what;
    // The reported change is held only below 1e-2, a hundred times eps.
    EXPECT_LT(r.rel_change, 1e-2) << c.what;
  }
}

TEST(DenseIntegrate, FailuresLeaveTheResult) {
  // The exponent bits are all set and the fraction is not zero, so this is a NaN; the bit cast
  // keeps its exact pattern.
  const double missing = std::bit_cast<double>(0xFFFFD10000000000ULL);
  struct Case {
    const char* what;
    std::function<int32_t(double, double*, int)> body;  // x, value, call number
    int failed_on_entry;
    int node_limit;
    // The return value and the failed flag are separate reports: all cases return 1, but the flag
    // ends at 1 only when it was set on entry or when finite values overflow the sum.
    int want_failed;
  };
  const Case cases[] = {
      {"zero at the centre", [](double, double* v, int) { *v = 0; return 0; }, 0, 0, 0},
      {"status beyond 5", [](double x, double* v, int) { *v = std::exp(-x); return x > 5 ? 1 : 0; }, 0, 0, 0},
      {"error flag on entry", [](double x, double* v, int) { *v = std::exp(-x); return 0; }, 1, 0, 1},
      {"missing value at one node",
       [missing](double x, double* v, int n) { *v = n == 9 ? missing : std::exp(-x); return 0; }, 0, 0, 0},
      {"NaN at one node",
       [](double x, double* v, int n) { *v = n == 40 ? std::nan("") : std::exp(-x); return 0; }, 0, 0, 0},
      {"infinity at one node",
       [](double x, double* v, int n) { *v = n == 3 ? HUGE_VAL : std::exp(-x); return 0; }, 0, 0, 0},
      {"sum overflows", [](double, double* v, int) { *v = 1e300; return 0; }, 0, 0, 1},
  };
  for (const Case& c : cases) {
    Fn fn{nullptr};
    // Captures fn by reference, so the count is read at each call, after its increment: n == 9 in
    // the table means the ninth evaluation.
    fn.body = [&c, &fn](double x, double* v) { return c.body(x, v, fn.calls); };
    IntegratorRequest r = hev_request(&fn);
    r.failed = c.failed_on_entry;
    r.node_limit = c.node_limit;
    double result = 42;
    EXPECT_EQ(num_integrate(&r, &result), 1) << c.what;
    EXPECT_EQ(result, 42) << c.what;
    EXPECT_EQ(r.failed, c.want_failed) << c.what;
  }
  Fn once{[](double, double* v) { *v = 0; return 0; }};
  IntegratorRequest r = hev_request(&once);
  double result = 42;
  EXPECT_EQ(num_integrate(&r, &result), 1);
  // A zero at the first node ends the integration at once, with no further evaluation.
  EXPECT_EQ(once.calls, 1);
}

// An integrand that grows with its call count never settles: the node
// totals stop it under the default limit, the pass limit under a large one.
TEST(DenseIntegrate, UnsettledEstimateHitsLimits) {
  for (int limit : {0, 1000000}) {
    Fn fn{nullptr};
    // Later passes run at higher call counts, so their estimates keep growing and no two agree.
    fn.body = [&fn](double x, double* v) {
      *v = std::exp(-x) * fn.calls;
      return 0;
    };
    IntegratorRequest r = hev_request(&fn);
    r.node_limit = limit;
    double result = 42;
    EXPECT_EQ(num_integrate(&r, &result), 1) << limit;
    EXPECT_EQ(result, 42);
    // With max_passes at 10, the large node limit lets the counter end at 11, one past the
    // maximum, while the default limit stops the run at 10.
    EXPECT_EQ(r.passes, limit == 0 ? 10 : 11) << limit;
    if (limit == 0) {
      EXPECT_GT(r.right_count, 32767);
    }
  }
}

TEST(DenseIntegrate, StrictBoundaryAndBadRequests) {
  // Terms u·f near 1 all the way down: the left sweep reaches the limit
  // while the last term is far from negligible.
  Fn flat{nullptr};
  // The request needs the address of flat and the body needs r, so flat starts empty and gets its
  // body once r exists.
  IntegratorRequest r = hev_request(&flat);
  r.lower = 1e6;
  // Start moves with lower to keep the offset of 0.001. Near 1e6 doubles are about 1.2e-10 apart,
  // so nodes approaching the limit soon round to the limit itself.
  r.start = 1e6 + 0.001;
  flat.body = [&r](double x, double* v) {
    *v = std::exp(r.lower - x) / (x - r.lower);
    return 0;
  };
  double result = 42;
  EXPECT_EQ(num_integrate(&r, &result), 1);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(r.boundary_hit, 1);
  EXPECT_EQ(r.boundary_node, 1e6);
  EXPECT_NE(r.boundary_term, 0);

  // A step that is zero, negative or NaN is refused before the integrand is called. The result
  // still holds 42 from above, and the last check of this test covers these calls too.
  for (double step : {0.0, -0.3, std::nan("")}) {
    Fn fn{value_of([](double x) { return std::exp(-x); })};
    IntegratorRequest q = hev_request(&fn);
    q.step = step;
    EXPECT_EQ(num_integrate(&q, &result), 1) << step;
    EXPECT_EQ(fn.calls, 0) << step;
  }
  IntegratorRequest none = hev_request(nullptr);
  none.integrand = nullptr;
  EXPECT_EQ(num_integrate(&none, &result), 1);
  EXPECT_EQ(result, 42);
}

}  // namespace
