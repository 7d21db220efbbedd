#!/usr/bin/env bash
# Opening a damaged log of about 1 GB, each case side by side with its floor: a plain sequential
# read of the same file with its CRC-32 (bench/read_crc32, the CRC-32 code the logs use). The
# healing rule must stay linear whatever the bytes say; goal: each open <= 3x its floor.
#   first-byte   one changed byte in the first frame of the column log (`coldelta`), opened by
#                `columnar reverse-export --all --dry-run` (refused: a checksum mismatch)
#   first-length the top bit of the first frame's length in the record log (`wal/wal.bin`) set,
#                so that it runs past the end, opened by `store check` (refused: valid frames
#                follow it)
#   text-tail    a torn frame stating 2 GiB appended to the column log, then TAIL (default 64M)
#                of cell text, opened by `columnar reverse-export --all --dry-run` (a torn tail:
#                cut, and put back before the next run, outside the timing)
#   record-tail  as text-tail, its bytes laid out so that every twelfth offset is a candidate
#                frame start: a small length that fits, then the head of a legacy record (a variant,
#                a sheet id's length and "sh") where its payload begins
#   nested-chain as text-tail, its bytes frames 12 bytes apart each stating the length that ends at
#                one last whole frame, each checksum matching, each payload beginning with a record
#                envelope (bench/nested_chain_tail)
#   dense-heads  as text-tail, its bytes the unit 01 fb 00 00 (every fourth offset a candidate)
#   dense-ones   a torn frame stating 2 GiB appended to the record log, then TAIL bytes 0x01
#                (every offset a candidate stating 16 MiB), opened by `store check`
# The crafted cases are refused as not judged, or judged, within the judgement's work budget.
#   bench/log_damage_open.sh [data-dir]
# A given directory must hold wal/wal.bin and coldelta (a migrated data directory); it is copied,
# never changed. Without one, a directory of BYTES (default 1G) is laid out by gen_demo_datadir
# and migrated. Each command runs RUNS times (default 5) in alternation with its floor, page cache
# warmed; wall time and peak RSS come from /usr/bin/time -v, medians shown. Environment: QX_BUILD
# (default build/release), RUNS, BYTES, TAIL, JOBS (build parallelism, default 4), TMPDIR. Never
# run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
require_gnu_time
build=${QX_BUILD:-build/release}
runs=${RUNS:-5}
bytes=${BYTES:-1G}
tail_bytes=${TAIL:-64M}

build_release quorvex gen_demo_datadir read_crc32 nested_chain_tail
quorvex=$build/bin/quorvex
for bin in "$quorvex" "$build/bin/gen_demo_datadir" "$build/bench/read_crc32" \
  "$build/bench/nested_chain_tail"; do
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

# Writes `byte` (decimal) at `offset` of `file`, in place.
poke() { printf "$(printf '\\%03o' "$2")" | dd of="$1" bs=1 seek="$3" conv=notrunc status=none; }
# The byte at `offset` of `file`, decimal.
peek() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }

# Each case: a directory holding only the log its command opens (so nothing else is read).
mkdir -p "$tmp/first-byte" "$tmp/first-length/wal" "$tmp/text-tail" "$tmp/record-tail" \
  "$tmp/nested-chain" "$tmp/dense-heads" "$tmp/dense-ones/wal" "$tmp/dense-ones/oss"
cp "$src/coldelta" "$tmp/first-byte/coldelta"
first_length=$(od -An -tu4 -N4 "$src/coldelta" | tr -d ' ')
at=$((8 + (first_length > 4096 ? 4096 : first_length - 1)))
poke "$tmp/first-byte/coldelta" $(($(peek "$tmp/first-byte/coldelta" $at) ^ 1)) $at
cp "$src/wal/wal.bin" "$tmp/first-length/wal/wal.bin"
poke "$tmp/first-length/wal/wal.bin" $(($(peek "$tmp/first-length/wal/wal.bin" 3) | 128)) 3
mkdir -p "$tmp/first-length/oss"
log_bytes=$(stat -c %s "$src/coldelta")
# A frame head stating 2 GiB with a checksum of zero, then the tail: `unit` repeated.
write_tail() {
  local n unit=$tmp/$1.unit
  n=$(numfmt --from=iec "$tail_bytes")
  cp "$2" "$unit.x"
  while [ "$(stat -c %s "$unit.x")" -lt "$n" ]; do
    cat "$unit.x" "$unit.x" >"$unit.y"
    mv "$unit.y" "$unit.x"
  done
  { printf '\0\0\0\200\0\0\0\0'; head -c "$n" "$unit.x"; } >"$tmp/$1.tail"
  rm -f "$unit.x"
}
printf 'row 1234: "a cell of ordinary text, with numbers 12.50" ' >"$tmp/text.unit"
write_tail text "$tmp/text.unit"
# A length of 1024, a checksum, then the head of a legacy record: 12 bytes.
printf '\000\004\000\000\253\315\357\001\002\036sh' >"$tmp/record.unit"
write_tail record "$tmp/record.unit"
printf '\001\373\000\000' >"$tmp/dense.unit"
write_tail dense "$tmp/dense.unit"
printf '\001' >"$tmp/ones.unit"
write_tail ones "$tmp/ones.unit"
"$build/bench/nested_chain_tail" "$(numfmt --from=iec "$tail_bytes")" >"$tmp/nested.tail"
for t in text record; do
  cp "$src/coldelta" "$tmp/$t-tail/coldelta"
  cat "$tmp/$t.tail" >>"$tmp/$t-tail/coldelta"
