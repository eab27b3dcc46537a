# local_dictations: whole dictations through the built program on the test desktop, the PSS of
# its process tree after each: first with a cloud service at loopback (the control), then with
# the on-device engine and the registry's tiny.en model (bench/local_dictations_bench.cpp). The
# last line is the on-device growth per dictation after the first (of the anonymous memory) and the
# PSS after the last.
# OSTREL_LOCAL_DICTATIONS sets how many of each (20). With OSTREL_BENCH_DRY=1 it only builds and
# finds what it needs. Each engine alone, on the blocking pool and on its own thread:
# `$build/local_dictations_bench --engines [JOBS]` (docs/memory.md, Across dictations).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/dry_run.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OSTREL_BENCH_BUILD_DIR:-$root/build-bench}"
# The build's own words reach the user when it fails.
if ! out="$(cmake --build "$build" --parallel "${OSTREL_JOBS:-$(nproc)}" --target ostrel-voice ostrel-voice-loopback \
              ostrel_status_notifier_host \
              local_dictations_bench 2>&1)"; then
  echo "$out" >&2
  exit 1
fi
count="${OSTREL_LOCAL_DICTATIONS:-20}"
# The test desktop's status-bar host comes from this build.
export OSTREL_BUILD_DIR="$build"
bench_need_file "$root/ui/dist/index.html" "the built pages (scripts/install-deps builds them)"
bench_need_file "$root/scripts/test-env" "the test desktop (scripts/test-env)"
# The executable names the rest (the models, the sound server's tools) in its own dry run.
if [[ "${OSTREL_BENCH_DRY:-}" == 1 ]]; then
  ((bench_missing == 0)) || exit 1
  exec "$build/local_dictations_bench" "$build" "$count"
fi
bench_end_dry_run
exec "$root/scripts/test-env" "$build/local_dictations_bench" "$build" "$count"
