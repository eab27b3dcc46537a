#!/usr/bin/env bash
# The Activity page over a history of 100,000 entries, in two halves measured side by side:
#  (1) in the real program under the test desktop: get_history through the real bridge, from the page's
#      call to its parsed answer, against history::read_recent of the same file alone (target <= 3x);
#  (2) in Chromium: the page's first complete paint (figures, chart, the 200 listed rows) against the
#      same page over a 200-entry history (target <= 2x).
# The pages' memory is printed beside each.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/dry_run.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The bridge half is a disabled test of the pages suite, built as the tests build it.
tests_build="${OSTREL_BENCH_TESTS_BUILD_DIR:-$root/build-bench-tests}"
[[ -f "$tests_build/CMakeCache.txt" ]] ||
  cmake -S . -B "$tests_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=ON >/dev/null
bench_build "$tests_build" pages_program_test
bridge_test=(./pages_program_test --gtest_also_run_disabled_tests --gtest_filter='ActivityBridgeBench.*')
(cd "$tests_build" && "${bridge_test[@]}" --gtest_list_tests) | grep '^  ' >/dev/null ||
  bench_missing_part "the bridge half (ActivityBridgeBench in $tests_build/pages_program_test)"
bench_need_program node npm
[[ -f ui/dist/index.html ]] || (cd ui && npm run --silent build >/dev/null)
# The Chromium half checks its own parts, before either half measures.
(cd ui && OSTREL_BENCH_DRY=1 node bench/activity_page.mjs) || bench_missing=1
bench_end_dry_run

bridge="$(cd "$tests_build" && "$root/scripts/test-env" "${bridge_test[@]}" 2>/dev/null | grep -E '^(bridge best|ratio)' || true)"
ratio="$(echo "$bridge" | sed -n 's/^ratio //p')"
[[ -n "$ratio" ]] || { echo "activity_page: the bridge half measured nothing (run ${bridge_test[*]} in $tests_build)" >&2; exit 1; }
echo "$bridge" | grep -v '^ratio'
echo "activity_page bridge: $ratio x read_recent (target <= 3)"

cd ui
out="$(node bench/activity_page.mjs)"
echo "$out" | grep -v '^ratio'
echo "activity_page: $(echo "$out" | sed -n 's/^ratio //p') x 200-entry page in Chromium (target <= 2)"
