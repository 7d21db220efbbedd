#!/usr/bin/env bash
# `quorvex diagnose` on a generated repository of many commits, next to `git log --numstat`
# alone (the floor: git walking the same history and diffing every commit). Reports wall time
# and peak resident memory of each, measured by GNU time.
#   bench/diagnose.sh [path/to/quorvex] [commits]
set -euo pipefail
bin=${1:-build/release/bin/quorvex}
commits=${2:-100000}
if [ ! -x "$bin" ]; then
  echo "diagnose.sh: no binary at $bin (build it: cmake --preset release && cmake --build --preset release --target quorvex)" >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "diagnose.sh: needs GNU time at /usr/bin/time (apt-get install time)" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-diagnose-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
repo=$work/repo
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

# One fast-import stream: every commit changes one to three files drawn from constitution files,
# rule-layer files, data files and plain sources, so every counter and tally is exercised.
git init -q -b main "$repo"
awk -v n="$commits" 'BEGIN {
  split("AGENTS.md docs/CLAUDE.md ops/deploy.sh scripts/load.py docs/guide.md src/check_rows.py " \
        "data/rows.csv data/more.jsonl src/main.go README.md", files, " ")
  t = 1700000000
  for (i = 1; i <= n; i++) {
    printf "commit refs/heads/main\n"
    printf "committer Bench <bench@example.com> %d +0000\n", t + i
    msg = "change " i
    printf "data %d\n%s\n", length(msg), msg
    k = 1 + (i % 3)
    for (j = 0; j < k; j++) {
      f = files[1 + (i * 7 + j * 3) % 10]
      if (f ~ /^data\//) f = "data/part" (i % 500) "/" substr(f, 6)
      body = "v" i
      printf "M 100644 inline %s\ndata %d\n%s\n", f, length(body), body
    }
    printf "\n"
  }
}' | git -C "$repo" fast-import --quiet
git -C "$repo" checkout -q main

measure() {
  local label=$1
  shift
  # Warm the page cache first so every command reads the same warm repository.
  "$@" >/dev/null 2>&1 || true
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  read -r secs kb <"$work/time"
  printf '%-52s %8s s %10s KiB peak\n' "$label" "$secs" "$kb"
}

# git's output goes through a pipe, as it does under quorvex: git skips work when it sees its
# output going to /dev/null. Peak memory is the largest of the process and its children, so the
# quorvex lines show git's; the last line replays a saved log through a stand-in `git` to show
# quorvex's own.
log_args="log --pretty=format:@@%H --name-only -n$commits"
real_git=$(command -v git)
git -C "$repo" $log_args >"$work/log.txt"
mkdir "$work/bin"
cat >"$work/bin/git" <<STANDIN
#!/bin/sh
case " \$* " in
  *" log "*) exec cat "$work/log.txt" ;;
  *) exec "$real_git" "\$@" ;;
esac
STANDIN
chmod +x "$work/bin/git"

echo "repository: $commits commits ($(du -sh "$repo/.git" | cut -f1) in .git, log $(du -h "$work/log.txt" | cut -f1))"
measure "git log --numstat" sh -c "git -C '$repo' log --numstat | cat"
measure "git log --pretty=format:@@%H --name-only" sh -c "git -C '$repo' $log_args | cat"
measure "quorvex diagnose --max-commits $commits" "$bin" diagnose "$repo" --max-commits "$commits"
measure "quorvex diagnose --max-commits $commits --json" \
  "$bin" diagnose "$repo" --max-commits "$commits" --json
measure "quorvex diagnose, saved log (quorvex alone)" \
  env PATH="$work/bin:$PATH" "$bin" diagnose "$repo" --max-commits "$commits"
