# The HUD's first paint: in the real program on the test desktop, from a press
# of the dictation key (right Alt, keycode 108, through XTest as a keyboard
# would) to the first painted frame of the recording pill (seen through
# XDamage by a probe), for the first show a few seconds after start-up
# (median of 5 starts) and for the shows that follow in the same starts
# (Escape hides the HUD, the key shows it again), which a user meets on every
# dictation. The same program with an empty page in place of the built pages
# runs alternately in the same run, its shows the same: a page that answers
# the same event with the least drawing there is (one block), so the ratios
# are what the HUD's own work between the key and the screen costs. Printed
# beside: from the HUD window's show (the shell's call that puts it on the
# screen) to that frame, the press to that show, how many later shows had the
# frame of the show before on screen first, and the pages' bundle (script and
# style sheet, Brotli-compressed as the program holds them). The last line is
# the figure of the show alone, first shows.
#
# All of that on a US layout, where right Alt is Alt; the real program then
# runs the same starts on a German layout, where the key is AltGr and a press
# is held back until no key joins it. For both, from the press to the first
# frame (`hud_press_to_paint us: X ms; de: Y ms`, medians of the later shows,
# those of every dictation) and from the press to the first sample the
# recording captured (`capture_start`, median of every show): the microphone
# is a pipe source fed in real time with samples that carry their own time
# (a ramp of one step a millisecond), and the program, with
# OSTREL_VOICE_TRACE_CAPTURE, reports the first sample of each recording.
# With OSTREL_BENCH_DRY=1 it only builds and finds what it needs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/dry_run.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OSTREL_BENCH_BUILD_DIR:-$root/build-bench}"
bench_build "$build" ostrel-voice hud_empty_page hud_paint_probe
runs="${OSTREL_HUD_PAINT_RUNS:-5}"
shows="${OSTREL_HUD_PAINT_SHOWS:-8}"  # per start of the real program
bench_need_file "$root/bench/empty_page/index.html" "the empty page"
bench_need_file "$root/ui/dist/assets/*.js" "the built pages' script (scripts/install-deps builds it)"
bench_need_file "$root/ui/dist/assets/*.css" "the built pages' style sheet"
bench_need_file "$root/scripts/test-env" "the test desktop (scripts/test-env)"
bench_need_program brotli xcompmgr setxkbmap pactl parec python3
bench_end_dry_run

bundle() {  # the compressed size of the built pages' files matching a pattern, in bytes
  local total=0 f
  for f in "$root"/ui/dist/assets/$1; do total=$((total + $(brotli -q 11 -c "$f" | wc -c))); done
  echo "$total"
}
script="$(bundle '*.js')" style="$(bundle '*.css')"

exec "$root/scripts/test-env" bash -s -- "$build" "$runs" "$shows" "$script" "$style" <<'INNER'
set -euo pipefail
build="$1" runs="$2" shows="$3" script="$4" style="$5"
work="$(mktemp -d)"
hud="$work/hud-us" empty="$work/empty-us"
feeder="" reader="" module=""
cleanup() {
  [[ -n "$feeder" ]] && kill "$feeder" 2>/dev/null
  [[ -n "$reader" ]] && kill "$reader" 2>/dev/null
  [[ -n "$module" ]] && pactl unload-module "$module"
  setxkbmap -layout us
  rm -rf "$work"
}
trap cleanup EXIT

# The microphone: a pipe source at 16 kHz whose samples are a ramp of one step a millisecond
# (wrapping at 32768), fed in real time from the moment written to "$work/clock-start".
# (The module makes the pipe.)
module="$(pactl load-module module-pipe-source source_name=ostrel_bench_clock file="$work/clock.fifo" \
  format=s16le rate=16000 channels=1)"
pactl set-default-source ostrel_bench_clock
python3 - "$work/clock.fifo" "$work/clock-start" <<'PY' &
import fcntl, os, struct, sys, time
# Never behind the clock: a pipe of one page, and a block the pipe has no room for is dropped.
fifo = os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)
fcntl.fcntl(fifo, 1031, 4096)  # F_SETPIPE_SZ
start = time.time()
with open(sys.argv[2], "w") as f:
    print(int(start * 1e6), file=f)
