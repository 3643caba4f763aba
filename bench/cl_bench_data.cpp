// Writes the conditional-logit benchmark data (cl_bench_data.h) as a CSV:
//   cl_bench_data FILE [SETS]   (default 20,000 sets)
#include <cstdio>
#include <cstdlib>

#include "cl_bench_data.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: cl_bench_data FILE [SETS]\n");
    return 2;
  }
  const long sets = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 20000;
  if (sets < 1 || sets > 10000000) {
    std::fprintf(stderr, "cl_bench_data: SETS must be from 1 to 10000000\n");
    return 2;
  }
  if (!cl_bench_write_csv(argv[1], static_cast<int32_t>(sets))) {
    std::fprintf(stderr, "cl_bench_data: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
