#!/usr/bin/env bash
# Peak memory of the commands that show or save a large JSON answer, against the answer's bytes:
# `query` as the row table and with `--raw`, `entry query`, `tasks pull`, `log`, `context` and
# `openapi export --out`, each on answers of seven shapes (below): ordinary rows, rows whose cells
# are all number texts ("-0", the costliest per byte), and single rows whose size is in one cell,
# one wide row, one long string or one long column name; `tasks pull` also on answers whose size
# is in the derivation (one long prompt, many golden source ids); served by one local server (python3),
# with their length announced (`Content-Length`) or, with FRAMING=chunked, sent in chunks without
# it. With a second binary (an earlier build) both are measured in turn, run by run, and shown side
# by side, and the last run's output of each (standard output, the saved file or rows.jsonl) is
# compared byte for byte: "same", "DIFFERS", or "-" when either run failed.
#   bench/answer_memory.sh [path/to/quorvex] [path/to/earlier/quorvex] [answer MiB] [runs]
# SHAPES and COMMANDS (space-separated) pick a part of the matrix; the commands are table, raw,
# entry, pull, log, context and openapi.
# Prints, per command and answer, the median peak RSS in MB and its ratio to the answer's bytes;
# "failed" when the command did not succeed (an earlier build refuses answers over its bound).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
require_gnu_time
bin=${1:-build/release/bin/quorvex}
before=${2:-}
mib=${3:-100}
runs=${4:-5}
command -v python3 >/dev/null || { echo "answer_memory.sh: python3 is needed" >&2; exit 1; }
for b in "$bin" ${before:+"$before"}; do
  [ -x "$b" ] || { echo "answer_memory.sh: no binary at $b" >&2; exit 1; }
done
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# The answer shapes, each written as a query/entries answer (`items`) and as a pull answer (`rows`)
# of about `mib` MiB: many small rows ("rows", "numbers"), and one row whose size is all in one
# place: one cell holding an array of number texts ("cell-numbers"), one cell of nested arrays
# ("cell-nested"), one wide row of many cells ("wide-row"), one long string ("long-string"), one
# long column name ("long-name").
python3 - "$work" "$mib" <<'PY'
import sys
work, mib = sys.argv[1], int(sys.argv[2])
target = mib << 20
# Many rows: one text per row. One row: (start of the row, one repeated piece, end of the row).
many = {
    "rows": lambda i: ('{"entryId":"ent_%026d","values":{"name":{"text":"row %d"},'
                       '"price":{"number":"%d.50"},"qty":{"number":%d.50}}}'
                       % (i, i, i % 1000, i % 97)),
    "numbers": lambda i: '{"values":{"a":-0,"b":-0,"c":-0,"d":-0,"e":-0,"f":-0,"g":-0,"h":-0}}',
}
one = {
    "cell-numbers": ('{"entryId":"ent_1","values":{"h":{"json":[-0', lambda i: ",-0", "]}}}"),
    "cell-nested": ('{"entryId":"ent_1","values":{"h":{"json":[[]',
                    lambda i: ",[[-0,[1.50]],[[]],{\"k\":[-0]}]", "]}}}"),
    "wide-row": ('{"entryId":"ent_1","values":{"c0000000":{"number":"-0"}',
                 lambda i: ',"c%07d":{"number":"%d.50"}' % (i + 1, i % 100), "}}"),
    "long-string": ('{"entryId":"ent_1","values":{"h":{"text":"',
                    lambda i: "row \\u00e9\\n\\u001b[1m caf\u00e9 " if i % 8 == 0 else "abcdefghij ",
                    '"}}}'),
    "long-name": ('{"entryId":"ent_1","values":{"zz":{"text":"z"},"',
                  lambda i: "n\\u00e9\\t\u00e9" if i % 8 == 0 else "namenamena",
                  '":{"text":"x"},"a":{"number":"1"}}}'),
}
# Pull answers whose size is in the derivation, not the rows: one long prompt ("pull-prompt") and
# many golden source ids ("pull-golden"); only `tasks pull` is measured on them.
for name, head, piece in (
    ("pull-prompt", '{"batchId":"b","pendingTotal":0,"rows":[],"derivation":{"id":"drv_1",'
                    '"promptSha256":"p","version":1,"prompt":"',
     lambda i: "Classify \\u00e9 row\\n" if i % 8 == 0 else "abcdefghij "),
    ("pull-golden", '{"batchId":"b","pendingTotal":0,"rows":[],"derivation":{"id":"drv_1",'
                    '"promptSha256":"p","version":1,"goldenSourceIds":["ent_0"',
     lambda i: ',"ent_%026d"' % i),
):
    end = '"}}' if name == "pull-prompt" else "]}}"
    with open("%s/%s.rows.json" % (work, name), "w", encoding="utf-8") as f:
        f.write(head)
        size, i = len((head + end).encode()), 0
        while size < target:
            text = "".join(piece(j) for j in range(i, i + 1000))
            f.write(text)
            size += len(text.encode())
            i += 1000
        f.write(end)
