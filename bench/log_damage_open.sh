#!/usr/bin/env bash
# Opening a log that ends in a torn frame followed by TAIL (default 64M) bytes of one shape: each
# case's marginal time (the open with the tail minus the same open without it) beside the marginal
# time of an honest text tail of the same size in the same log. Goal: every case <= 3x its log's
# text tail. The column log (`coldelta`) is opened by `columnar reverse-export --all --dry-run`,
# the record log (`wal/wal.bin`) by `store check`; before each run the log is laid down again from
# its copy without a tail and the tail, outside the timing, whether or not the open cut it.
#   text            cell text (the reference), both logs
#   nested-chain    frames 12 bytes apart each stating the length that ends at one last whole
#                   frame, each checksum matching, each payload beginning with a record envelope
#                   (bench/nested_chain_tail), column log
#   dense-heads     the unit 01 fb 00 00 (every fourth offset a candidate), column log
#   dense-ones      bytes 0x01 (every offset a candidate stating 16 MiB), record log
#   cbor01          a CBOR array of 0/1 integers, one byte each (honest), record log
#   nested-batch    64 frames whose checksums match, nested and all running to the end, each a
#                   Batch of 4-byte Deletes one short, decoding to its last byte, record log
#   nested-compacted  the same with CompactedChunks records whose id array is one id short,
#                   column log
#   frames          9-byte frames whose checksum matches, none a record, both logs
#   dense-far       every fourth offset a candidate ending far away, at a different place each
#                   time, both logs
#   counters        u32 LE counters (honest), record log
#   bitmap          01 00 00 00, a boolean column true on every 32nd row (honest), column log
#   random          RANDOM_TAIL (default 200M) random bytes (honest), record log; its reference
#                   is the text tail scaled to its size
# The column log's records that hold a JSON cell, its text `[{},{},...]` (about 1.4 M objects in
# a little under 4 MiB), <kind> one of append (AppendRow), update (UpdateCells) and tombstoned
# (TombstonedRow), each in the record envelope and, with -legacy, in the legacy form:
#   json-nested-<kind>[-legacy]  64 frames whose checksums match, nested and all running to the
#                   end, sharing one JSON cell; each record fails on the next pair, ordinary text
#   json-chain-<kind>[-legacy]   text, then whole frames one after the other to the end, each a
#                   record holding the JSON cell and stating one cell more
# The column log's records in the record envelope, 64 frames nested as json-nested is:
#   skipped-<kind>  about 2 M map entries of no known field (one in eight holding another), then
#                   the map ends without its fields; <kind> softdelete (SoftDelete), addcolumn (the
#                   AddColumn map of a SchemaChange) or snapshotref (WriteChunkSnapshotRef)
#   snapshot-definite, snapshot-indefinite, snapshot-chunks  a WriteChunkSnapshot whose bytes
#                   are an array of about 4 M one-byte integers of definite length (stating one
#                   more), one of indefinite length, or a byte string of indefinite length in
#                   2 M one-byte chunks; each fails on a text where the next byte belongs
# (shapes other than nested-chain: bench/crafted_tail). Peak RSS is shown beside the text tail's,
# both beyond the open without a tail (goal: <= 2x).
#   bench/log_damage_open.sh [data-dir]
# A given directory must hold wal/wal.bin and coldelta (a migrated data directory); it is copied,
# never changed. Without one, a directory of BYTES (default 64M) is laid out by gen_demo_datadir
# and migrated. Each open runs RUNS times (default 5), with and without its tail in alternation,
# page cache warmed; wall time and peak RSS come from /usr/bin/time -v, medians shown.
# Environment: QX_BUILD (default build/release: the generators, and quorvex unless QX_QUORVEX
# names another binary, e.g. a build of an earlier commit), RUNS, BYTES, TAIL, RANDOM_TAIL, CASES
# (a space-separated subset), JOBS (build parallelism, default 4), TMPDIR. Never run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
require_gnu_time
build=${QX_BUILD:-build/release}
runs=${RUNS:-5}
bytes=${BYTES:-64M}
tail_bytes=$(numfmt --from=iec "${TAIL:-64M}")
random_bytes=$(numfmt --from=iec "${RANDOM_TAIL:-200M}")

