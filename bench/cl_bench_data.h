// The conditional-logit benchmark data: sets choice sets of 5 alternatives
// and 10 regressors from a fixed seed, as a CSV with columns id, alt, y,
// x1..x10 (one chosen row per set). The same stream as the likelihood
// benchmark's rows, so every benchmark of this road fits the same numbers;
// the first N sets of a longer file are the file of N sets.
#pragma once
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

inline constexpr int32_t kClBenchAlts = 5;
inline constexpr int32_t kClBenchK = 10;
inline constexpr uint64_t kClBenchSeed = 20261215;

// Writes the CSV to path; false when the file cannot be written.
inline bool cl_bench_write_csv(const std::string& path, int32_t sets) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::mt19937_64 gen(kClBenchSeed);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int32_t i = 0; i < kClBenchK; ++i) (void)u(gen);  // the parameter draws of the likelihood benchmark
  std::fputs("id,alt,y", f);
  for (int32_t i = 1; i <= kClBenchK; ++i) std::fprintf(f, ",x%d", i);
  std::fputc('\n', f);
  for (int32_t s = 0; s < sets; ++s) {
    const int32_t chosen = static_cast<int32_t>(gen() % kClBenchAlts);
    for (int32_t j = 0; j < kClBenchAlts; ++j) {
      std::fprintf(f, "%d,%d,%d", s + 1, j + 1, j == chosen ? 1 : 0);
      for (int32_t i = 0; i < kClBenchK; ++i) std::fprintf(f, ",%.17g", u(gen));
      std::fputc('\n', f);
    }
  }
  return std::fclose(f) == 0;
}
