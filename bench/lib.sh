# Shared by the bench scripts (sourced, never run on its own).

# Exits unless GNU time is at /usr/bin/time, which `measure` reads wall time and peak RSS from.
require_gnu_time() {
  if [ ! -x /usr/bin/time ]; then
    echo "$(basename "$0"): needs GNU time at /usr/bin/time (Debian package \"time\")" >&2
    exit 1
  fi
}

# Builds the release targets "$@" when `build` is the release preset's directory (another build
# directory is taken as it is), with JOBS (default 4) compiles at a time.
build_release() {
  if [ "$build" = build/release ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j "${JOBS:-4}" --target "$@" >/dev/null
  fi
}

# Runs "$@" once under /usr/bin/time -v, its output dropped; prints "<wall seconds> <peak RSS KiB>".
# The caller sets `report` (a scratch file); on failure the command's stderr and the report are
# shown and the script exits 1.
measure() {
  if ! /usr/bin/time -v -o "$report" "$@" >/dev/null 2>"$report.err"; then
    echo "$(basename "$0"): failed: $*" >&2
    cat "$report.err" "$report" >&2
    exit 1
  fi
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.3f %d\n", s, rss }' "$report"
}

# The median of the numbers on stdin, one a line; `med` of a space-separated list.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
med() { tr ' ' '\n' <<<"$1" | grep . | median; }

# One row per name in `names`: median wall time against `floor_wall` and median peak RSS against
# `live_bytes` (when set), from the lists in the associative arrays `wall` and `rss`; `label`
# gives a row's text.
wall_rss_table() {
  printf '%-34s %10s %9s %13s %10s\n' command "wall (s)" "x floor" "peak RSS MB" "x live"
  local name w m ratio live_ratio
  for name in "${names[@]}"; do
    w=$(med "${wall[$name]}")
    m=$(med "${rss[$name]}")
    ratio=$(awk -v a="$w" -v b="$floor_wall" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    live_ratio=-
    if [ -n "$live_bytes" ]; then
      live_ratio=$(awk -v m="$m" -v l="$live_bytes" 'BEGIN { printf "%.3f", m * 1024 / l }')
    fi
    printf '%-34s %10s %9s %13.1f %10s\n' "$(label "$name")" "$w" "$ratio" \
      "$(awk -v m="$m" 'BEGIN { print m / 1024 }')" "$live_ratio"
  done
}

# Runs the local answer server whose script "$1" defines the request handler class `H` (last in
# the script, with an `answer` method serving every GET and POST) with the arguments after it:
# the rest of the class and the server are added here. Sets `server` (its pid) and `port`.
serve_answers() {
  local script=$1
  shift
  cat >>"$script" <<'PY'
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
  mkfifo "$script.port"
  python3 "$script" "$@" >"$script.port" 2>/dev/null &
  server=$!
  read -r port <"$script.port"
}
