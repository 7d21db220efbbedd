#!/usr/bin/env python3
"""Turns one run directory of run-pipeline.sh into a markdown morning report, and optionally a
self-contained HTML page.

It reads only what the cycle saved: entries.txt (`quorvex entry query`), status.json
(`quorvex derive status`), submit.json (`quorvex tasks submit`) and doctor.json
(`quorvex doctor --ledger`). A missing or unreadable file becomes a line saying so: the report
never invents numbers.

    python3 morning-report.py runs/20260131T010000Z --out morning-report.md --html report.html
"""
import argparse
import html
import json
import sys
from collections import Counter
from pathlib import Path

SIGNALS = ("bullish", "bearish", "neutral")


def load_json(path: Path):
    try:
        return json.loads(path.read_text(encoding="utf-8")), None
    except FileNotFoundError:
        return None, f"{path.name} is missing"
    except (OSError, ValueError) as err:
        return None, f"{path.name} is unreadable: {err}"


def parse_entries(path: Path):
    """`entry query` prints one row per line: the entry id, a tab, then `code=value` pairs
    separated by two blanks ("(no rows)" when the sheet is empty)."""
    rows = []
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError:
        return None
    for line in lines:
        fields = {}
        _label, tab, pairs = line.partition("\t")
        if not tab:
            continue
        for part in pairs.split("  "):
            code, sep, value = part.partition("=")
            if sep:
                fields[code] = value
        if fields:
            rows.append(fields)
    return rows


def signal_counts(rows):
    counts = Counter()
    for row in rows:
        value = row.get("signal", "").strip().strip('"')
        counts[value if value in SIGNALS else "other"] += 1
    return counts


def trust_block(submit, submit_err, doctor, doctor_err):
    lines = ["## Ledger trust", ""]
    if submit_err:
        lines.append(f"- last submit: {submit_err}")
    elif submit is None:
        lines.append("- last submit: none (nothing was pending)")
    else:
        accepted = submit.get("accepted") if isinstance(submit, dict) else None
        written = submit.get("written") if isinstance(submit, dict) else None
        lines.append(f"- last submit: accepted={accepted}, rows written={written}")
    if doctor_err:
        lines.append(f"- ledger audit: {doctor_err}")
    else:
        text = json.dumps(doctor, ensure_ascii=False, sort_keys=True)
        lines.append(f"- ledger audit: `{text[:400]}`")
    lines.append("")
    return lines


def build_markdown(run_dir: Path) -> str:
    status, status_err = load_json(run_dir / "status.json")
    submit, submit_err = load_json(run_dir / "submit.json")
    if submit_err and "missing" in submit_err:
        submit, submit_err = None, None
    doctor, doctor_err = load_json(run_dir / "doctor.json")
    rows = parse_entries(run_dir / "entries.txt")

    out = [f"# Morning report — {run_dir.name}", ""]
    out.append("## Signals")
    out.append("")
    if rows is None:
        out.append("entries.txt is missing: no signal table this morning.")
    else:
        counts = signal_counts(rows)
        out.append("| signal | rows |")
        out.append("|---|---|")
        for name in (*SIGNALS, "other"):
            out.append(f"| {name} | {counts.get(name, 0)} |")
    out.append("")
    out.append("## Derivation status")
    out.append("")
    if status_err:
        out.append(status_err)
    else:
        out.append("```json")
        out.append(json.dumps(status, ensure_ascii=False, indent=2, sort_keys=True))
        out.append("```")
    out.append("")
    out.extend(trust_block(submit, submit_err, doctor, doctor_err))
    return "\n".join(out)


def to_html(markdown: str, title: str) -> str:
    body = html.escape(markdown)
    return ("<!doctype html><meta charset=\"utf-8\">"
            f"<title>{html.escape(title)}</title>"
            "<style>body{font-family:sans-serif;max-width:60em;margin:2em auto}"
            "pre{white-space:pre-wrap}</style>"
            f"<pre>{body}</pre>\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("run_dir", type=Path)
    parser.add_argument("--out", type=Path, required=True, help="markdown file to write")
    parser.add_argument("--html", type=Path, help="also write a self-contained HTML page")
    args = parser.parse_args()
    if not args.run_dir.is_dir():
        print(f"{args.run_dir} is not a run directory", file=sys.stderr)
        return 1
    markdown = build_markdown(args.run_dir)
    args.out.write_text(markdown + "\n", encoding="utf-8")
    if args.html:
        args.html.write_text(to_html(markdown, args.run_dir.name), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
