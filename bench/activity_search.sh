#!/usr/bin/env bash
# Typing in the Activity page's search field over a history of 10,000 entries, in Chromium: the slowest
# keystroke's work, from the input event to the laid-out result (target <= 16 ms, one frame).
# OSTREL_BENCH_DRY=1 only checks that the benchmark finds what it needs, and measures nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/ui"
[[ -f dist/index.html ]] || npm run --silent build >/dev/null
exec node bench/activity_search.mjs
