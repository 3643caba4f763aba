#!/usr/bin/env bash
# snapshot.sh QRV OUTDIR
# Runs every end-to-end case under tests/scripts/cases and every example
# script with a fixed clock, message ids, a JSON document and a fixed WORK,
# and keeps per run: the listing, the log, the document, the exit status
# and the files written. Two snapshots taken from two builds are compared
# with `diff -r`: a change meant to keep every result shows no difference.
# The output root is replaced by <ROOT> in every kept text, so snapshots
# taken into different directories compare equal.
set -u
if [ $# -ne 2 ]; then
  echo "usage: snapshot.sh QRV OUTDIR" >&2
  exit 2
fi
qrv=$(realpath "$1")
root=$(realpath -m "$2")
top=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$root"
mkdir -p "$root"

run_one() {  # name run_dir script [case args...]
  local name=$1 run_dir=$2 script=$3
  shift 3
  local dest="$root/$name"
  mkdir -p "$dest/out" "$dest/work"
  local extra=()
  case " $* " in *" --json "*) ;; *) extra+=(--json "$dest/doc.json") ;; esac
  case " $* " in *" --clock-ms "*) ;; *) extra+=(--clock-ms 0) ;; esac
  case " $* " in *" --ids "*) ;; *) extra+=(--ids) ;; esac
  (cd "$run_dir" && TMPDIR="$dest/work" "$qrv" "$@" "${extra[@]}" \
     --lib out="$dest/out" --work "$dest/work" "$script" \
     >"$dest/listing.lst" 2>"$dest/log.txt")
  echo $? >"$dest/exit"
  # Keep text outputs comparable across roots.
  find "$dest" -type f -print0 | while IFS= read -r -d '' f; do
    if grep -Iq . "$f" 2>/dev/null; then sed -i "s#$dest#<ROOT>#g; s#$root#<ROOT>#g" "$f"; fi
  done
}

for dir in "$top"/tests/scripts/cases/*/; do
  name=$(basename "$dir")
  args=()
  [ -f "$dir/args" ] && read -r -a args <"$dir/args"
  if [ -f "$dir/script.path" ]; then
    path=$(realpath "$dir/$(head -n1 "$dir/script.path")")
    run_one "case-$name" "$(dirname "$path")" "$(basename "$path")" "${args[@]}"
  else
    run_one "case-$name" "$dir" script.qrv "${args[@]}"
  fi
done
for script in "$top"/examples/*.qrv; do
  run_one "example-$(basename "$script" .qrv)" "$top/examples" "$(basename "$script")"
done
echo "snapshot of $(ls "$root" | wc -l) runs in $root"
