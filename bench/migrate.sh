#!/usr/bin/env bash
# `quorvex columnar migrate` of a whole workspace on a data directory of at least 1 GB, side by
# side with its floor: `cp` of the record log (wal/wal.bin) and a sync of the copy. Before each
# migration the column log and the migration manifest are removed, so every run migrates every
# sheet from scratch. The commands run RUNS times in alternation (page cache warmed first); wall
# time and peak RSS come from /usr/bin/time -v, medians shown; peak RSS is compared with the live
# data (the key and value bytes the record store holds after replay). Goals: <= 4x the floor,
# peak RSS <= 1.3x the live data.
#   bench/migrate.sh [data-dir]
# A given directory is copied into a temporary directory first (it is never changed); without
# one, a directory of BYTES (default 1G) is laid out there by gen_demo_datadir. Environment:
# QX_BUILD (default build/release), RUNS (default 5), BYTES, WORKSPACE (the workspace to migrate;
# read from the generator's output, or from a "workspace ws_..." line of <data-dir>.summary),
# LIVE_BYTES (else read as "live_bytes" from that summary), JOBS (build parallelism, default 4),
# QX_BASELINE (another quorvex binary to measure alongside, e.g. a build of an earlier commit),
# KEEP (a directory to keep the last run's column log in, for byte comparisons). Never run by the
# tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
require_gnu_time
build=${QX_BUILD:-build/release}
runs=${RUNS:-5}
bytes=${BYTES:-1G}

build_release quorvex gen_demo_datadir
quorvex=$build/bin/quorvex
for bin in "$quorvex" "$build/bin/gen_demo_datadir"; do
  [ -x "$bin" ] || { echo "migrate.sh: $bin is missing" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-migrate-XXXXXX")
report=$tmp/time.txt
trap 'rm -rf "$tmp"' EXIT
dir=$tmp/data
workspace=${WORKSPACE:-}
live_bytes=${LIVE_BYTES:-}
if [ $# -ge 1 ]; then
  summary=${1%/}.summary
  if [ -f "$summary" ]; then
    [ -n "$workspace" ] || workspace=$(grep -o 'ws_[0-9A-Za-z]*' "$summary" | head -1 || true)
    [ -n "$live_bytes" ] || live_bytes=$(awk '$1 == "live_bytes" { print $NF }' "$summary" | head -1)
  fi
  echo "copying $1 to $dir ..." >&2
  cp -a "$1" "$dir"
else
  echo "laying out a data directory of $bytes in $dir ..." >&2
  out=$("$build/bin/gen_demo_datadir" "$dir" --bytes "$bytes")
  echo "$out" >&2
  [ -n "$workspace" ] || workspace=$(awk '$1 == "workspace" { print $2 }' <<<"$out")
  [ -n "$live_bytes" ] || live_bytes=$(awk '$1 == "live_bytes" { print $NF }' <<<"$out")
fi
[ -n "$workspace" ] || { echo "migrate.sh: no workspace (set WORKSPACE)" >&2; exit 1; }
log=$dir/wal/wal.bin
[ -f "$log" ] || { echo "migrate.sh: no log at $log" >&2; exit 1; }
log_bytes=$(stat -c %s "$log")
rm -f "$dir/coldelta" "$dir/columnar-migrate-manifest.json"


copy=$tmp/copy.bin
names=(floor migrate)
cmds=("sh -c 'cp $log $copy && sync $copy'"
      "$quorvex columnar migrate --data-dir $dir --workspace $workspace")
if [ -n "${QX_BASELINE:-}" ]; then
  names+=(baseline)
  cmds+=("$QX_BASELINE columnar migrate --data-dir $dir --workspace $workspace")
fi

cat "$log" >/dev/null  # warm the page cache
declare -A wall rss
for ((r = 1; r <= runs; r++)); do
  for i in "${!names[@]}"; do
    rm -f "$copy" "$dir/coldelta" "$dir/columnar-migrate-manifest.json"
    read -r w m < <(eval measure "${cmds[$i]}")
    wall[${names[$i]}]+="$w "
    rss[${names[$i]}]+="$m "
    if [ -n "${KEEP:-}" ] && [ "${names[$i]}" != floor ]; then
      mkdir -p "$KEEP"
      cp "$dir/coldelta" "$KEEP/coldelta.${names[$i]}"
    fi
  done
done
rm -f "$copy"

floor_wall=$(med "${wall[floor]}")
coldelta_bytes=$(stat -c %s "$dir/coldelta" 2>/dev/null || echo -)
echo
echo "data directory: ${1:-generated, $bytes} (workspace $workspace)"
echo "log bytes:      $log_bytes"
echo "coldelta bytes: $coldelta_bytes"
[ -n "$live_bytes" ] && echo "live bytes:     $live_bytes"
echo "runs:           $runs (medians)"
echo
label() {
  case $1 in
    floor) echo "cp + sync of the log (floor)" ;;
    migrate) echo "quorvex columnar migrate" ;;
    baseline) echo "baseline columnar migrate" ;;
  esac
}
wall_rss_table
