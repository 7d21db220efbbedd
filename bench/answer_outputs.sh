#!/usr/bin/env bash
# Compares, byte for byte, what the nine answer-printing commands give with two builds of the
# program over the same canned answers: `query` as the row table and with `--raw`, `entry query`,
# `tasks pull`, `log`, `context`, `openapi export --out`, `task start` and `task close`. Each
# command runs on every answer below (answers of the shapes large answers take, task and pull
# answers, odd values, failures) in the same fresh folder with each binary in turn; its exit status,
# standard output, standard error and the files it writes (the batch pair, the exported document,
# the binding `.quorvex`) must be the same.
#   bench/answer_outputs.sh [path/to/quorvex] path/to/earlier/quorvex
# Prints one line per difference (with SHOW_DIFFS set, the first lines of the diff too, the earlier
# build's lines marked <) and, at the end, the number of comparisons and of differences; exits 1
# when any differs.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"
bin=${1:-build/release/bin/quorvex}
before=${2:?"usage: answer_outputs.sh [quorvex] earlier-quorvex"}
command -v python3 >/dev/null || { echo "answer_outputs.sh: python3 is needed" >&2; exit 1; }
for b in "$bin" "$before"; do
  [ -x "$b" ] || { echo "answer_outputs.sh: no binary at $b" >&2; exit 1; }
done
bin=$(realpath "$bin")
before=$(realpath "$before")
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# The canned answers, one file each: "<name>.status" and "<name>.body".
python3 - "$work/answers" <<'PY'
import os, sys
out = sys.argv[1]
os.makedirs(out)
answers = {}
def add(name, body, status=200):
    answers[name] = (status, body)
n = 60
rows = ",".join('{"entryId":"ent_%d","values":{"name":{"text":"row %d"},"price":{"number":"%d.50"},'
                '"qty":{"number":%d.50}}}' % (i, i, i, i % 97) for i in range(n))
numbers = ",".join('{"values":{"a":-0,"b":-0,"c":-0,"d":-0.0,"e":1e5,"f":1.50E-3}}' for i in range(n))
cell_numbers = "[-0" + ",-0" * n + "]"
cell_nested = "[[]" + ',[[-0,[1.50]],[[]],{"k":[-0]}]' * n + "]"
wide = "".join(',"c%d":{"number":"%d.50"}' % (i, i % 100) for i in range(n))
long_string = "".join("row \\u00e9\\n\\u001b[1m caf\u00e9 \u007f \u009b \\ud83d\\ude00" if i % 8 == 0
                      else "abcdefghij " for i in range(n))
name = "".join("n\\u00e9\\t\u0085" if i % 8 == 0 else "name" for i in range(n))
def items(x):
    return '{"resultHash":"abababab","generation":7,"items":[' + x + "]}"
add("rows", items(rows))
add("numbers", items(numbers))
add("cell-numbers", items('{"entryId":"ent_1","values":{"h":{"json":' + cell_numbers + "}}}"))
add("cell-nested", items('{"entryId":"ent_1","values":{"h":{"json":' + cell_nested + "}}}"))
add("wide-row", items('{"entryId":"ent_1","values":{"c":{"number":"-0"}' + wide + "}}"))
add("long-string", items('{"entryId":"ent_1","values":{"h":{"text":"' + long_string + '"}}}'))
add("long-name", items('{"entryId":"ent_1","values":{"z":1,"' + name + '":{"text":"x"},"a":2}}'))
add("empty-items", '{"items":[]}')
add("no-items", '{"generation":1}')
add("pull", '{"batchId":"b_1","pendingTotal":40,"derivation":{"version":3,"id":"drv_1",'
            '"promptSha256":"abc","goldenSourceIds":["ent_g"],"batchId":"old","name":"n"},'
            '"rows":[{"sourceEntryId":"ent_1","cells":{"z":1,"a":"x"}},{"cells":{}}]}')
add("pull-odd", '{"rows":[],"pendingTotal":1.50e2,"batchId":{"k":[1,-0]},"derivation":{"z":'
                '{"b":1,"a":[]},"batchId":1,"version":"v\\u0041","batchId":2,"a":-0.0,'
                '"promptSha256":"h\\"\\u00e9\\t","goldenSourceIds":[["x"],{}],"id":null}}')
add("pull-rows-" + "wide", '{"batchId":"b_\\u00e9\\u001b","derivation":{"id":"drv_1"},"rows":['
    + rows + "]}")
add("task", '{"id":"task_1","intent":"i","createdAt":"2026-01-01T00:00:00Z","n":1.50e2}')
add("task-odd", '{"z":[{"b":-0.0,"a":"\\u00e9\\u001b\\u202e"}],"id":"a","id":"task_1",'
                '"intent":"x\\ny","e":{},"l":[]}')
