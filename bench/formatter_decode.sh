# The auto formatter's decoder through formatter::Engine against the same loop over the bare
# llama.cpp API, one run, same file, threads and OpenMP wait policy. The policy is the
# program's own (set at start by engine_runtime::configure_process); a policy set in the
# environment (OMP_WAIT_POLICY, GOMP_SPINCOUNT) is kept and printed.
set -euo pipefail
name=formatter_decode
build="${OSTREL_BENCH_BUILD_DIR:?}"
cmake --build "$build" --target "${name}_bench" ${OSTREL_JOBS:+--parallel "$OSTREL_JOBS"} >/dev/null
exec "$build/${name}_bench" "$@"
