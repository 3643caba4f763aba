#!/bin/bash
# Runs both fuzzing targets for SECONDS each, one after the other, on
# corpora seeded from the script cases and the CSV fixtures.
# Usage: run_fuzz.sh BUILD_DIR SECONDS
set -u
build=${1:?build dir}
seconds=${2:-600}
src=$(cd "$(dirname "$0")/../.." && pwd)
for t in parse_step csv_member; do
  corpus=$build/corpus-$t
  found=$build/found-$t
  mkdir -p "$corpus" "$found"
  if [ "$t" = parse_step ]; then
    for f in "$src"/tests/scripts/cases/*/script.qrv "$src"/examples/*.qrv; do cp "$f" "$corpus/$(basename "$(dirname "$f")")-$(basename "$f")"; done
  else
    for f in "$src"/tests/scripts/cases/*/*.csv "$src"/tests/hostsys/data/fixtures/*.csv; do
      [ "$(stat -c %s "$f")" -le 65536 ] && cp "$f" "$corpus/$(basename "$(dirname "$f")")-$(basename "$f")"
    done
  fi
  cp "$src"/tests/fuzz/regress/$t/* "$corpus/" 2>/dev/null
  # Output of the host's log is closed (fd 2) so the engine's own report
  # stays readable; -artifact_prefix keeps what it finds.
  "$build/tests/fuzz/fuzz_$t" "$corpus" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=2 -artifact_prefix="$found/" -print_final_stats=1 2>&1 | tail -n 30
  echo "fuzz_$t: found $(ls "$found" | wc -l) input(s) in $found"
done
