# Start-up: from process start to the first painted frame of the first-run
# main window, against a bare GTK + WebKitGTK window loading an empty page
# from a custom scheme, alternately in the same run (median of 5 each). Then
# the program's resident memory, its proportional memory and its CPU use over
# 60 idle seconds with onboarding completed, its web processes included; and
# last the main window's first show in that run, from the status-bar item's
# "Open" to the window's first painted frame, against the first-run first frame.
# After that show the window is closed and one dictation made (the dictation
# key held 1.5 s, through XTest), and the proportional memory read again once
# the program has rested a while after it. With OSTREL_BENCH_DRY=1 it only
# builds and finds what it needs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/dry_run.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OSTREL_BENCH_BUILD_DIR:-$root/build-bench}"
bench_build "$build" ostrel-voice startup_peer ostrel_status_notifier_host
# The test desktop's status-bar host comes from this build.
export OSTREL_BUILD_DIR="$build"
runs="${OSTREL_STARTUP_RUNS:-5}"
idle="${OSTREL_STARTUP_IDLE_SECONDS:-60}"
# The web process is ended 30 s after the last window was hidden (the HUD a few seconds after the
# dictation's notice).
rest_after_use="${OSTREL_STARTUP_USED_WAIT_SECONDS:-50}"
bench_need_file "$root/ui/dist/index.html" "the built pages (scripts/install-deps builds them)"
bench_need_file "$root/scripts/test-env" "the test desktop (scripts/test-env)"
bench_need_program gdbus pgrep xdotool
bench_end_dry_run

exec "$root/scripts/test-env" bash -s -- "$build" "$runs" "$idle" "$rest_after_use" <<'INNER'
set -euo pipefail
build="$1" runs="$2" idle="$3" rest_after_use="$4"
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
  local at; at="$(awk '/first-frame/ {print $2; exit}' "$out")"
  [[ -n "$at" ]] || { echo "no first frame from $1" >&2; exit 1; }
  echo $((at - start))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

program=() peer=()
for i in $(seq "$runs"); do
  data="$(mktemp -d)"
  # A first run all the same (onboarding not completed), kept to the loopback: no update check.
  printf '{"auto_update": false}' >"$data/settings.json"
  program+=("$(OSTREL_VOICE_DATA_DIR="$data" first_frame "$build/ostrel-voice")")
  rm -rf "$data"
  peer+=("$(first_frame "$build/startup_peer")")
done
p="$(printf '%s\n' "${program[@]}" | median)"
q="$(printf '%s\n' "${peer[@]}" | median)"
echo "program first frame: ${program[*]} ms (median $p); bare web view: ${peer[*]} ms (median $q)"

# Idle: onboarding completed, no window shown, no update check.
data="$(mktemp -d)"
printf '{"onboarding_completed": true, "auto_update": false}' >"$data/settings.json"
shown="$OSTREL_TEST_SCRATCH/shown.txt"
OSTREL_VOICE_DATA_DIR="$data" OSTREL_VOICE_TRACE_STARTUP=1 "$build/ostrel-voice" >"$shown" 2>/dev/null &
pid=$!
sleep 5
tree() { echo "$pid" $(pgrep -P "$pid" || true); }
ticks() { local t=0; for p in $(tree); do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0))); done; echo $t; }
rss_kib() { local r=0; for p in $(tree); do r=$((r + $(awk '/VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0))); done; echo $r; }
t0="$(ticks)"
sleep "$idle"
t1="$(ticks)"
rss="$(rss_kib)"
pss_kib() { local r=0; for p in $(tree); do r=$((r + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0))); done; echo $r; }
pss="$(pss_kib)"
# The anonymous part is the program's alone; the rest is its share of the libraries it maps, which falls as other
# programs map the same ones (on a machine running other WebKit programs it may be half of what it is alone).
anon_kib() { local r=0; for p in $(tree); do r=$((r + $(awk '/^Pss_Anon:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0))); done; echo $r; }
anon="$(anon_kib)"

# The main window's first show: "Open" clicked in the status-bar menu as a panel does.
bus_call() { gdbus call --session "$@"; }
item="$(bus_call -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get \
          org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -o "'[^']*'" | head -1 | tr -d "'")"
[[ -n "$item" ]] || { echo "no status-bar item registered" >&2; exit 1; }
item_bus="${item%%/*}" item_path="/${item#*/}"
[[ "$item" == */* ]] || item_path=/StatusNotifierItem
menu="$(bus_call -d "$item_bus" -o "$item_path" -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu \
          | grep -o "'/[^']*'" | tr -d "'")"
open_id="$(bus_call -d "$item_bus" -o "$menu" -m com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' \
             | grep -o "([0-9]*, {[^}]*'label': <'Open Ostrel Voice'>" | grep -o '^([0-9]*' | tr -d '(')"
[[ -n "$open_id" ]] || { echo "no Open item in the status-bar menu" >&2; exit 1; }
opened="$(now_ms)"
bus_call -d "$item_bus" -o "$menu" -m com.canonical.dbusmenu.Event -- "$open_id" clicked '<0>' 0 >/dev/null
for _ in $(seq 300); do grep -q first-frame "$shown" && break; sleep 0.05; done
framed="$(awk '/first-frame/ {print $2; exit}' "$shown")"
[[ -n "$framed" ]] || { echo "no first frame of the main window" >&2; exit 1; }

# Used: the main window closed as the window manager closes it, then one dictation.
main_window=""
for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  [[ "$WIDTH" == 920 ]] && main_window="$w"
done
[[ -n "$main_window" ]] || { echo "no main window to close" >&2; exit 1; }
xdotool windowactivate --sync "$main_window" key alt+F4
sleep 2
xdotool keydown 108; sleep 1.5; xdotool keyup 108  # right Alt, the dictation key
sleep "$rest_after_use"
used_pss="$(pss_kib)" used_anon="$(anon_kib)"
kill "$pid"; wait "$pid" 2>/dev/null || true
hz="$(getconf CLK_TCK)"
cpu="$(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$idle" 'BEGIN {printf "%.2f", 100 * d / hz / s}')"
echo "resident memory after start-up: $((rss / 1024)) MiB (program and its web processes)"
echo "proportional memory at rest: $((anon / 1024)) MB of it anonymous, the rest the program's share of its libraries"
echo "startup_rest_pss: $((pss / 1024)) MB (target <= 250)"
echo "proportional memory after one open and close of the main window and one dictation, ${rest_after_use} s later: $((used_anon / 1024)) MB of it anonymous"
echo "startup_used_pss: $((used_pss / 1024)) MB (target <= 250)"
echo "startup_idle_cpu: $cpu % of one core over ${idle} s (target < 0.5)"
awk -v p="$p" -v q="$q" 'BEGIN {printf "startup: %.2f x bare-webview (target <= 1.5)\n", p / q}'
echo "main window first show: $((framed - opened)) ms from Open"
awk -v s=$((framed - opened)) -v p="$p" \
  'BEGIN {printf "startup_main_first_show: %.2f x the first-run first frame (target <= 1.5)\n", s / p}'
INNER
