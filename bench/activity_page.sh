#!/usr/bin/env bash
# The Activity page over a history of 100,000 entries, in two halves measured side by side:
#  (1) in the real program under the test desktop: get_history through the real bridge, from the page's
#      call to its parsed answer, against history::read_recent of the same file alone (target <= 3x);
#  (2) in Chromium: the page's first complete paint (figures, chart, the 200 listed rows) against the
#      same page over a 200-entry history (target <= 2x).
# The pages' memory is printed beside each.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [[ -f src/platform/linux/shell_bridge.cpp ]]; then
  tests_build="${OSTREL_BENCH_TESTS_BUILD_DIR:-$root/build-bench-tests}"
  cmake -S . -B "$tests_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=ON >/dev/null
  cmake --build "$tests_build" --target pages_program_test >/dev/null
  bridge="$(cd "$tests_build" && "$root/scripts/test-env" ./pages_program_test --gtest_also_run_disabled_tests \
             --gtest_filter='ActivityBridgeBench.*' 2>/dev/null | grep -E '^(bridge best|ratio)')"
  echo "$bridge" | grep -v '^ratio'
  echo "activity_page bridge: $(echo "$bridge" | sed -n 's/^ratio //p') x read_recent (target <= 3)"
else
  echo "activity_page bridge: not measured, this tree has no desktop shell"
fi

cd ui
[[ -f dist/index.html ]] || npm run --silent build >/dev/null
out="$(node bench/activity_page.mjs)"
echo "$out" | grep -v '^ratio'
echo "activity_page: $(echo "$out" | sed -n 's/^ratio //p') x 200-entry page in Chromium (target <= 2)"
