#!/usr/bin/env bash
# Compares, byte for byte, what the operator commands on a data directory give with two builds of
# the program: `store check`, `columnar migrate --dry-run`, `columnar migrate`,
# `columnar reverse-export --all --dry-run`, `columnar reverse-export --all` and
# `--sheet`, run in that order on a fresh copy of each directory below, at the same path, with
# each binary in turn. After every step its exit status, standard output, standard error and the
# directory's files (names, sizes and contents) must be the same.
#   demo            the demo data directory of BYTES (default 2M), laid out by gen_demo_datadir
#   wal-torn        the same, its record log ending in half a frame
#   migrated        the demo directory migrated, so that the column log is read from the start
#   coldelta-torn   migrated, the column log ending in half a frame
#   coldelta-damaged  migrated, a frame whose checksum fails followed by a whole one
#   bench/operator_outputs.sh [path/to/quorvex] path/to/earlier/quorvex
# Prints one line per difference (step, directory, what differs) and, at the end, the number of
# comparisons and of differences; exits 1 when any differs. The earlier build runs twice: what its
# two runs write differently (a time of the run) is named and left out of the comparisons. Environment: QX_BUILD (default
# build/release: gen_demo_datadir), BYTES, TMPDIR. Never run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release/bin/quorvex}
before=${2:?"usage: operator_outputs.sh [quorvex] earlier-quorvex"}
build=${QX_BUILD:-build/release}
gen=$build/bin/gen_demo_datadir
for b in "$bin" "$before" "$gen"; do
  [ -x "$b" ] || { echo "operator_outputs.sh: no binary at $b" >&2; exit 1; }
done
bin=$(realpath "$bin")
before=$(realpath "$before")
gen=$(realpath "$gen")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sources, laid out once.
src=$work/sources
mkdir -p "$src"
workspace=$("$gen" "$src/demo" --bytes "${BYTES:-2M}" | sed -n 's/^workspace //p')
[ -n "$workspace" ] || { echo "operator_outputs.sh: the generator named no workspace" >&2; exit 1; }
cp -a "$src/demo" "$src/wal-torn"
printf '\x40\x00\x00\x00\x00\x00\x00\x00partial' >>"$src/wal-torn/wal/wal.bin"
cp -a "$src/demo" "$src/migrated"
"$bin" columnar migrate --data-dir "$src/migrated" --workspace "$workspace" >/dev/null
sheet=$("$bin" columnar reverse-export --data-dir "$src/migrated" --all --dry-run 2>/dev/null |
  grep -o 'sht_[0-9A-Z]*' | head -n 1)
cp -a "$src/migrated" "$src/coldelta-torn"
size=$(stat -c %s "$src/migrated/coldelta")
# Half of the log's last frame again: a frame torn where a writer stopped.
tail -c 64 "$src/migrated/coldelta" | head -c 32 >>"$src/coldelta-torn/coldelta"
cp -a "$src/migrated" "$src/coldelta-damaged"
# The last frame's payload gets one bit flipped, and a whole copy of it follows: damage, not a tear.
last=$(tail -c 64 "$src/migrated/coldelta")
python3 - "$src/coldelta-damaged/coldelta" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
# Walk the frames (u32 length, u32 crc, payload) to the start of the last one.
at, last = 0, 0
while at + 8 <= len(data):
    (length,) = struct.unpack_from("<I", data, at)
    if at + 8 + length > len(data):
        break
    last = at
    at += 8 + length
frame = bytes(data[last:at])
data[last + 8] ^= 0x01
data += frame
open(path, "wb").write(bytes(data))
PY
: "$size" "$last"

# The dry runs first, so that they meet the torn tails before a command that writes cuts them.
steps=(
  "columnar reverse-export --data-dir dd --all --dry-run"
  "columnar migrate --data-dir dd --workspace $workspace --dry-run"
  "store check --data-dir dd"
  "columnar migrate --data-dir dd --workspace $workspace"
  "columnar reverse-export --data-dir dd --all"
  "columnar reverse-export --data-dir dd --sheet ${sheet:-sht_none}"
)

# Runs every step with binary $1 on a fresh copy of source $2, keeping each step's status, output
# and the directory's files under $3.
run_all() {
  local program=$1 source=$2 keep=$3
  rm -rf "$work/run"
  mkdir -p "$work/run" "$keep"
  cp -a "$src/$source" "$work/run/dd"
  local i=0
  for step in "${steps[@]}"; do
    i=$((i + 1))
    # shellcheck disable=SC2086
    (cd "$work/run" && "$program" $step >"$keep/$i.out" 2>"$keep/$i.log"; echo $? >"$keep/$i.status") || true
    # A log line's leading time is the run's own.
    sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z //' "$keep/$i.log" >"$keep/$i.err"
    (cd "$work/run/dd" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) >"$keep/$i.files"
  done
}

comparisons=0
differences=0
varying=0
for source in demo wal-torn migrated coldelta-torn coldelta-damaged; do
  run_all "$bin" "$source" "$work/after/$source"
  run_all "$before" "$source" "$work/before/$source"
  run_all "$before" "$source" "$work/again/$source"
  i=0
  for step in "${steps[@]}"; do
    i=$((i + 1))
    for part in status out err files; do
      # What two runs of one build already write differently (the row-major entries
      # reverse-export writes carry the time of the run) cannot be compared byte for byte.
      if ! cmp -s "$work/before/$source/$i.$part" "$work/again/$source/$i.$part"; then
        varying=$((varying + 1))
        echo "varies from run to run, not compared: $source: $step: $part"
        continue
      fi
      comparisons=$((comparisons + 1))
      if ! cmp -s "$work/after/$source/$i.$part" "$work/before/$source/$i.$part"; then
        differences=$((differences + 1))
        echo "differs: $source: $step: $part"
        diff "$work/before/$source/$i.$part" "$work/after/$source/$i.$part" | sed "s/^/    /" | head -n 8 || true
      fi
    done
  done
done
echo "$comparisons comparisons, $differences differ ($varying not compared: they vary from run to run)"
[ "$differences" -eq 0 ]
