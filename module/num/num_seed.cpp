// Seed set-up through the host's clock and macro-variable services.
#include "num/num_seed.h"

#include <cmath>

#include "host/host_task.h"
#include "host/host_vectors.h"

namespace {

// Name length and value code of a numeric macro variable.
constexpr int32_t kMacroNameLength = 9;
constexpr int32_t kMacroNumeric = 0x46;

void publish_seed(const char* name, int32_t seed) {
  HostMacroScope* scope = host_macro_scope(host_current_task_handle());
  host_macro_set(scope, name, kMacroNameLength, static_cast<double>(seed), kMacroNumeric, 0);
}

// A seed in 1..1000000000 from the clock's milliseconds and their fraction.
int32_t seed_from_clock() {
  const double v = host_time_ms() * 0.001;
  double frac = v - std::floor(v);
  // A clock that is not finite would make the conversion below undefined.
  if (!(frac >= 0.0 && frac < 1.0)) frac = 0.0;
  return static_cast<int32_t>(std::floor(frac * 1e9)) + 1;
}

}  // namespace

void num_seed_setup(int32_t* seed, int32_t type) {
  if (type == kNumSeedStepEnd) {
    publish_seed("SYSRANEND", *seed);
  } else if (type == kNumSeedModel) {
    if (!(*seed > 0 && *seed < 2147483647)) *seed = seed_from_clock();
    publish_seed("SYSRANDOM", *seed);
  }
}
