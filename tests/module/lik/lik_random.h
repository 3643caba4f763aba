// Random conditional-logit BY groups for the derivative tests: sets of one
// to five rows with one chosen row, k regressors, from a fixed seed.
#pragma once
#include <random>

#include "lik_harness.h"

inline LikSpec random_spec(uint32_t seed, int32_t k, int32_t sets) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  std::uniform_int_distribution<int> size(1, 5);
  LikSpec s;
  s.k = k;
  s.alt_count = 5;
  for (int32_t i = 0; i < k; ++i) s.b.push_back(u(gen));
  for (int32_t id = 1; id <= sets; ++id) {
    const int n = size(gen);
    const int c = static_cast<int>(gen() % static_cast<uint32_t>(n));
    for (int j = 0; j < n; ++j) {
      std::vector<double> o;
      for (int32_t i = 0; i < k; ++i) o.push_back(u(gen) * (i + 1));
      o.push_back(j == c ? 1.0 : 0.0);
      o.push_back(id);
      o.push_back(j + 1);
      s.obs.push_back(o);
    }
  }
  return s;
}
