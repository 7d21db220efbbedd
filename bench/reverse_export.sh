#!/usr/bin/env bash
# The way back from the columnar engine: `quorvex columnar reverse-export --all` on a migrated
# data directory, side by side with its floor: reading the column log with its CRC-32
# (bench/read_crc32) plus copying the record log and syncing the copy (`cp` then `sync FILE`).
# `--all --dry-run` is measured against the read of the column log alone. Each command runs RUNS
# times in alternation (page cache warmed first); wall time and peak RSS come from
# /usr/bin/time -v, medians shown.
#   bench/reverse_export.sh [migrated-data-dir]
# The given directory is never written: it is copied once into a scratch directory, and every
# run of the write-back gets a fresh record log (copied before the timing starts) beside hard
# links to the scratch copy's column log and object store, which the command only reads. Without
# a directory, a demo one of BYTES (default 1G) is laid out by gen_demo_datadir and migrated.
# Peak RSS is compared with LIVE_BYTES (the live row-major data, e.g. `live_bytes` of the data
# generator's summary); without it, with the record log's size (an upper bound of it).
# Environment: QX_BUILD (default build/release), RUNS (default 5), BYTES, LIVE_BYTES, JOBS
# (build parallelism, default 4), SCRATCH (where the copies go; default a temporary directory),
# QX_BASELINE (another quorvex binary to measure alongside, e.g. a build of an earlier commit;
# then the record logs both write back are compared, Batch records' clock stamps aside).
# Never run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
require_gnu_time
build=${QX_BUILD:-build/release}
runs=${RUNS:-5}
bytes=${BYTES:-1G}

build_release quorvex gen_demo_datadir read_crc32
quorvex=$(realpath "$build/bin/quorvex")
read_crc32=$(realpath "$build/bench/read_crc32")
for bin in "$quorvex" "$read_crc32"; do
  [ -x "$bin" ] || { echo "reverse_export.sh: $bin is missing" >&2; exit 1; }
done

scratch=$(mktemp -d "${SCRATCH:-${TMPDIR:-/tmp}}/quorvex-reverse-export-XXXXXX")
report=$scratch/time.txt
trap 'rm -rf "$scratch"' EXIT
src=$scratch/source
if [ $# -ge 1 ]; then
  cp -a "$1" "$src"
else
  echo "generating a demo data directory of $bytes in $src ..." >&2
  ws=$("$build/bin/gen_demo_datadir" "$src" --bytes "$bytes" | tail -n 1 | awk '{ print $2 }')
  "$quorvex" columnar migrate --data-dir "$src" --workspace "$ws" >/dev/null
fi
[ -f "$src/coldelta" ] || { echo "reverse_export.sh: no column log in $src" >&2; exit 1; }
[ -f "$src/wal/wal.bin" ] || { echo "reverse_export.sh: no record log in $src" >&2; exit 1; }
coldelta_bytes=$(stat -c %s "$src/coldelta")
wal_bytes=$(stat -c %s "$src/wal/wal.bin")
live_bytes=${LIVE_BYTES:-}
live_note="live bytes"
if [ -z "$live_bytes" ]; then
  live_bytes=$wal_bytes
  live_note="record log bytes (no LIVE_BYTES given)"
fi

# A fresh data directory for one write-back, at $scratch/run-$1: the record log is copied anew,
# the column log once (a log reached through a second hard link is refused, and the command only
# reads it), the object store's files are linked (only read, never checked for links).
fresh() {
  local d=$scratch/run-$1
  local log=$scratch/coldelta-$1
  # The previous run's copy of the column log is kept for this one: it only read it.
  [ ! -f "$d/coldelta" ] || mv "$d/coldelta" "$log"
  [ -f "$log" ] || cp --reflink=auto "$src/coldelta" "$log"
  rm -rf "$d"
  mkdir -p "$d/wal"
  mv "$log" "$d/coldelta"
  cp -al "$src/oss" "$d/oss"
  cp "$src/wal/wal.bin" "$d/wal/wal.bin"
  echo "$d"
}


names=(read copy export dry)
if [ -n "${QX_BASELINE:-}" ]; then names+=(base_export base_dry); fi

# The command of one measurement; a write-back gets its fresh directory first.
command_of() {
  case $1 in
    read) echo "$read_crc32 $src/coldelta" ;;
    copy) echo "sh -c 'cp $src/wal/wal.bin $scratch/copy.bin && sync $scratch/copy.bin'" ;;
    export) echo "$quorvex columnar reverse-export --all --data-dir $(fresh new)" ;;
    base_export) echo "$QX_BASELINE columnar reverse-export --all --data-dir $(fresh base)" ;;
    dry) echo "$quorvex columnar reverse-export --all --dry-run --data-dir $src" ;;
    base_dry) echo "$QX_BASELINE columnar reverse-export --all --dry-run --data-dir $src" ;;
  esac
}

