# Sourced by the benchmark scripts. A dry run (OSTREL_BENCH_DRY=1, which `scripts/bench --dry`
# sets) builds what the benchmark builds and checks that it finds every other part it needs (the
# files it reads, the programs it starts), then ends before measuring. A missing part is an error
# in a real run too, named on a line of its own, so that a benchmark that has lost a part fails
# instead of measuring less.
bench_name="$(basename "$0" .sh)"
bench_missing=0

# DIR TARGET...: builds the targets in the build folder DIR. Quiet when it succeeds; when it fails
# the build's own output (the compiler's words) goes to standard error and the benchmark ends.
bench_build() {
  local dir="$1" log status=0
  shift
  log="$(mktemp)"
  cmake --build "$dir" --parallel "${OSTREL_JOBS:-$(nproc)}" --target "$@" >"$log" 2>&1 || status=$?
  if ((status)); then
    cat "$log" >&2
    rm -f "$log"
    echo "$bench_name: building $* in $dir failed" >&2
    exit "$status"
  fi
  rm -f "$log"
}

bench_missing_part() {  # WHAT: names a part the benchmark did not find
  echo "$bench_name: missing $1" >&2
  bench_missing=1
}

bench_need_file() {  # PATH WHAT: a file or folder the benchmark reads, or a pattern one matches
  [[ -e "$1" ]] || compgen -G "$1" >/dev/null || bench_missing_part "$2 ($1)"
}

bench_need_program() {  # NAME...: programs the benchmark starts
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null || bench_missing_part "the program $p (not on PATH)"
  done
}

# Fails when a part was missing; ends a dry run.
bench_end_dry_run() {
  ((bench_missing == 0)) || exit 1
  if [[ "${OSTREL_BENCH_DRY:-}" == 1 ]]; then
    echo "$bench_name: dry run, every part found"
    exit 0
  fi
}