build_release quorvex gen_demo_datadir nested_chain_tail crafted_tail
quorvex=${QX_QUORVEX:-$build/bin/quorvex}
for bin in "$quorvex" "$build/bin/gen_demo_datadir" "$build/bench/nested_chain_tail" \
  "$build/bench/crafted_tail"; do
  [ -x "$bin" ] || { echo "log_damage_open.sh: $bin is missing" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-log-damage-XXXXXX")
report=$tmp/time.txt
trap 'rm -rf "$tmp"' EXIT
src=$tmp/source
if [ $# -ge 1 ]; then
  echo "copying $1 to $src ..." >&2
  cp -a "$1" "$src"
else
  echo "laying out and migrating a data directory of $bytes in $src ..." >&2
  out=$("$build/bin/gen_demo_datadir" "$src" --bytes "$bytes")
  workspace=$(awk '$1 == "workspace" { print $2 }' <<<"$out")
  "$quorvex" columnar migrate --data-dir "$src" --workspace "$workspace" >/dev/null
fi
for f in "$src/wal/wal.bin" "$src/coldelta"; do
  [ -f "$f" ] || { echo "log_damage_open.sh: no log at $f" >&2; exit 1; }
done

# A frame head stating 2 GiB with a checksum of zero, then `unit` repeated to `n` bytes.
repeat_tail() {
  local n=$2 x=$tmp/unit.x
  printf "$1" >"$x"
  while [ "$(stat -c %s "$x")" -lt "$n" ]; do
    cat "$x" "$x" >"$x.y"
    mv "$x.y" "$x"
  done
  { printf '\0\0\0\200\0\0\0\0'; head -c "$n" "$x"; }
  rm -f "$x"
}

declare -A log_of tail_of
all_cases=(text-column text-record nested-chain nested-batch nested-compacted dense-heads dense-ones
  cbor01 frames-column frames-record dense-far-column dense-far-record counters bitmap random)
for kind in append update tombstoned; do
  for form in "" -legacy; do all_cases+=("json-nested-$kind$form" "json-chain-$kind$form"); done
done
all_cases+=(skipped-softdelete skipped-addcolumn skipped-snapshotref snapshot-definite
  snapshot-indefinite snapshot-chunks)
read -r -a cases <<<"${CASES:-${all_cases[*]}}"
for c in "${cases[@]}"; do
  case $c in
    *-record | dense-ones | cbor01 | nested-batch | counters | random) log_of[$c]=record ;;
    *) log_of[$c]=column ;;
  esac
done
# The text tails are the references, always measured.
for c in text-column text-record; do
  [ -n "${log_of[$c]:-}" ] || { cases=("$c" "${cases[@]}"); log_of[$c]=${c#text-}; }
done

echo "laying out the tails ..." >&2
text='row 1234: \"a cell of ordinary text, with numbers 12.50\" '
for c in "${cases[@]}"; do
  t=$tmp/$c.tail
  case $c in
    text-*) repeat_tail "$text" "$tail_bytes" >"$t" ;;
    nested-chain) "$build/bench/nested_chain_tail" "$tail_bytes" >"$t" ;;
    dense-heads) repeat_tail '\001\373\000\000' "$tail_bytes" >"$t" ;;
    dense-ones) repeat_tail '\001' "$tail_bytes" >"$t" ;;
    frames-column) "$build/bench/crafted_tail" frames-01 "$tail_bytes" >"$t" ;;
    frames-record) "$build/bench/crafted_tail" frames-02 "$tail_bytes" >"$t" ;;
    dense-far-*) "$build/bench/crafted_tail" dense-far "$tail_bytes" >"$t" ;;
    counters | bitmap | cbor01 | nested-batch | nested-compacted | json-* | skipped-* | snapshot-*)
      "$build/bench/crafted_tail" "$c" "$tail_bytes" >"$t" ;;
    random) "$build/bench/crafted_tail" random "$random_bytes" >"$t" ;;
    *) echo "log_damage_open.sh: unknown case $c" >&2; exit 1 ;;
  esac
done

# Each log alone in a directory of its own, without a tail; each case its log with its tail.
logfile() { if [ "$1" = record ]; then echo wal/wal.bin; else echo coldelta; fi; }
for l in record column; do
  mkdir -p "$tmp/base-$l/wal" "$tmp/base-$l/oss"
  cp "$src/$(logfile $l)" "$tmp/base-$l/$(logfile $l)"