"$read_crc32" "$src/coldelta" >/dev/null  # warm the page cache
cat "$src/wal/wal.bin" >/dev/null
declare -A wall rss
for ((r = 1; r <= runs; r++)); do
  for name in "${names[@]}"; do
    cmd=$(command_of "$name")
    read -r w m < <(eval measure "$cmd")
    rm -f "$scratch/copy.bin"
    wall[$name]+="$w "
    rss[$name]+="$m "
  done
done

read_wall=$(med "${wall[read]}")
copy_wall=$(med "${wall[copy]}")
floor_wall=$(awk -v a="$read_wall" -v b="$copy_wall" 'BEGIN { printf "%.3f", a + b }')
echo
echo "data directory: ${1:-demo of $bytes}"
echo "column log:     $coldelta_bytes bytes"
echo "record log:     $wal_bytes bytes"
echo "$live_note: $live_bytes"
echo "runs:           $runs (medians)"
echo
printf '%-44s %10s %9s %9s %13s %8s\n' command "wall (s)" floor "x floor" "peak RSS MB" "x live"
label() {
  case $1 in
    read) echo "read + CRC-32 of coldelta" ;;
    copy) echo "cp + sync of wal/wal.bin" ;;
    export) echo "reverse-export --all" ;;
    base_export) echo "baseline reverse-export --all" ;;
    dry) echo "reverse-export --all --dry-run" ;;
    base_dry) echo "baseline reverse-export --all --dry-run" ;;
  esac
}
for name in "${names[@]}"; do
  w=$(med "${wall[$name]}")
  m=$(med "${rss[$name]}")
  case $name in
    read | dry | base_dry) f=$read_wall ;;
    export | base_export) f=$floor_wall ;;
    *) f="" ;;
  esac
  ratio=-
  [ -z "$f" ] || ratio=$(awk -v a="$w" -v b="$f" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  live_ratio=$(awk -v m="$m" -v l="$live_bytes" 'BEGIN { printf "%.3f", m * 1024 / l }')
  printf '%-44s %10s %9s %9s %13.1f %8s\n' "$(label "$name")" "$w" "${f:--}" "$ratio" \
    "$(awk -v m="$m" 'BEGIN { print m / 1024 }')" "$live_ratio"
done
echo
echo "goals: reverse-export --all <= 5x its floor, peak RSS <= 1.5x live; --dry-run <= 2x read"

if [ -n "${QX_BASELINE:-}" ]; then
  # Every record of the store's log ends with its clock stamp (eight bytes: milliseconds,
  # zig-zag, little-endian), and the frame's checksum covers it: those may differ, nothing else.
  python3 - "$scratch/run-new/wal/wal.bin" "$scratch/run-base/wal/wal.bin" <<'PY'
import struct, sys

def frames(path):
    with open(path, "rb") as f:
        while True:
            head = f.read(8)
            if not head:
                return
            if len(head) < 8:
                raise SystemExit(f"{path}: torn frame head")
            n, _ = struct.unpack("<II", head)
            payload = f.read(n)
            if len(payload) != n:
                raise SystemExit(f"{path}: torn frame")
            yield payload

count = stamped = 0
new, base = frames(sys.argv[1]), frames(sys.argv[2])
for a in new:
    b = next(base, None)
    if b is None:
        raise SystemExit(f"record logs: DIFFER: the new log has more than {count} records")
    if a != b:
        if len(a) != len(b) or len(a) < 8 or a[:-8] != b[:-8]:
            raise SystemExit(f"record logs: DIFFER in record {count}")
        stamped += 1
    count += 1
if next(base, None) is not None:
    raise SystemExit(f"record logs: DIFFER: the baseline log has more than {count} records")
print(f"record logs: {count} records, identical but for the clock stamps of {stamped}")
PY
fi
