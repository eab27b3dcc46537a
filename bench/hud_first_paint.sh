# The HUD's first paint: in the real program on the test desktop, the time
# from the HUD window's show (the shell's call that puts it on the screen) to
# its first painted frame of the recording state (seen through XDamage by a
# probe), for a press of the dictation key (right Alt, through XTest) a few
# seconds after start-up (median of 5 starts), and the shows that follow in
# the same starts (Escape hides the HUD, the key shows it again), which a user
# meets on every dictation, with how many of them had the frame of the show
# before on screen first. The same program with an empty page in place of the
# built pages runs alternately in the same run for comparison: a page that
# answers the same event with the least drawing there is (one block), so the
# ratio is what the HUD page's own drawing of the new state costs. The figure
# is that ratio for the first show; the later shows' times are printed beside,
# and the pages' bundle
# (script and style sheet, Brotli-compressed as the program holds them) is
# printed too.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/dry_run.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OSTREL_BENCH_BUILD_DIR:-$root/build-bench}"
cmake --build "$build" --parallel "${OSTREL_JOBS:-3}" --target ostrel-voice hud_empty_page hud_paint_probe >/dev/null
runs="${OSTREL_HUD_PAINT_RUNS:-5}"
shows="${OSTREL_HUD_PAINT_SHOWS:-8}"  # per start of the real program
bench_need_file "$root/bench/empty_page/index.html" "the empty page"
bench_need_file "$root/ui/dist/assets/*.js" "the built pages' script (scripts/install-deps builds it)"
bench_need_file "$root/ui/dist/assets/*.css" "the built pages' style sheet"
bench_need_program brotli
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
later="$(mktemp)"
trap 'rm -f "$later"' EXIT
settings='{"onboarding_completed":true,"active_provider":"local","local_model":"base-q5_1",
  "appearance":{"mode":"dark","dark_theme_id":"new-moon","light_theme_id":"new-moon","pill_size":"normal","icon":"appearance"}}'

# For one start of the program "$1" with "$2" shows: "SHOW-TO-PAINT PRESS-TO-SHOW" of the first
# in milliseconds, the show being the shell's call that puts the window on the screen (the
# program reports each on its standard output); the later shows' "SHOW-TO-PAINT STALE" lines
# go to $later (a show never painted counts as the probe's 5 s time-out).
first_paint() {
  local data pid shown
  data="$(mktemp -d)"
  echo "$settings" >"$data/settings.json"
  OSTREL_VOICE_TRACE_SHOW=1 OSTREL_VOICE_DATA_DIR="$data" "$1" >"$data/out.txt" 2>/dev/null &
  pid=$!
  sleep 5  # the hotkey listener starts once the permissions have been read
  "$build/hud_paint_probe" 412 116 500 5000 "$2" 500 1500 >"$data/probe.txt" || { kill "$pid"; exit 1; }
  kill "$pid"; wait "$pid" 2>/dev/null || true
  awk '$1 == "window-shown" && $2 == "hud" {print $3}' "$data/out.txt" >"$data/shown.txt"
  [[ -s "$data/shown.txt" ]] || { echo "no HUD show reported by $1" >&2; exit 1; }
  # One show of the program per press of the key (Escape hides the HUD without showing it).
  paste -d' ' "$data/probe.txt" "$data/shown.txt" | awk -v later="$later" '
    { paint = ($3 == 0 ? 5000 : ($3 - $5) / 1000) }
    NR == 1 { printf "%.2f %.2f\n", paint, ($5 - $1) / 1000 }
    NR > 1 { printf "%.2f %d\n", paint, $4 >>later }'
  rm -rf "$data"
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

hud=() empty=() hud_press=() empty_press=()
for i in $(seq "$runs"); do
  out="$(first_paint "$build/ostrel-voice" "$shows")"
  read -r paint press <<<"$out"
  hud+=("$paint") hud_press+=("$press")
  out="$(first_paint "$build/hud_empty_page" 1)"
  read -r paint press <<<"$out"
  empty+=("$paint") empty_press+=("$press")
done
p="$(printf '%s\n' "${hud[@]}" | median)"
q="$(printf '%s\n' "${empty[@]}" | median)"
echo "HUD show to first frame of the recording state: ${hud[*]} ms (median $p)"
echo "empty page show to first frame: ${empty[*]} ms (median $q)"
echo "key press to show: HUD ${hud_press[*]} ms; empty page ${empty_press[*]} ms"
if [[ -s "$later" ]]; then
  sort -g "$later" | awk '{a[NR] = $1; stale += $2} END {
    printf "HUD show after hide to first frame: median %.1f ms, 90th percentile %.1f ms, max %.1f ms over %d shows; %d showed the frame of the show before first\n",
      a[int((NR + 1) / 2)], a[int(NR * 0.9 + 0.5)], a[NR], NR, stale}'
fi
awk -v j="$script" -v c="$style" \
  'BEGIN {printf "page bundle: script %.1f KiB + style sheet %.1f KiB = %.1f KiB, Brotli-compressed\n", j / 1024, c / 1024, (j + c) / 1024}'
awk -v p="$p" -v q="$q" 'BEGIN {printf "hud_first_paint: %.2f x the empty page (target <= 1.5)\n", p / q}'
INNER
