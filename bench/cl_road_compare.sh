#!/bin/sh
# The conditional-logit road of this tree against another revision's,
# measured in one run on 20,000 choice sets of 5 alternatives and 10
# regressors: builds REV from its git tree (with this tree's cl_road_bench
# added to it) beside this tree's build, then, round by round and taking
# turns, runs both builds' cl_road_bench (CSV load, the pass with and
# without the Hessian, the whole run through the step runner) and times a
# whole qrv process of the same fit; and the heteroscedastic extreme value
# gradient pass of lik_hev_bench. Prints each figure's minimum and
# median for both builds and the ratio of the medians, REV over this: CPU
# time of the benchmark's thread (the figures that stay comparable on a busy
# machine), the whole run's wall time too, and the process's wall time.
#   bench/cl_road_compare.sh REV [BUILD_DIR] [ROUNDS]   (defaults: build, 5)
# The other revision is built in BUILD_DIR/compare-base.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: bench/cl_road_compare.sh REV [BUILD_DIR] [ROUNDS]" >&2
  exit 2
fi
rev=$1
build=${2:-build}
rounds=${3:-5}
jobs=${JOBS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$(pwd)/$build ;; esac
base=$build/compare-base
launcher=""
if command -v ccache > /dev/null 2>&1; then launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache; fi
targets="--target cl_road_bench --target qrv --target cl_bench_data --target lik_hev_bench"

commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")
echo "building $rev in $base/src"
# The tree of an earlier call is kept when it is of the same commit.
if [ "$(cat "$base/commit" 2> /dev/null)" != "$commit" ]; then
  rm -rf "$base"
  mkdir -p "$base/src"
  git -C "$root" archive "$commit" | tar -x -C "$base/src"
  echo "$commit" > "$base/commit"
fi
cp "$root/bench/cl_road_bench.cpp" "$base/src/bench/"
if ! grep -q cl_road_bench "$base/src/bench/CMakeLists.txt"; then
  printf '%s\n' 'qrv_add_bench(cl_road_bench cl_road_bench.cpp)' \
    'target_link_libraries(cl_road_bench PRIVATE hostsys optimizer)' >> "$base/src/bench/CMakeLists.txt"
fi
cmake -S "$base/src" -B "$base/src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo $launcher > "$base/configure.log"
cmake --build "$base/src/build" -j "$jobs" $targets > "$base/build.log"
echo "building this tree in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo $launcher > "$base/configure-this.log"
cmake --build "$build" -j "$jobs" $targets > "$base/build-this.log"

dir=$(mktemp -d "${TMPDIR:-/tmp}/qrv-cl-road.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$build/bench/cl_bench_data" "$dir/cl.csv" 20000
cat > "$dir/cl.qrv" <<QRV
qrv data='$dir/cl.csv';
  id id;
  model y = x1-x10 / choice=(alt 1 2 3 4 5) type=cl;
QRV

# One line per figure and run: build figure value.
results=$dir/results
: > "$results"
run_side() {
  side=$1
  tree=$2
  "$tree/bench/cl_road_bench" --benchmark_format=csv 2> /dev/null |
    awk -F, -v side="$side" '
      $1 ~ /BM_/ {
        name = $1; gsub(/"/, "", name); sub(/\/.*/, "", name)
        print side, name "_cpu_ms", $4
        if (name == "BM_ClWholeRun") print side, name "_real_ms", $3
        if (name == "BM_ClCsvLoad") print side, "BM_ClCsvLoad_GB_per_s", $6 / 1e9
      }' >> "$results"
  # The heteroscedastic gradient pass: its routine's rate, sets per second.
  "$tree/bench/lik_hev_bench" --benchmark_filter=gradient --benchmark_format=csv 2> /dev/null |
    awk -F, -v side="$side" '
      NR == 1 { for (i = 1; i <= NF; ++i) if ($i ~ /routine_sets_per_s/) col = i }
      $1 ~ /BM_/ && col { print side, "hev_gradient_ksets_per_s", $col / 1e3 }' >> "$results"
  start=$(date +%s%N)
  "$tree/cli/qrv" "$dir/cl.qrv" > "$dir/listing.txt" 2> "$dir/log.txt" || {
    echo "cl_road_compare: qrv of $side failed; its log:" >&2
    cat "$dir/log.txt" >&2
    exit 1
  }
  end=$(date +%s%N)
  echo "$side qrv_process_ms $(( (end - start) / 1000000 ))" >> "$results"
}
round=1
while [ "$round" -le "$rounds" ]; do
  run_side this "$build"
  run_side base "$base/src/build"
  echo "round $round done"
  round=$((round + 1))
done

echo
echo "figure                      $rev min / median      this min / median      ratio of medians ($rev / this)"
sort -k2,2 -k1,1 -k3,3g "$results" | awk '
  function report(   i, bm, tm) {
    if (fig == "") return
    bm = nb % 2 ? b[(nb + 1) / 2] : (b[nb / 2] + b[nb / 2 + 1]) / 2
    tm = nt % 2 ? t[(nt + 1) / 2] : (t[nt / 2] + t[nt / 2 + 1]) / 2
    printf "%-27s %10.3f / %-10.3f %10.3f / %-10.3f %8.2f\n", fig, b[1], bm, t[1], tm, (tm > 0 ? bm / tm : 0)
  }
  $2 != fig { report(); fig = $2; nb = 0; nt = 0 }
  $1 == "base" { b[++nb] = $3 }
  $1 == "this" { t[++nt] = $3 }
  END { report() }'
echo "(for the rates, GB_per_s and ksets_per_s, the minimum is the slowest run and a ratio below 1 is a gain)"
