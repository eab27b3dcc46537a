#!/usr/bin/env bash
# The Activity page over a history of 100,000 entries: its first complete paint in Chromium (figures,
# chart and the 200 listed rows) as a ratio to the same page over a 200-entry history, measured side
# by side, with the page's JS heap beside it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/ui"
[[ -f dist/index.html ]] || npm run --silent build >/dev/null

out="$(node bench/activity_page.mjs)"
echo "$out" | grep -v '^ratio'
ratio="$(echo "$out" | sed -n 's/^ratio //p')"
echo "activity_page: ${ratio} x 200-entry page (target <= 2)"
