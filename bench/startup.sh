#!/usr/bin/env bash
# Start-up cost of the tool: `quorvex --version` against `/bin/true`, the floor of starting any
# process, and next to both `quorvex openapi dump`, which builds and prints the whole API document
# in process. Uses hyperfine when it is installed, else a timed bash loop.
#   bench/startup.sh [path/to/quorvex] [runs]
set -euo pipefail
bin=${1:-build/release/bin/quorvex}
runs=${2:-300}
if [ ! -x "$bin" ]; then
  echo "startup.sh: no binary at $bin (build it: cmake --preset release && cmake --build --preset release --target quorvex)" >&2
  exit 1
fi
if command -v hyperfine >/dev/null 2>&1; then
  exec hyperfine --warmup 20 --runs "$runs" -N "/bin/true" "$bin --version" "$bin openapi dump"
fi
# Mean wall time of one run of "$@", in microseconds, over $runs runs.
mean_us() {
  local start end
  for _ in $(seq 20); do "$@" >/dev/null; done
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(( (end - start) / runs / 1000 ))
}
base=$(mean_us /bin/true)
tool=$(mean_us "$bin" --version)
dump=$(mean_us "$bin" openapi dump)
echo "runs per command:      $runs"
echo "/bin/true:             ${base} us"
echo "quorvex --version:     ${tool} us"
echo "start-up above floor:  $(( tool - base )) us"
echo "quorvex openapi dump:  ${dump} us ($(awk "BEGIN { printf \"%.2f\", $dump / $tool }")x --version)"
