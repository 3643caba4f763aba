#!/bin/sh
# The mixed logit of this tree against another revision's, measured in one
# run on the Electricity data (peer data): builds REV from its git tree
# beside this tree's build, then, round by round and taking turns, runs
# both builds' sim_mxl_bench (one objective-and-gradient callback, thread
# CPU seconds, R = 100, 500, 1000) and mxl_fit_bench (a whole fit from the
# default start, wall and CPU seconds). Prints each figure's minimum and
# median for both builds and the ratio of the medians, REV over this
# (above 1: this tree is faster).
#   bench/mxl_compare.sh REV [BUILD_DIR] [ROUNDS]   (defaults: build, 3)
# The other revision is built in BUILD_DIR/compare-mxl.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: bench/mxl_compare.sh REV [BUILD_DIR] [ROUNDS]" >&2
  exit 2
fi
rev=$1
build=${2:-build}
rounds=${3:-3}
jobs=${JOBS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$(pwd)/$build ;; esac
base=$build/compare-mxl
launcher=""
if command -v ccache > /dev/null 2>&1; then launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache; fi
targets="--target sim_mxl_bench --target mxl_fit_bench"
# Both builds read the peer data this tree is configured with.
peer=$(sed -n 's/^QRV_PEER_DATA:PATH=//p' "$build/CMakeCache.txt" 2> /dev/null || true)
if [ -z "$peer" ]; then peer=$root/../shared/peer-data; fi

commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")
echo "building $rev in $base/src"
# The tree of an earlier call is kept when it is of the same commit.
if [ "$(cat "$base/commit" 2> /dev/null)" != "$commit" ]; then
  rm -rf "$base"
  mkdir -p "$base/src"
  git -C "$root" archive "$commit" | tar -x -C "$base/src"
  echo "$commit" > "$base/commit"
fi
# The flags of a checkout's usual build, so that a compiler cache serves
# the other revision's objects.
cmake -S "$base/src" -B "$base/src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRV_WERROR=ON -DQRV_PEER_DATA="$peer" \
  $launcher > "$base/configure.log"
cmake --build "$base/src/build" -j "$jobs" $targets > "$base/build.log"
echo "building this tree in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRV_PEER_DATA="$peer" $launcher \
  > "$base/configure-this.log"
cmake --build "$build" -j "$jobs" $targets > "$base/build-this.log"

dir=$(mktemp -d "${TMPDIR:-/tmp}/qrv-mxl.XXXXXX")
trap 'rm -rf "$dir"' EXIT
# One line per figure and run: build figure value.
results=$dir/results
: > "$results"
run_side() {
  side=$1
  tree=$2
  "$tree/bench/sim_mxl_bench" --benchmark_format=csv > "$dir/cb.csv" 2> "$dir/cb.err" || true
  if grep -q error_occurred "$dir/cb.csv" && grep -q '"true"\|,true,' "$dir/cb.csv"; then
    echo "mxl_compare: sim_mxl_bench of $side reported an error:" >&2
    cat "$dir/cb.csv" >&2
    exit 1
  fi
  awk -F, -v side="$side" '
    NR == 1 { for (i = 1; i <= NF; ++i) if ($i ~ /eval_s/) col = i }
    $1 ~ /BM_/ && col { name = $1; gsub(/"/, "", name); sub(/^BM_MxlCallback\//, "R", name)
                        print side, "callback_" name "_cpu_ms", $col * 1e3 }' "$dir/cb.csv" >> "$results"
  "$tree/bench/mxl_fit_bench" --benchmark_format=csv > "$dir/fit.csv" 2> "$dir/fit.err" || true
  awk -F, -v side="$side" '
    $1 ~ /BM_/ { name = $1; gsub(/"/, "", name); sub(/^BM_MxlElectricityFit\//, "R", name); sub(/\/.*/, "", name)
                 print side, "fit_" name "_real_s", $3; print side, "fit_" name "_cpu_s", $4 }' "$dir/fit.csv" >> "$results"
}
round=1
while [ "$round" -le "$rounds" ]; do
  run_side this "$build"
  run_side base "$base/src/build"
  echo "round $round done"
  round=$((round + 1))
done

if [ ! -s "$results" ]; then
  echo "mxl_compare: no figures (are the peer data in $peer?)" >&2
  exit 1
fi
echo
echo "figure                      $rev min / median      this min / median      ratio of medians ($rev / this)"
sort -k2,2 -k1,1 -k3,3g "$results" | awk '
  function report(   bm, tm) {
    if (fig == "") return
    bm = nb % 2 ? b[(nb + 1) / 2] : (b[nb / 2] + b[nb / 2 + 1]) / 2
    tm = nt % 2 ? t[(nt + 1) / 2] : (t[nt / 2] + t[nt / 2 + 1]) / 2
    printf "%-27s %10.3f / %-10.3f %10.3f / %-10.3f %8.2f\n", fig, b[1], bm, t[1], tm, (tm > 0 ? bm / tm : 0)
  }
  $2 != fig { report(); fig = $2; nb = 0; nt = 0 }
  $1 == "base" { b[++nb] = $3 }
  $1 == "this" { t[++nt] = $3 }
  END { report() }'
