#!/usr/bin/env bash
# Snapshot decoding: the snapshot blob of a one-million-row, ten-column sheet (bench/million_rows.hpp)
# decoded into a column store by `quorvex`'s own code (bench/snapshot_file decode, a process of
# its own), side by side with the apache-arrow package in node reading every value of the same
# Arrow stream (bench/arrow_js_decode.js ... values). The two run RUNS times in alternation, each
# process decoding DECODES times; the times are the in-process mean per decode (medians over the
# runs shown), peak RSS from /usr/bin/time -v. "x faster" is node's time over ours (goal >= 3);
# "x decoded" is peak RSS over the decoded store's own size estimate (goal <= 2).
#   bench/snapshot_decode.sh
# Environment: QX_BUILD (default build/release), RUNS (default 5), DECODES (default 3), JOBS
# (build parallelism, default 4), QX_BASELINE (another snapshot_file binary to measure alongside,
# e.g. a build of an earlier commit), NODE_PATH (where apache-arrow is; else it is installed with
# npm from tests/columnar/arrow_js into the build directory). Without node or npm the node side
# is skipped and said so. Never run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
require_gnu_time
build=${QX_BUILD:-build/release}
runs=${RUNS:-5}
decodes=${DECODES:-3}

build_release snapshot_file
tool=$build/bench/snapshot_file
[ -x "$tool" ] || { echo "snapshot_decode.sh: $tool is missing" >&2; exit 1; }

node_ok=""
if command -v node >/dev/null; then
  if [ -z "${NODE_PATH:-}" ]; then
    js_dir=$(realpath "$build")/arrow_js
    if [ ! -f "$js_dir/node_modules/apache-arrow/package.json" ] && command -v npm >/dev/null; then
      mkdir -p "$js_dir"
      cp tests/columnar/arrow_js/package.json tests/columnar/arrow_js/package-lock.json "$js_dir/"
      npm --prefix "$js_dir" ci --no-audit --no-fund >/dev/null 2>&1 || true
    fi
    export NODE_PATH=$js_dir/node_modules
  fi
  [ -f "$NODE_PATH/apache-arrow/package.json" ] && node_ok=1
fi
[ -n "$node_ok" ] || echo "snapshot_decode.sh: node or apache-arrow unavailable: node side skipped" >&2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-snapshot-decode-XXXXXX")
report=$tmp/time.txt
trap 'rm -rf "$tmp"' EXIT
"$tool" make "$tmp" >"$tmp/made.json"
blob=$tmp/snapshot.blob
stream=$tmp/snapshot.arrows

# Runs "$@" once under /usr/bin/time -v; prints "<seconds from its JSON> <peak RSS KiB> <JSON>".
measure() {
  if ! /usr/bin/time -v -o "$report" "$@" >"$tmp/out.json" 2>"$tmp/err.txt"; then
    echo "snapshot_decode.sh: failed: $*" >&2
    cat "$tmp/err.txt" "$report" >&2
    exit 1
  fi
  local rss seconds
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
  seconds=$(grep -o '"seconds[a-z_]*":[0-9.e+-]*' "$tmp/out.json" | head -1 | cut -d: -f2)
  echo "$seconds $rss $(cat "$tmp/out.json")"
}

names=(ours)
cmds=("$tool decode $blob $decodes")
if [ -n "${QX_BASELINE:-}" ]; then
  names+=(baseline)
  cmds+=("$QX_BASELINE decode $blob $decodes")
fi
if [ -n "$node_ok" ]; then
  names+=(node)
  cmds+=("node bench/arrow_js_decode.js $stream $decodes values")
fi

declare -A secs rss
decoded_bytes=""
for ((r = 1; r <= runs; r++)); do
  for i in "${!names[@]}"; do
    read -r s m json < <(measure ${cmds[$i]})
    secs[${names[$i]}]+="$s "
    rss[${names[$i]}]+="$m "
    if [ "${names[$i]}" = ours ]; then
      decoded_bytes=$(grep -o '"decoded_bytes":[0-9]*' <<<"$json" | cut -d: -f2)
    fi
  done
done

echo
echo "snapshot:       $(cat "$tmp/made.json")"
echo "decoded bytes:  $decoded_bytes (the decoded store's own estimate)"
echo "runs:           $runs (medians), $decodes decodes a process"
echo
printf '%-40s %12s %10s %13s %10s\n' "decoder" "s / decode" "x faster" "peak RSS MB" "x decoded"
node_s=""
[ -n "$node_ok" ] && node_s=$(med "${secs[node]}")
label() {
  case $1 in
    ours) echo "quorvex from_arrow_bytes" ;;
    baseline) echo "baseline from_arrow_bytes" ;;
    node) echo "apache-arrow JS, every value read" ;;
  esac
}
for name in "${names[@]}"; do
  s=$(med "${secs[$name]}")
  m=$(med "${rss[$name]}")
  faster=-
  [ -n "$node_s" ] && faster=$(awk -v n="$node_s" -v s="$s" 'BEGIN { printf "%.2f", (s > 0 ? n / s : 0) }')
  x_dec=$(awk -v m="$m" -v d="$decoded_bytes" 'BEGIN { printf "%.2f", (d > 0 ? m * 1024 / d : 0) }')
  printf '%-40s %12s %10s %13.1f %10s\n' "$(label "$name")" "$s" "$faster" \
    "$(awk -v m="$m" 'BEGIN { print m / 1024 }')" "$x_dec"
done
