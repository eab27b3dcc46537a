# The auto formatter's decoder through formatter::Engine against the same loop over the bare
# llama.cpp API, one run, same file, threads and OpenMP wait policy. The policy is the
# program's own (OMP_WAIT_POLICY=PASSIVE, which libgomp reads when it is loaded, so it is set
# here); a policy set in the environment (OMP_WAIT_POLICY, GOMP_SPINCOUNT, OMP_PROC_BIND) is
# kept and printed.
set -euo pipefail
name=formatter_decode
build="${OSTREL_BENCH_BUILD_DIR:?}"
cmake --build "$build" --target "${name}_bench" ${OSTREL_JOBS:+--parallel "$OSTREL_JOBS"} >/dev/null
if [[ -z "${OMP_WAIT_POLICY:-}${GOMP_SPINCOUNT:-}${OMP_PROC_BIND:-}" ]]; then export OMP_WAIT_POLICY=PASSIVE; fi
exec "$build/${name}_bench" "$@"
