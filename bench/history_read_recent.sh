#!/usr/bin/env bash
# history::read_recent over 100,000 entries, as a ratio to Python's json
# module parsing the same file line by line, measured side by side.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/dry_run.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OSTREL_BENCH_BUILD_DIR:-$root/build-bench}"
bench_build "$build" history_read_recent_bench
bench="$build/history_read_recent_bench"
bench_need_program python3
bench_end_dry_run

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" write "$work" 100000

python_read() {
  python3 - "$work/history.jsonl" <<'PY'
import json, sys, time
start = time.perf_counter()
with open(sys.argv[1], encoding="utf-8") as f:
    entries = [json.loads(line) for line in f]
entries.reverse()
print(f"{time.perf_counter() - start:.6f}")
PY
}

# Alternate the two so that both see the same state of a shared, noisy machine.
best_cpp="" best_py=""
for _ in 1 2 3 4 5; do
  # Its count of entries read goes to standard error, shown only when it fails.
  cpp="$("$bench" time "$work" 1 2>"$work/err")" || { cat "$work/err" >&2; exit 1; }
  py="$(python_read)"
  best_cpp="$(python3 -c "print(min(float('$cpp'), float('${best_cpp:-inf}')))")"
  best_py="$(python3 -c "print(min(float('$py'), float('${best_py:-inf}')))")"
done
echo "read_recent best ${best_cpp} s, python json best ${best_py} s"
python3 -c "print(f'history_read_recent: {$best_cpp / $best_py:.2f} x python-json (target <= 0.5)')"
