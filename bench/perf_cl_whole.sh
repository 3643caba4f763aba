#!/bin/sh
# Times a whole qrv run of a conditional-logit fit: 20,000 choice sets of 5
# alternatives and 10 regressors (the benchmark data, fixed seed), read from
# CSV, both data passes, the Newton-Raphson fit, covariance and the printed
# tables. Three runs; prints the best wall time.
#   bench/perf_cl_whole.sh [BUILD_DIR] [SETS]     (defaults: build, 20000)
set -eu
build=${1:-build}
sets=${2:-20000}
qrv="$build/cli/qrv"
gen="$build/bench/cl_bench_data"
for f in "$qrv" "$gen"; do
  if [ ! -x "$f" ]; then
    echo "perf_cl_whole: $f is missing; build the targets qrv and cl_bench_data first" >&2
    exit 2
  fi
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/qrv-cl-whole.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$gen" "$dir/cl.csv" "$sets"
cat > "$dir/cl.qrv" <<QRV
qrv data='$dir/cl.csv';
  id id;
  model y = x1-x10 / choice=(alt 1 2 3 4 5) type=cl;
QRV
best=""
for run in 1 2 3; do
  start=$(date +%s%N)
  "$qrv" "$dir/cl.qrv" > "$dir/listing.txt" 2> "$dir/log.txt" || {
    echo "perf_cl_whole: qrv failed; its log:" >&2
    cat "$dir/log.txt" >&2
    exit 1
  }
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  echo "run $run: $ms ms"
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
echo "best of 3, $sets sets: $best ms"
