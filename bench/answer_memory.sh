#!/usr/bin/env bash
# Peak memory of the commands that show or save a large JSON answer, against the answer's bytes:
# `query` as the row table and with `--raw`, `entry query` and `tasks pull`, each on answers of six
# shapes (below): ordinary rows, rows whose cells are all number texts ("-0", the costliest per
# byte), and single rows whose size is in one cell, one wide row or one long string; served by one
# local server (python3). With a second binary (an earlier build) both are measured in
# turn, run by run, and shown side by side.
#   bench/answer_memory.sh [path/to/quorvex] [path/to/earlier/quorvex] [answer MiB] [runs]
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
# ("cell-nested"), one wide row of many cells ("wide-row"), one long string ("long-string").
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
}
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
work = sys.argv[1]
shape = {"name": "rows"}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def send_file(self, path):
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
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
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer()
    def do_GET(self):
        self.answer()
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
PY
mkfifo "$work/port"
python3 "$work/server.py" "$work" >"$work/port" 2>/dev/null &
server=$!
read -r port <"$work/port"
url=http://127.0.0.1:$port
conn=(--url "$url" --token t --workspace ws_1)
report=$work/time.txt

# Peak RSS (KiB) of one run, or "failed".
peak() {
  if /usr/bin/time -v -o "$report" "$@" >/dev/null 2>"$report.err"; then
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$report"
  else
    echo failed
  fi
}

commands=(table raw entry pull)
run_one() {
  local b=$1 what=$2
  case $what in
    table) peak "$b" query --json '{}' "${conn[@]}" ;;
    raw) peak "$b" query --json '{}' --raw "${conn[@]}" ;;
    entry) peak "$b" entry query sht_1 "${conn[@]}" ;;
    pull) peak "$b" tasks pull drv_1 --out "$work/batch" "${conn[@]}" ;;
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
[ -n "$before" ] && printf ' %21s' "earlier build"
printf '\n'
for shape in rows numbers cell-numbers cell-nested wide-row long-string; do
  curl -s "$url/shape/$shape" >/dev/null
  for what in "${commands[@]}"; do
    kind=items
    [ "$what" = pull ] && kind=rows
    bytes=$(stat -c %s "$work/$shape.$kind.json")
    now="" old=""
    for ((i = 0; i < runs; i++)); do
      now+=" $(run_one "$bin" "$what")"
      [ -n "$before" ] && old+=" $(run_one "$before" "$what")"
    done
    printf '%-26s %10.1f %s' "$what ($shape)" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" \
      "$(cell "$(median_or_failed "$now")" "$bytes")"
    [ -n "$before" ] && printf ' %s' "$(cell "$(median_or_failed "$old")" "$bytes")"
    printf '\n'
  done
done
