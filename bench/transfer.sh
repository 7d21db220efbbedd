#!/usr/bin/env bash
# Transfer benchmarks against one local server (python3), in one run:
#   1. a 1M-row query answer rendered as the row table by `quorvex query`, next to `jq -r`
#      producing the same text from the same JSON (the two outputs are compared);
#   2. export throughput to a file, next to `curl -o` fetching the same URL.
#   bench/transfer.sh [path/to/quorvex] [rows] [export MiB]
set -euo pipefail
bin=${1:-build/release/bin/quorvex}
rows=${2:-1000000}
mib=${3:-1024}
for tool in python3 jq curl; do
  command -v "$tool" >/dev/null || { echo "transfer.sh: $tool is needed" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "transfer.sh: no binary at $bin" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$work/answer.json" "$rows" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write('{"generation":7,"resultHash":"' + "ab" * 32 + '","items":[')
    for i in range(n):
        if i:
            f.write(",")
        f.write('{"entryId":"ent_%026d","values":{"name":{"text":"row %d"},"price":{"number":"%d.50"}}}' % (i, i, i % 1000))
    f.write("]}")
PY
head -c $((mib << 20)) /dev/urandom > "$work/export.bin" 2>/dev/null || true
# /dev/urandom is slow in some sandboxes; a repeated block is as good for throughput.
if [ "$(stat -c %s "$work/export.bin")" -ne $((mib << 20)) ]; then
  python3 -c "import os,sys; b=os.urandom(1<<20); f=open(sys.argv[1],'wb'); [f.write(b) for _ in range(int(sys.argv[2]))]" "$work/export.bin" "$mib"
fi

cat > "$work/server.py" <<'PY'
import http.server, os, sys
answer, export = sys.argv[1], sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def send_file(self, path, ctype):
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(path, "rb") as f:
            self.wfile.flush()
            self.connection.sendfile(f)
    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(n)
        self.send_file(answer, "application/json")
    def do_GET(self):
        self.send_file(export, "text/csv")
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
PY
python3 "$work/server.py" "$work/answer.json" "$work/export.bin" > "$work/port" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")"
conn=(--url "$url" --token t --workspace ws_1 --timeout-secs 600)

secs() { local s e; s=$(date +%s%N); "$@"; e=$(date +%s%N); echo "scale=3; ($e - $s) / 1000000000" | bc; }

echo "answer: $rows rows, $(stat -c %s "$work/answer.json") bytes of JSON"
t_q=$(secs sh -c "'$bin' query --json '{}' ${conn[*]} > '$work/q.txt' 2>/dev/null")
t_c=$(secs curl -s -X POST -d '{}' -o "$work/answer.fetched" "$url/v1/workspaces/ws_1/query")
t_j=$(secs sh -c "jq -r '.items[] | (if .entryId then .entryId + \"\t\" else \"\" end) + ([.values | to_entries | sort_by(.key)[] | \"\(.key)=\(.value.text // .value.number)\"] | join(\"  \"))' '$work/answer.json' > '$work/j.txt'")
if cmp -s "$work/q.txt" "$work/j.txt"; then same=identical; else same=DIFFERENT; fi
echo "row table: quorvex query (fetch + parse + render) ${t_q}s; curl fetch alone ${t_c}s; jq -r on the local file ${t_j}s; outputs $same"

echo "export: $mib MiB"
t_e=$(secs "$bin" export sht_1 --out "$work/e1" "${conn[@]}" 2>/dev/null)
t_k=$(secs curl -s -o "$work/e2" "$url/v1/workspaces/ws_1/sheets/sht_1/export?format=csv")
cmp -s "$work/e1" "$work/export.bin" && cmp -s "$work/e2" "$work/export.bin" || echo "export bytes differ!" >&2
echo "export to file: quorvex ${t_e}s ($(echo "scale=0; $mib / $t_e" | bc) MiB/s); curl -o ${t_k}s ($(echo "scale=0; $mib / $t_k" | bc) MiB/s)"