block = 0
while True:
    first = block * 160
    try:
        os.write(fifo, struct.pack("<160h", *(((first + i) // 16) % 32768 for i in range(160))))
    except BlockingIOError:
        pass
    block += 1
    time.sleep(max(0.0, start + block * 0.01 - time.time()))
PY
feeder=$!
while [[ ! -s "$work/clock-start" ]]; do sleep 0.1; done
# A recording of its own keeps the source reading the pipe: an idle pipe source would hand the
# next recording what waited in the pipe, older than the press (a microphone starts afresh).
parec -d ostrel_bench_clock >/dev/null &
reader=$!
# No update check: a benchmark keeps to the loopback.
settings='{"onboarding_completed":true,"auto_update":false,"active_provider":"local","local_model":"base-q5_1",
  "appearance":{"mode":"dark","dark_theme_id":"new-moon","light_theme_id":"new-moon","pill_size":"normal","icon":"appearance"}}'

# One start of the program "$1" with "$2" shows, appended to "$3" as one line a show:
# "SHOW PRESS-TO-PAINT SHOW-TO-PAINT PRESS-TO-SHOW STALE PRESS-TO-CAPTURE", times in
# milliseconds, SHOW counted from 1, the show being the shell's call that puts the window on the
# screen and the capture the first sample recorded (the program reports each on its standard
# output). A show never painted counts as the probe's 5 s time-out.
start() {
  local data pid
  data="$(mktemp -d)"
  echo "$settings" >"$data/settings.json"
  OSTREL_VOICE_TRACE_SHOW=1 OSTREL_VOICE_TRACE_CAPTURE=1 OSTREL_VOICE_DATA_DIR="$data" "$1" >"$data/out.txt" 2>/dev/null &
  pid=$!
  sleep 5  # the hotkey listener starts once the permissions have been read
  "$build/hud_paint_probe" 412 116 500 5000 "$2" 500 1500 >"$data/probe.txt" || { kill "$pid"; exit 1; }
  kill "$pid"; wait "$pid" 2>/dev/null || true
  awk '$1 == "window-shown" && $2 == "hud" {print $3}' "$data/out.txt" >"$data/shown.txt"
  [[ -s "$data/shown.txt" ]] || { echo "no HUD show reported by $1" >&2; exit 1; }
  # The time of each recording's first sample: the clock's start plus the ramp's value, in the
  # last wrap of the ramp before the sample arrived.
  awk -v start="$(cat "$work/clock-start")" '$1 == "capture-first-block" {
      wraps = int(((($2 - start) / 1000) - $3) / 32768)
      printf "%.0f\n", start + (wraps * 32768 + $3) * 1000 }' "$data/out.txt" >"$data/captured.txt"
  (($(wc -l <"$data/captured.txt") == $(wc -l <"$data/probe.txt"))) ||
    { echo "$(wc -l <"$data/captured.txt") recordings reported by $1 for $(wc -l <"$data/probe.txt") presses" >&2; exit 1; }
  # One show and one recording of the program per press of the key (Escape hides the HUD
  # without showing it, and drops the recording).
  paste -d' ' "$data/probe.txt" "$data/shown.txt" "$data/captured.txt" | awk '
    { painted = ($3 == 0 ? $1 + 5000000 : $3)
      printf "%d %.2f %.2f %.2f %d %.2f\n", NR, (painted - $1) / 1000, (painted - $5) / 1000, ($5 - $1) / 1000, $4,
        ($6 - $1) / 1000 }' >>"$3"
  rm -rf "$data"
}

setxkbmap -layout us
for i in $(seq "$runs"); do
  start "$build/ostrel-voice" "$shows" "$hud"
  start "$build/hud_empty_page" "$shows" "$empty"
done
setxkbmap -layout de
for i in $(seq "$runs"); do
  start "$build/ostrel-voice" "$shows" "$work/hud-de"
done
setxkbmap -layout us

# The values of column "$2" of the first shows (or, with "$3" = later, of the later ones) of file "$1".
column() { awk -v c="$2" -v which="${3:-first}" '(which == "first") == ($1 == 1) {print $c}' "$1"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
worst() { sort -g | tail -1; }
list() { column "$@" | tr '\n' ' ' | sed 's/ $//'; }
p="$(column "$hud" 3 | median)" q="$(column "$empty" 3 | median)"
echo "HUD show to first frame of the recording state: $(list "$hud" 3) ms (median $p)"
echo "empty page show to first frame: $(list "$empty" 3) ms (median $q)"
echo "key press to show, first shows: HUD $(list "$hud" 4) ms; empty page $(list "$empty" 4) ms"
echo "key press to show, later shows: HUD median $(column "$hud" 4 later | median) ms, worst $(column "$hud" 4 later | worst) ms; empty page median $(column "$empty" 4 later | median) ms, worst $(column "$empty" 4 later | worst) ms"
column "$hud" 3 later | sort -g | awk -v stale="$(column "$hud" 5 later | awk "{s += \$1} END {print s + 0}")" '{a[NR] = $1} END {
  printf "HUD show after hide to first frame: median %.1f ms, 90th percentile %.1f ms, max %.1f ms over %d shows; %d showed the frame of the show before first\n",
    a[int((NR + 1) / 2)], a[int(NR * 0.9 + 0.5)], a[NR], NR, stale}'
echo "key press to first frame, first shows: HUD $(list "$hud" 2) ms; empty page $(list "$empty" 2) ms"
awk -v j="$script" -v c="$style" \
  'BEGIN {printf "page bundle: script %.1f KiB + style sheet %.1f KiB = %.1f KiB, Brotli-compressed\n", j / 1024, c / 1024, (j + c) / 1024}'
for which in first later; do
  awk -v which="$which" -v hm="$(column "$hud" 2 "$which" | median)" -v em="$(column "$empty" 2 "$which" | median)" \
      -v hw="$(column "$hud" 2 "$which" | worst)" -v ew="$(column "$empty" 2 "$which" | worst)" -v n="$(column "$hud" 2 "$which" | wc -l)" \
    'BEGIN {printf "hud_press_to_paint %s: %.2f x the empty page (target <= 1.5); median %.1f ms against %.1f ms, worst %.1f ms against %.1f ms, %d shows each\n",
      which, hm / em, hm, em, hw, ew, n}'
done
all() { awk -v c="$2" '{print $c}' "$1"; }
echo "key press to first frame, German layout (the key is AltGr): first shows $(list "$work/hud-de" 2) ms; later shows median $(column "$work/hud-de" 2 later | median) ms, worst $(column "$work/hud-de" 2 later | worst) ms"
echo "key press to the first captured sample: US $(all "$hud" 6 | tr '\n' ' ')ms"
echo "key press to the first captured sample: German $(all "$work/hud-de" 6 | tr '\n' ' ')ms"
echo "hud_press_to_paint us: $(column "$hud" 2 later | median) ms; de: $(column "$work/hud-de" 2 later | median) ms"
echo "capture_start us: $(all "$hud" 6 | median) ms; de: $(all "$work/hud-de" 6 | median) ms"
awk -v p="$p" -v q="$q" 'BEGIN {printf "hud_first_paint: %.2f x the empty page (target <= 1.5)\n", p / q}'
INNER