add("task-escaped-id", '{"id":"task_\\u0031","intent":"i"}')
add("task-control-id", '{"id":"task_\\u001b[31m","intent":"i"}')
add("task-number-id", '{"id":5,"intent":"i"}')
add("task-null-id", '{"id":null}')
add("task-no-id", '{"intent":"i"}')
add("array", "[1,-0,2.50,\"x\",null,true,{}]")
add("string", '"just \\u00e9 text"')
add("number", "1.50e2")
add("null", "null")
add("empty", "")
add("no-content", "", 204)
add("invalid", '{"id":"task_1",')
add("invalid-utf8", '{"id":"task_1","x":"\udcff"}')
add("trailing", '{"id":"task_1"} x')
add("deep", "[" * 300 + "]" * 300)
add("not-found", "no such thing", 404)
add("conflict", '{"error":"closed already","id":"task_1"}', 409)
add("server-error-long", "e" * (70 << 10), 500)
add("server-error-control", "bad \u001b[31m thing\nsecond line", 500)
add("big", items(",".join('{"entryId":"ent_%d","values":{"t":{"text":"%s"}}}' % (i, "x" * 200)
                          for i in range(10000))))
for key, (status, body) in answers.items():
    with open(os.path.join(out, key + ".status"), "w") as f:
        f.write(str(status))
    with open(os.path.join(out, key + ".body"), "wb") as f:
        f.write(body.encode("utf-8", "surrogateescape"))
PY

cat >"$work/server.py" <<'PY'
import http.server, os, sys
answers = sys.argv[1]
current = {"name": "rows"}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def send(self, status, body):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)
    def answer(self):
        # /answer/<name> picks the answer served next.
        if self.path.startswith("/answer/"):
            current["name"] = self.path[len("/answer/"):]
            return self.send(200, b"{}")
        if self.path.endswith("/sheets/sht_1"):
            return self.send(200, b'{"id":"sht_1","headers":[{"id":"name","code":"n"},'
                                  b'{"id":"h","code":"hh"}]}')
        base = os.path.join(answers, current["name"])
        with open(base + ".status") as f:
            status = int(f.read())
        with open(base + ".body", "rb") as f:
            body = f.read()
        self.send(status, body)
PY
serve_answers "$work/server.py" "$work/answers"
url=http://127.0.0.1:$port
conn=(--url "$url" --token t --workspace ws_1)

# Runs command `what` with binary $1 in a fresh folder $work/run (the same path for both builds),
# and leaves there what it gave: status, out, err and the files it wrote.
run_one() {
  local b=$1 what=$2 dir=$work/run
  rm -rf "$dir"
  mkdir -p "$dir/home" "$dir/cwd"
  [ "$what" = close ] && printf '{"workspace":"ws_1","task":"task_1"}' >"$dir/cwd/.quorvex"
  local args
  case $what in
    table) args=(query --json '{}' "${conn[@]}") ;;
    raw) args=(query --json '{}' --raw "${conn[@]}") ;;
    entry) args=(entry query sht_1 "${conn[@]}") ;;
    pull) args=(tasks pull drv_1 --out batch "${conn[@]}") ;;
    log) args=(log sht_1 "${conn[@]}") ;;
    context) args=(context "${conn[@]}") ;;
    openapi) args=(openapi export --url "$url" --out doc.json) ;;
    start) args=(task start --intent i "${conn[@]}") ;;
    close) args=(task close "${conn[@]}") ;;
  esac
  local status=0
  (cd "$dir/cwd" && env -i PATH="$PATH" HOME="$dir/home" NO_COLOR=1 "$b" "${args[@]}" \
    >"$dir/out" 2>"$dir/err" </dev/null) || status=$?
  echo "$status" >"$dir/status"
  # Every file the command left in its folder, by name, with its bytes.
  (cd "$dir/cwd" && find . -type f | LC_ALL=C sort | while read -r f; do
    echo "== $f"
    cat "$f"
  done) >"$dir/files"
}

compared=0
differ=0
for answer in $(cd "$work/answers" && ls -- *.body | sed 's/\.body$//' | LC_ALL=C sort); do
  curl -s "$url/answer/$answer" >/dev/null
  for what in table raw entry pull log context openapi start close; do
    run_one "$bin" "$what"
    mkdir -p "$work/now"
    cp "$work/run/status" "$work/run/out" "$work/run/err" "$work/run/files" "$work/now/"
    run_one "$before" "$what"
    for part in status out err files; do
      compared=$((compared + 1))
      if ! cmp -s "$work/now/$part" "$work/run/$part"; then
        differ=$((differ + 1))
        echo "DIFFERS: $what on $answer: $part"
        if [ -n "${SHOW_DIFFS:-}" ]; then
          diff "$work/run/$part" "$work/now/$part" | sed 's/^/    /' | head -n 8 || true
        fi
      fi
    done
  done
done
echo "$compared comparisons ($((compared / 4)) runs of each build, 4 parts each), $differ differ"
[ "$differ" -eq 0 ]
