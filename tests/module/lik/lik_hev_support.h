// Helpers of the heteroscedastic extreme value tests: small BY groups of
// the long layout (k regressors, response, ID, alternative), a naive
// Gauss–Laguerre evaluator written from the model's formulas with the
// scale of every alternative given directly, and random groups with
// absent, repeated and every kind of chosen alternative.
#pragma once
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "lik_harness.h"

// One observation: x..., y, id, alternative.
inline std::vector<double> hev_obs(std::vector<double> x, double y, double id, double alt) {
  x.push_back(y);
  x.push_back(id);
  x.push_back(alt);
  return x;
}

// An HEV LikSpec over alternatives 1..J (or the given list) with k regressors.
inline LikSpec hev_spec(int32_t k, std::vector<int32_t> alts, std::vector<double> b) {
  LikSpec s;
  s.k = k;
  s.alternatives = std::move(alts);
  s.alt_count = static_cast<int32_t>(s.alternatives.size());
  s.b = std::move(b);
  return s;
}

// The log-likelihood by the formulas: per set with a chosen row i (the last
// nonzero response), P = sum_k w_k exp(-sum_j exp(-(V_i - ln(x_k)/s_i - V_j) s_j))
// over the rows j with response 0; scale[alt] gives each alternative's s.
inline double naive_hev_loglik(const LikSpec& s, const std::map<int32_t, double>& scale,
                               const std::vector<double>& nodes, const std::vector<double>& weights) {
  const int32_t k = s.k;
  double ll = 0.0;
  size_t r = 0;
  while (r < s.obs.size()) {
    size_t end = r;
    while (end < s.obs.size() && s.obs[end][k + 1] == s.obs[r][k + 1]) ++end;
    int chosen = -1;
    std::vector<double> v;
    for (size_t j = r; j < end; ++j) {
      double u = 0.0;
      for (int32_t c = 0; c < k; ++c) u += s.obs[j][c] * s.b[c];
      v.push_back(u);
      if (s.obs[j][k] != 0.0) chosen = static_cast<int>(j - r);
    }
    if (chosen >= 0) {
      const double si = scale.at(static_cast<int32_t>(s.obs[r + chosen][k + 2]));
      double p = 0.0;
      for (size_t q = 0; q < nodes.size(); ++q) {
        double sum = 0.0;
        for (size_t j = r; j < end; ++j) {
          if (s.obs[j][k] != 0.0) continue;
          const double sj = scale.at(static_cast<int32_t>(s.obs[j][k + 2]));
          sum += std::exp(-(v[chosen] - std::log(nodes[q]) / si - v[j - r]) * sj);
        }
        p += weights[q] * std::exp(-sum);
      }
      ll += std::log(p);
    }
    r = end;
  }
  return ll;
}

// Random sets over alternatives 1..4 with k regressors: sets of one to four
// rows, some lacking alternatives, some repeating one (not adjacently), the
// chosen alternative drawn from all four; scales in [0.6, 1.6].
inline LikSpec random_hev_spec(uint32_t seed, int32_t k, int32_t sets) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  LikSpec s = hev_spec(k, {1, 2, 3, 4}, {});
  for (int32_t i = 0; i < k; ++i) s.b.push_back(0.8 * u(gen));
  for (int32_t i = 0; i < 3; ++i) s.b.push_back(1.1 + 0.5 * u(gen));
  for (int32_t id = 1; id <= sets; ++id) {
    std::vector<double> alts;
    const int kind = id % 4;
    if (kind == 0) alts = {1, 2, 3, 4};
    if (kind == 1) alts = {2, 4};                // 1 and 3 absent
    if (kind == 2) alts = {3, 1, 3, 4};          // 3 repeated
    if (kind == 3) alts = {static_cast<double>(1 + gen() % 4)};
    const auto chosen = static_cast<size_t>(gen() % alts.size());
    for (size_t j = 0; j < alts.size(); ++j) {
      std::vector<double> x;
      for (int32_t c = 0; c < k; ++c) x.push_back(u(gen) * (c + 1));
      s.obs.push_back(hev_obs(x, j == chosen ? 1.0 : 0.0, id, alts[j]));
    }
  }
  return s;
}