done
cp "$src/coldelta" "$tmp/nested-chain/coldelta"
cat "$tmp/nested.tail" >>"$tmp/nested-chain/coldelta"
cp "$src/coldelta" "$tmp/dense-heads/coldelta"
cat "$tmp/dense.tail" >>"$tmp/dense-heads/coldelta"
cp "$src/wal/wal.bin" "$tmp/dense-ones/wal/wal.bin"
cat "$tmp/ones.tail" >>"$tmp/dense-ones/wal/wal.bin"

names=(first-byte first-length text-tail record-tail nested-chain dense-heads dense-ones)
declare -A file cmd
file[first-byte]=$tmp/first-byte/coldelta
file[first-length]=$tmp/first-length/wal/wal.bin
file[text-tail]=$tmp/text-tail/coldelta
file[record-tail]=$tmp/record-tail/coldelta
file[nested-chain]=$tmp/nested-chain/coldelta
file[dense-heads]=$tmp/dense-heads/coldelta
file[dense-ones]=$tmp/dense-ones/wal/wal.bin
cmd[first-byte]="$quorvex columnar reverse-export --data-dir $tmp/first-byte --all --dry-run"
cmd[first-length]="$quorvex store check --data-dir $tmp/first-length"
cmd[text-tail]="$quorvex columnar reverse-export --data-dir $tmp/text-tail --all --dry-run"
cmd[record-tail]="$quorvex columnar reverse-export --data-dir $tmp/record-tail --all --dry-run"
cmd[nested-chain]="$quorvex columnar reverse-export --data-dir $tmp/nested-chain --all --dry-run"
cmd[dense-heads]="$quorvex columnar reverse-export --data-dir $tmp/dense-heads --all --dry-run"
cmd[dense-ones]="$quorvex store check --data-dir $tmp/dense-ones"

# Puts a cut tail back (the open of a torn tail cuts it).
restore() {
  case $1 in
    text-tail | record-tail)
      local t=${1%-tail}
      truncate -s "$log_bytes" "${file[$1]}"
      cat "$tmp/$t.tail" >>"${file[$1]}"
      ;;
    nested-chain)
      truncate -s "$log_bytes" "${file[$1]}"
      cat "$tmp/nested.tail" >>"${file[$1]}"
      ;;
  esac
}

# The commands that refuse their log exit 1, which `measure` takes for a failure: they run
# through `sh`, which exits 0 for their 0 or 1.
declare -A wall rss
for name in "${names[@]}"; do
  cat "${file[$name]}" >/dev/null  # warm the page cache
  for ((r = 1; r <= runs; r++)); do
    restore "$name"
    read -r w m < <(measure "$build/bench/read_crc32" "${file[$name]}")
    wall[$name-floor]+="$w "
    rss[$name-floor]+="$m "
    read -r w m < <(measure sh -c "${cmd[$name]} >/dev/null 2>&1; [ \$? -le 1 ]")
    wall[$name]+="$w "
    rss[$name]+="$m "
  done
done
restore text-tail
restore record-tail
restore nested-chain

echo
echo "column log bytes: $log_bytes (+ a tail of $tail_bytes in the tail cases)"
echo "record log bytes: $(stat -c %s "$src/wal/wal.bin")"
echo "runs:             $runs (medians)"
echo "goal:             each open <= 3x its floor"
echo
printf '%-14s %12s %12s %9s %13s\n' case "floor (s)" "open (s)" "x floor" "peak RSS MB"
for name in "${names[@]}"; do
  f=$(med "${wall[$name-floor]}")
  w=$(med "${wall[$name]}")
  m=$(med "${rss[$name]}")
  printf '%-14s %12s %12s %9s %13.1f\n' "$name" "$f" "$w" \
    "$(awk -v a="$w" -v b="$f" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
    "$(awk -v m="$m" 'BEGIN { print m / 1024 }')"
done
echo
echo "what each open said (last run):"
for name in "${names[@]}"; do
  restore "$name"
  printf '%-14s %s\n' "$name" "$(${cmd[$name]} 2>&1 | tail -1)"
done
