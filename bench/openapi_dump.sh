#!/usr/bin/env bash
# Wall time of `quorvex openapi dump` (the whole API document built in process and printed) next
# to the bare start-up of `quorvex --version`, in one run. Uses hyperfine when it is installed,
# else a timed bash loop.
#   bench/openapi_dump.sh [path/to/quorvex] [runs]
set -euo pipefail
bin=${1:-build/release/bin/quorvex}
runs=${2:-200}
if [ ! -x "$bin" ]; then
  echo "openapi_dump.sh: no binary at $bin (build it: cmake --preset release && cmake --build --preset release --target quorvex)" >&2
  exit 1
fi
if command -v hyperfine >/dev/null 2>&1; then
  exec hyperfine --warmup 20 --runs "$runs" -N "$bin --version" "$bin openapi dump"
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
version=$(mean_us "$bin" --version)
dump=$(mean_us "$bin" openapi dump)
echo "runs per command:      $runs"
echo "quorvex --version:     ${version} us"
echo "quorvex openapi dump:  ${dump} us"
echo "ratio:                 $(awk "BEGIN { printf \"%.2f\", $dump / $version }")x"
