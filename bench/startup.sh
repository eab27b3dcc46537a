# Start-up: from process start to the first painted frame of the first-run
# main window, against a bare GTK + WebKitGTK window loading an empty page
# from a custom scheme, alternately in the same run (median of 5 each). Then
# the program's resident memory and its CPU use over 60 idle seconds with
# onboarding completed, its web processes included.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OSTREL_BENCH_BUILD_DIR:-$root/build-bench}"
cmake --build "$build" --parallel "${OSTREL_JOBS:-$(nproc)}" --target ostrel-voice startup_peer >/dev/null
runs="${OSTREL_STARTUP_RUNS:-5}"
idle="${OSTREL_STARTUP_IDLE_SECONDS:-60}"

exec "$root/scripts/test-env" bash -s -- "$build" "$runs" "$idle" <<'INNER'
set -euo pipefail
build="$1" runs="$2" idle="$3"
now_ms() { date +%s%3N; }

# Milliseconds from start to the first frame, for one start of "$@".
first_frame() {
  local out="$OSTREL_TEST_SCRATCH/frame.txt" start pid
  : >"$out"
  start="$(now_ms)"
  OSTREL_VOICE_TRACE_STARTUP=1 "$@" >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 300); do grep -q first-frame "$out" && break; sleep 0.05; done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  local at; at="$(awk '/first-frame/ {print $2}' "$out")"
  [[ -n "$at" ]] || { echo "no first frame from $1" >&2; exit 1; }
  echo $((at - start))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

program=() peer=()
for i in $(seq "$runs"); do
  data="$(mktemp -d)"
  program+=("$(OSTREL_VOICE_DATA_DIR="$data" first_frame "$build/ostrel-voice")")
  rm -rf "$data"
  peer+=("$(first_frame "$build/startup_peer")")
done
p="$(printf '%s\n' "${program[@]}" | median)"
q="$(printf '%s\n' "${peer[@]}" | median)"
echo "program first frame: ${program[*]} ms (median $p); bare web view: ${peer[*]} ms (median $q)"

# Idle: onboarding completed, no window shown.
data="$(mktemp -d)"
printf '{"onboarding_completed": true}' >"$data/settings.json"
OSTREL_VOICE_DATA_DIR="$data" "$build/ostrel-voice" >/dev/null 2>&1 &
pid=$!
sleep 5
tree() { echo "$pid" $(pgrep -P "$pid" || true); }
ticks() { local t=0; for p in $(tree); do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0))); done; echo $t; }
rss_kib() { local r=0; for p in $(tree); do r=$((r + $(awk '/VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0))); done; echo $r; }
t0="$(ticks)"
sleep "$idle"
t1="$(ticks)"
rss="$(rss_kib)"
kill "$pid"; wait "$pid" 2>/dev/null || true
hz="$(getconf CLK_TCK)"
cpu="$(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$idle" 'BEGIN {printf "%.2f", 100 * d / hz / s}')"
echo "resident memory after start-up: $((rss / 1024)) MiB (program and its web processes)"
echo "startup_idle_cpu: $cpu % of one core over ${idle} s (target < 0.5)"
awk -v p="$p" -v q="$q" 'BEGIN {printf "startup: %.2f x bare-webview (target <= 1.5)\n", p / q}'
INNER
