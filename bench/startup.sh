#!/usr/bin/env bash
# Start-up cost of the tool: `quorvex --version` against `git --version` (another small command-line
# program that starts, prints its version and exits) and against `/bin/true`, the floor of
# starting any process; next to them `quorvex openapi dump`, which builds and prints the whole API
# document in process. Each command runs RUNS times in a row, timed as one block; the blocks
# alternate (true, git, quorvex, dump) ROUNDS times, and the medians of the blocks are shown with
# quorvex's ratio to git, taken block pair by block pair, and that ratio once more with the
# /bin/true block of the same round taken off both (what each program adds to starting a
# process). Peak RSS of one run each comes from /usr/bin/time when it is there.
#   bench/startup.sh [path/to/quorvex] [runs] [rounds]
# Defaults: build/release/bin/quorvex, 200 runs, 7 rounds. Never run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bin=${1:-build/release/bin/quorvex}
runs=${2:-200}
rounds=${3:-7}
if [ ! -x "$bin" ]; then
  echo "startup.sh: no binary at $bin (build it: cmake --preset release && cmake --build --preset release --target quorvex)" >&2
  exit 1
fi
git=$(command -v git) || { echo "startup.sh: needs git on PATH" >&2; exit 1; }

# Wall time of `runs` runs of "$@" in a row, in microseconds.
block_us() {
  local start end
  start=${EPOCHREALTIME/./}
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=${EPOCHREALTIME/./}
  echo $((end - start))
}

for _ in $(seq 20); do /bin/true; "$git" --version >/dev/null; "$bin" --version >/dev/null; done
t_true="" t_git="" t_tool="" t_dump="" ratios="" above=""
for ((r = 1; r <= rounds; r++)); do
  a=$(block_us /bin/true)
  g=$(block_us "$git" --version)
  q=$(block_us "$bin" --version)
  d=$(block_us "$bin" openapi dump)
  t_true+="$a "
  t_git+="$g "
  t_tool+="$q "
  t_dump+="$d "
  ratios+="$(awk -v q="$q" -v g="$g" 'BEGIN { printf "%.3f", q / g }') "
  above+="$(awk -v q="$q" -v g="$g" -v a="$a" 'BEGIN { printf "%.3f", (g > a ? (q - a) / (g - a) : 0) }') "
done
per_run() { awk -v t="$(med "$1")" -v n="$runs" 'BEGIN { printf "%.0f", t / n }'; }

peak_kb() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
  else
    echo -
  fi
}

echo "runs per block:          $runs, $rounds rounds interleaved (medians)"
echo "/bin/true:               $(per_run "$t_true") us per run"
echo "git --version:           $(per_run "$t_git") us per run   peak RSS $(peak_kb "$git" --version) KB"
echo "quorvex --version:       $(per_run "$t_tool") us per run   peak RSS $(peak_kb "$bin" --version) KB"
echo "quorvex openapi dump:    $(per_run "$t_dump") us per run   peak RSS $(peak_kb "$bin" openapi dump) KB"
echo "quorvex --version / git --version: $(med "$ratios")x (goal <= 1.5x; per round: $ratios)"
echo "the same above the /bin/true floor: $(med "$above")x (per round: $above)"

# The processes' own CPU time (perf's task-clock, which leaves out the shell's fork and the wait
# for a busy machine's run queue), when perf is there: the steadiest figure on a shared machine.
if command -v perf >/dev/null 2>&1 && perf stat -e task-clock true >/dev/null 2>&1; then
  cpu_ms() { perf stat -x, -e task-clock -r "$runs" "$@" 2>&1 >/dev/null | awk -F, 'END { print $1 }'; }
  c_git="" c_tool="" c_ratios=""
  for ((r = 1; r <= rounds; r++)); do
    g=$(cpu_ms "$git" --version)
    q=$(cpu_ms "$bin" --version)
    c_git+="$g "
    c_tool+="$q "
    c_ratios+="$(awk -v q="$q" -v g="$g" 'BEGIN { printf "%.3f", q / g }') "
  done
  echo "CPU per run (task-clock): git --version $(med "$c_git") ms, quorvex --version $(med "$c_tool") ms"
  echo "quorvex --version / git --version in CPU time: $(med "$c_ratios")x (per round: $c_ratios)"
fi