done
for c in "${cases[@]}"; do
  l=${log_of[$c]}
  mkdir -p "$tmp/$c/wal" "$tmp/$c/oss"
done
open_cmd() {
  if [ "${log_of[$1]:-$1}" = record ]; then
    echo "$quorvex store check --data-dir $2"
  else
    echo "$quorvex columnar reverse-export --data-dir $2 --all --dry-run"
  fi
}
# Lays the log with its tail down again from the copies: a writing open of a torn tail cuts it,
# a reading one leaves it as it was.
restore() {
  local l=${log_of[$1]} f
  f=$tmp/$1/$(logfile "$l")
  cp "$tmp/base-$l/$(logfile "$l")" "$f"
  cat "$tmp/$1.tail" >>"$f"
}

# The commands that refuse their log exit 1, which `measure` takes for a failure: they run
# through `sh`, which exits 0 for their 0 or 1.
declare -A wall rss
for c in "${cases[@]}"; do
  l=${log_of[$c]}
  for ((r = 1; r <= runs; r++)); do
    restore "$c"
    cat "$tmp/$c/$(logfile "$l")" >/dev/null
    read -r w m < <(measure sh -c "$(open_cmd "$c" "$tmp/$c") >/dev/null 2>&1; [ \$? -le 1 ]")
    wall[$c]+="$w "
    rss[$c]+="$m "
    read -r w m < <(measure sh -c "$(open_cmd "$l" "$tmp/base-$l") >/dev/null 2>&1; [ \$? -le 1 ]")
    wall[$c-base]+="$w "
    rss[$c-base]+="$m "
  done
done

marginal() { awk -v a="$(med "${wall[$1]}")" -v b="$(med "${wall[$1-base]}")" 'BEGIN { printf "%.3f", a - b }'; }
# Peak RSS beyond the open without a tail, in KiB.
beyond() { awk -v a="$(med "${rss[$1]}")" -v b="$(med "${rss[$1-base]}")" 'BEGIN { printf "%d", a - b }'; }
echo
echo "column log bytes: $(stat -c %s "$src/coldelta"), record log bytes: $(stat -c %s "$src/wal/wal.bin")"
echo "tail bytes:       $tail_bytes (random: $random_bytes)"
echo "runs:             $runs (medians)"
echo "goal:             each marginal time <= 3x its log's text tail's (scaled to the tail's size),"
echo "                  each peak RSS beyond the base open <= 2x the text tail's"
echo
printf '%-30s %-7s %9s %13s %7s %12s %10s %7s\n' case log "open (s)" "marginal (s)" "x text" \
  "peak RSS MB" "beyond MB" "x text"
for c in "${cases[@]}"; do
  l=${log_of[$c]}
  ref=$(marginal "text-$l")
  m=$(marginal "$c")
  scale=1
  [ "$c" = random ] && scale=$(awk -v a="$random_bytes" -v b="$tail_bytes" 'BEGIN { print a / b }')
  printf '%-30s %-7s %9s %13s %7s %12.1f %10.1f %7s\n' "$c" "$l" "$(med "${wall[$c]}")" "$m" \
    "$(awk -v a="$m" -v b="$ref" -v s="$scale" 'BEGIN { printf "%.2f", (b > 0 ? a / (b * s) : 0) }')" \
    "$(awk -v m="$(med "${rss[$c]}")" 'BEGIN { print m / 1024 }')" \
    "$(awk -v m="$(beyond "$c")" 'BEGIN { print m / 1024 }')" \
    "$(awk -v a="$(beyond "$c")" -v b="$(beyond "text-$l")" -v s="$scale" \
      'BEGIN { printf "%.2f", (b > 0 ? a / (b * s) : 0) }')"
done
echo
# What an open said of the torn frame when it judged one (else its last line), from the judgement.
said() {
  local out
  out=$($(open_cmd "$1" "$tmp/$1") 2>&1 || true)
  { grep -m1 'past the end of the file' <<<"$out" || tail -1 <<<"$out"; } |
    sed -E 's/^ +//; s/^.*past the end of the file, //' | cut -c1-120
}
echo "what each open said (last run):"
for c in "${cases[@]}"; do
  restore "$c"
  printf '%-30s %s\n' "$c" "$(said "$c")"
done
