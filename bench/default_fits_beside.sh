#!/bin/sh
# The default fits' figures of this build beside another checkout's, run in
# turn in one call so that the times meet the same load. OTHER_BUILD is the
# build folder of the other checkout with bench/default_fits.cpp copied into
# its bench/ and its CMakeLists.txt entry, target default_fits built.
#   bench/default_fits_beside.sh OTHER_BUILD [BUILD] [RUNS]   (defaults: build, 3)
set -eu
other=${1:?usage: default_fits_beside.sh OTHER_BUILD [BUILD] [RUNS]}
build=${2:-build}
runs=${3:-3}
for b in "$build" "$other"; do
  if [ ! -x "$b/bench/default_fits" ]; then
    echo "default_fits_beside: $b/bench/default_fits is missing; build the target default_fits there" >&2
    exit 2
  fi
done
for b in "$build" "$other"; do
  echo "== $b"
  "$b/bench/default_fits" "$runs" 2>/dev/null
done