for name in list(many) + list(one):
    for kind, head, tail in (
        ("items", '{"generation":7,"resultHash":"' + "ab" * 32 + '","items":[', "]}"),
        ("rows", '{"batchId":"b","derivation":{"id":"drv_1","promptSha256":"p","version":1},'
                 '"pendingTotal":0,"rows":[', "]}"),
    ):
        with open("%s/%s.%s.json" % (work, name, kind), "w", encoding="utf-8") as f:
            start, piece, end = one.get(name, ("", many.get(name), ""))
            f.write(head + start)
            size, i = len((head + start + end + tail).encode()), 0
            while size < target:
                # A thousand pieces at a time: the answer ends within one such step of the size.
                text = "".join(piece(j) if name in one else ("," if j else "") + piece(j)
                               for j in range(i, i + 1000))
                f.write(text)
                size += len(text.encode())
                i += 1000
            f.write(end + tail)
PY

cat > "$work/server.py" <<'PY'
import http.server, os, sys
work, chunked = sys.argv[1], sys.argv[2] == "chunked"
shape = {"name": "rows"}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def send_file(self, path):
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            with open(path, "rb") as f:
                while True:
                    piece = f.read(1 << 20)
                    if not piece:
                        break
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(path, "rb") as f:
            self.connection.sendfile(f)
    def send_text(self, text):
        body = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def answer(self):
        # /shape/<name> picks the row shape served next.
        if self.path.startswith("/shape/"):
            shape["name"] = self.path[len("/shape/"):]
            return self.send_text("{}")
        if self.path.endswith("/sheets/sht_1"):
            return self.send_text('{"id":"sht_1","headers":[{"id":"name","code":"n"}]}')
        kind = "rows" if self.path.endswith("/pull") else "items"
        self.send_file("%s/%s.%s.json" % (work, shape["name"], kind))
PY
serve_answers "$work/server.py" "$work" "${FRAMING:-length}"
url=http://127.0.0.1:$port
conn=(--url "$url" --token t --workspace ws_1)
report=$work/time.txt

# Peak RSS (KiB) of one run, or "failed"; its standard output goes to "$out".
out=$work/out.txt
peak() {
  if /usr/bin/time -v -o "$report" "$@" >"$out" 2>"$report.err"; then
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$report"
  else
    echo failed
  fi
}

read -r -a commands <<<"${COMMANDS:-table raw entry pull log context openapi}"
read -r -a shapes <<<"${SHAPES:-rows numbers cell-numbers cell-nested wide-row long-string long-name pull-prompt pull-golden}"
run_one() {
  local b=$1 what=$2
  case $what in
    table) peak "$b" query --json '{}' "${conn[@]}" ;;
    raw) peak "$b" query --json '{}' --raw "${conn[@]}" ;;
    entry) peak "$b" entry query sht_1 "${conn[@]}" ;;
    pull) peak "$b" tasks pull drv_1 --out "$work/batch" "${conn[@]}" ;;
    log) peak "$b" log sht_1 "${conn[@]}" ;;
    context) peak "$b" context "${conn[@]}" ;;
    openapi) peak "$b" openapi export --url "$url" --out "$work/doc.json" ;;
  esac
}

# What a run of `what` wrote: the saved file for `pull` and `openapi`, else its standard output.
output_of() {
  case $1 in
    pull) cat "$work/batch/rows.jsonl" "$work/batch/recipe.json" ;;
    openapi) cat "$work/doc.json" ;;
    *) cat "$out" ;;
  esac
}

# The median of a list of KiB figures, or "failed" when any run failed.
median_or_failed() {
  if grep -q failed <<<"$1"; then echo failed; else med "$1"; fi
}

cell() {
  local kib=$1 bytes=$2
  if [ "$kib" = failed ]; then
    printf '%21s' failed
  else
    awk -v k="$kib" -v b="$bytes" 'BEGIN { printf "%12.1f (%5.2fx)", k * 1024 / 1e6, k * 1024 / b }'
  fi
}

printf '%-26s %10s %21s' "command" "answer MB" "peak RSS MB (x answer)"
[ -n "$before" ] && printf ' %21s %8s' "earlier build" "output"
printf '\n'
for shape in "${shapes[@]}"; do
  curl -s "$url/shape/$shape" >/dev/null
  for what in "${commands[@]}"; do
    # The derivation shapes are pull answers only.
    [[ $shape == pull-* && $what != pull ]] && continue
    kind=items
    [ "$what" = pull ] && kind=rows
    bytes=$(stat -c %s "$work/$shape.$kind.json")
    now="" old="" same=-
    for ((i = 0; i < runs; i++)); do
      r=$(run_one "$bin" "$what")
      now+=" $r"
      if [ -n "$before" ]; then
        [ "$r" != failed ] && output_of "$what" >"$work/now.out"
        o=$(run_one "$before" "$what")
        old+=" $o"
        if [ "$r" != failed ] && [ "$o" != failed ]; then
          if output_of "$what" | cmp -s - "$work/now.out"; then same=same; else same=DIFFERS; fi
        fi
      fi
    done
    printf '%-26s %10.1f %s' "$what ($shape)" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" \
      "$(cell "$(median_or_failed "$now")" "$bytes")"
    [ -n "$before" ] && printf ' %s %8s' "$(cell "$(median_or_failed "$old")" "$bytes")" "$same"
    printf '\n'
  done
done
