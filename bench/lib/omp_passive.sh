# Builds and runs the Google Benchmark-free executable bench/NAME_bench.cpp for `bench/NAME.sh`.
# libgomp's threads busy-wait by default; on this shared, often oversubscribed machine that
# makes every ggml pass crawl, so the engine benchmarks run with passive waiting.
set -euo pipefail
name="$1"; shift
build="${OSTREL_BENCH_BUILD_DIR:?}"
cmake --build "$build" --target "${name}_bench" >/dev/null
OMP_WAIT_POLICY=PASSIVE exec "$build/${name}_bench" "$@"
