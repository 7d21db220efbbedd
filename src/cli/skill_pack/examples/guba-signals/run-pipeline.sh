#!/usr/bin/env bash
# One unattended cycle of the guba-signals pipeline: crawl, import into the append-only raw
# sheet, pull a batch, extract it with a headless agent run, submit, reconcile, report.
# Run from cron or a timer in this directory, after `quorvex login` and `cp pipeline.env.example
# pipeline.env`. The token stays in quorvex's own settings; nothing here stores it.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
if [ ! -f pipeline.env ]; then
  echo "pipeline.env is missing: copy pipeline.env.example and fill it in" >&2
  exit 1
fi
# shellcheck source=/dev/null
. ./pipeline.env

QUORVEX_BIN="${QUORVEX_BIN:-quorvex}"
AGENT_BIN="${AGENT_BIN:-claude}"
PYTHON_BIN="${PYTHON_BIN:-python3}"
WORK_DIR="${WORK_DIR:-./runs}"
: "${SOURCE_SHEET:?set SOURCE_SHEET in pipeline.env}"
: "${TARGET_SHEET:?set TARGET_SHEET in pipeline.env}"
: "${DERIVATION:?set DERIVATION in pipeline.env}"
: "${STOCK_CODES:?set STOCK_CODES in pipeline.env}"

run_dir="$WORK_DIR/$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$run_dir"
echo "run directory: $run_dir" >&2

# Attribute every write of this cycle to one task; close it whatever happens.
"$QUORVEX_BIN" task start --intent "guba-signals cycle $(basename "$run_dir")" > "$run_dir/task.json"
trap '"$QUORVEX_BIN" task close > /dev/null || true' EXIT

# 1. Halt gate: a halted or disabled line is a person's decision; do not work around it.
"$QUORVEX_BIN" derive status "$DERIVATION" > "$run_dir/status-before.json"
if "$PYTHON_BIN" - "$run_dir/status-before.json" <<'PY'
import json, sys
status = json.load(open(sys.argv[1], encoding="utf-8"))
recipe = status.get("derivation", status) if isinstance(status, dict) else {}
sys.exit(0 if recipe.get("halted") or recipe.get("disabled") else 1)
PY
then
  echo "derivation is halted or disabled; stopping this cycle" >&2
  exit 0
fi

# 2. Crawl (one request per code, a pause between them) and import into the raw sheet.
read -r -a codes <<< "$STOCK_CODES"
"$PYTHON_BIN" crawl_guba.py --out "$run_dir/posts.csv" "${codes[@]}"
"$QUORVEX_BIN" import "$run_dir/posts.csv" --sheet "$SOURCE_SHEET" > "$run_dir/import.json"

# 3. Pull a leased batch.
batch="$run_dir/batch"
"$QUORVEX_BIN" tasks pull "$DERIVATION" --out "$batch" --limit 50 > "$run_dir/pull.json"
if [ ! -s "$batch/rows.jsonl" ]; then
  echo "nothing pending" >&2
else
  # 4. Extract with a headless agent run. The agent gets the task text as its prompt and the
  #    batch on standard input, uses no tools and prints JSONL; no permission is widened.
  cat "$batch/recipe.json" "$batch/rows.jsonl" \
    | "$AGENT_BIN" -p "$(cat extract-task.md)" > "$batch/out.jsonl"

  # 5. Submit under the batch id that tasks pull wrote into recipe.json.
  prompt_hash="$("$PYTHON_BIN" -c 'import json,sys; print(json.load(open(sys.argv[1]))["promptSha256"])' "$batch/recipe.json")"
  "$QUORVEX_BIN" tasks submit "$DERIVATION" "$batch/out.jsonl" \
    --prompt-hash "$prompt_hash" --model "$AGENT_BIN" > "$run_dir/submit.json" || {
    echo "submit failed; see $run_dir/submit.json and the message above" >&2
  }
fi

# 6. Reconcile and report.
"$QUORVEX_BIN" derive status "$DERIVATION" > "$run_dir/status.json"
"$QUORVEX_BIN" entry query "$TARGET_SHEET" --limit 200 > "$run_dir/entries.txt"
"$QUORVEX_BIN" doctor --ledger > "$run_dir/doctor.json" || true
"$PYTHON_BIN" morning-report.py "$run_dir" --out morning-report.md --html morning-report.html
echo "report: $here/morning-report.md" >&2
