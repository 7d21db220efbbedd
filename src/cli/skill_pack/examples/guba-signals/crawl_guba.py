#!/usr/bin/env python3
"""Collects the post list of each given stock code from its public Guba forum page into a CSV
file that `quorvex import` takes as it is.

One request per stock code, one second apart, with a clear User-Agent and a time-out: the forum
is a public service, not ours. The page layout is theirs and may change; when no post is found
for a code the script says so on stderr instead of writing guesses.

    python3 crawl_guba.py --out posts.csv 600519 000858
"""
import argparse
import csv
import html
import re
import sys
import time
import urllib.error
import urllib.request
from datetime import datetime, timezone

LIST_URL = "https://guba.eastmoney.com/list,{code}.html"
USER_AGENT = "quorvex-guba-example/1.0 (+polite crawler; one request per code)"
PAUSE_SECONDS = 1.0
TIMEOUT_SECONDS = 20
POST_LINK = re.compile(r'<a[^>]+href="(/news,(\d{6}),(\d+)\.html)"[^>]*>(.*?)</a>', re.S)
TAG = re.compile(r"<[^>]+>")


def fetch(code: str) -> str:
    request = urllib.request.Request(LIST_URL.format(code=code),
                                     headers={"User-Agent": USER_AGENT})
    with urllib.request.urlopen(request, timeout=TIMEOUT_SECONDS) as answer:
        charset = answer.headers.get_content_charset() or "utf-8"
        return answer.read().decode(charset, errors="replace")


def posts_of(code: str, page: str):
    seen = set()
    for path, post_code, _post_id, title_html in POST_LINK.findall(page):
        if post_code != code or path in seen:
            continue
        seen.add(path)
        title = html.unescape(TAG.sub("", title_html)).strip()
        if title:
            yield {"url": "https://guba.eastmoney.com" + path, "code": code, "title": title}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="CSV file to write")
    parser.add_argument("codes", nargs="+", help="six-digit stock codes")
    args = parser.parse_args()

    crawled_at = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    rows = []
    for index, code in enumerate(args.codes):
        if not re.fullmatch(r"\d{6}", code):
            print(f"skip {code!r}: not a six-digit stock code", file=sys.stderr)
            continue
        if index:
            time.sleep(PAUSE_SECONDS)
        try:
            page = fetch(code)
        except (urllib.error.URLError, TimeoutError) as err:
            print(f"{code}: fetch failed: {err}", file=sys.stderr)
            continue
        found = [dict(post, crawled_at=crawled_at) for post in posts_of(code, page)]
        if not found:
            print(f"{code}: no posts found (page layout changed?)", file=sys.stderr)
        rows.extend(found)

    with open(args.out, "w", newline="", encoding="utf-8") as out:
        writer = csv.DictWriter(out, fieldnames=["url", "code", "title", "crawled_at"])
        writer.writeheader()
        writer.writerows(rows)
    print(f"wrote {len(rows)} post(s) to {args.out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
