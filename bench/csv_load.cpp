// Loading a member: a generated CSV of 10^6 rows of 10 numbers read into a
// data set, beside a plain split of the same text into lines and fields,
// the floor any CSV reader stands on. Both report bytes per second; the
// load also reports its rate as a share of the split's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <string_view>

#include "data/csv.h"

namespace {

const std::string& generated_csv() {
  static const std::string text = [] {
    std::mt19937_64 rng(20261215);
    std::uniform_real_distribution<double> u(-1000, 1000);
    std::string t = "v0,v1,v2,v3,v4,v5,v6,v7,v8,v9\n";
    char buf[32];
    for (int r = 0; r < 1000000; ++r) {
      for (int c = 0; c < 10; ++c) {
        if (c) t.push_back(',');
        int n = std::snprintf(buf, sizeof buf, "%.6g", u(rng));
        t.append(buf, static_cast<size_t>(n));
      }
      t.push_back('\n');
    }
    return t;
  }();
  return text;
}

// The plain split: lines at '\n', fields at ','.
size_t plain_split(std::string_view rest) {
  size_t fields = 0;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    for (size_t p = 0;; ++fields) {
      size_t c = line.find(',', p);
      benchmark::DoNotOptimize(line.substr(p, c - p).data());
      if (c == std::string_view::npos) break;
      p = c + 1;
    }
  }
  return fields;
}

// Seconds per pass of the plain split, measured by the split's benchmark
// (which runs first) so the load can report its rate as a share of it.
double g_split_seconds = 0;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PlainLineSplit(benchmark::State& state) {
  const std::string& text = generated_csv();
  int64_t n = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_split(text));
    ++n;
  }
  g_split_seconds = seconds_since(t0) / static_cast<double>(std::max<int64_t>(1, n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_CsvLoad(benchmark::State& state) {
  const std::string& text = generated_csv();
  int64_t n = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Table t;
    CsvReadInfo info;
    DataError err;
    if (!parse_csv_member(text, "bench.csv", "", "", t, info, err)) state.SkipWithError(err.text().c_str());
    benchmark::DoNotOptimize(t.bytes.data());
    ++n;
  }
  double per_pass = seconds_since(t0) / static_cast<double>(std::max<int64_t>(1, n));
  // The load's rate as a share of the plain split's (1 = as fast).
  if (g_split_seconds > 0) state.counters["rate_vs_split"] = g_split_seconds / per_pass;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The same load into one table again and again: the reader's own work,
// without the first touch of the table's memory, which a fresh table pays
// to the operating system (on a virtual machine, often more than the
// reading itself).
void BM_CsvLoadReused(benchmark::State& state) {
  const std::string& text = generated_csv();
  Table t;
  int64_t n = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    CsvReadInfo info;
    DataError err;
    if (!parse_csv_member(text, "bench.csv", "", "", t, info, err)) state.SkipWithError(err.text().c_str());
    benchmark::DoNotOptimize(t.bytes.data());
    ++n;
  }
  double per_pass = seconds_since(t0) / static_cast<double>(std::max<int64_t>(1, n));
  if (g_split_seconds > 0) state.counters["rate_vs_split"] = g_split_seconds / per_pass;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_PlainLineSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvLoadReused)->Unit(benchmark::kMillisecond);

}  // namespace
