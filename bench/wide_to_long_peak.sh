#!/bin/sh
# Peak memory of a wide-to-long conversion of one wide row with J
# alternatives (one VARLIST group), read back by a conditional-logit MODEL,
# and of the same conversion written to a member with OUT=. The long data
# set holds J rows of J + 4 doubles (2 GB at J = 16,000); the figures are
# /usr/bin/time's maximum resident set size.
#   bench/wide_to_long_peak.sh [BUILD_DIR] [J ...]   (defaults: build, 4000 8000 16000)
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- 4000 8000 16000
qrv="$build/cli/qrv"
if [ ! -x "$qrv" ]; then
  echo "wide_to_long_peak: $qrv is missing; build the target qrv first" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "wide_to_long_peak: /usr/bin/time is missing" >&2
  exit 2
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/qrv-wide-peak.XXXXXX")
trap 'rm -rf "$dir"' EXIT
for j in "$@"; do
  awk -v j="$j" 'BEGIN {
    srand(1)
    printf "id,mode"; for (k = 1; k <= j; k++) printf ",x%d", k; printf "\n"
    printf "1,X3"; for (k = 1; k <= j; k++) printf ",%.3f", rand(); printf "\n"
  }' > "$dir/wide.csv"
  names=$(awk -v j="$j" 'BEGIN { for (k = 1; k <= j; k++) printf "%sx%d", (k > 1 ? " " : ""), k }')
  cat > "$dir/model.qrv" <<QRV
qrv data='$dir/wide.csv';
  qrvdata varlist(x=($names)) select=mode;
  model _decvar_ = x / type=cl choice=(_alter_);
  id _indid_;
QRV
  cat > "$dir/out.qrv" <<QRV
qrv data='$dir/wide.csv';
  qrvdata varlist(x=($names)) select=mode out=work.long;
  model _decvar_ = x / type=cl choice=(_alter_) noprint;
  id _indid_;
QRV
  for run in model out; do
    if ! /usr/bin/time -v "$qrv" --work "$dir/work" "$dir/$run.qrv" > "$dir/listing.txt" 2> "$dir/log.txt"; then
      echo "wide_to_long_peak: qrv failed; its log:" >&2
      cat "$dir/log.txt" >&2
      exit 1
    fi
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/log.txt")
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/log.txt")
    echo "J=$j $run: peak $((kb / 1024)) MB, wall $wall"
    rm -rf "$dir/work"
  done
done
