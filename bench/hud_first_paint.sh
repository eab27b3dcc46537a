# The HUD's first paint: in the real program on the test desktop, the time
# from the HUD window's show (the shell's call that maps it) to its first
# painted frame of the recording state (seen through XDamage by a probe), for a press of the dictation key (right Alt, through
# XTest) a few seconds after start-up. Against the same program with an empty
# page in place of the built pages, alternately in the same run (median of 5
# starts each). The pages' bundle (script and style sheet, Brotli-compressed
# as the program holds them) is printed beside it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OSTREL_BENCH_BUILD_DIR:-$root/build-bench}"
cmake --build "$build" --parallel "${OSTREL_JOBS:-3}" --target ostrel-voice hud_empty_page hud_paint_probe >/dev/null
runs="${OSTREL_HUD_PAINT_RUNS:-5}"

bundle() {  # the compressed size of the built pages' files matching a pattern, in bytes
  local total=0 f
  for f in "$root"/ui/dist/assets/$1; do total=$((total + $(brotli -q 11 -c "$f" | wc -c))); done
  echo "$total"
}
script="$(bundle '*.js')" style="$(bundle '*.css')"

exec "$root/scripts/test-env" bash -s -- "$build" "$runs" "$script" "$style" <<'INNER'
set -euo pipefail
build="$1" runs="$2" script="$3" style="$4"
settings='{"onboarding_completed":true,"active_provider":"local","local_model":"base-q5_1",
  "appearance":{"mode":"dark","dark_theme_id":"new-moon","light_theme_id":"new-moon","pill_size":"normal","icon":"appearance"}}'

# For one start of the program "$1": "SHOW-TO-PAINT PRESS-TO-SHOW" in milliseconds, the show
# being the shell's call that maps the window (the program reports it on its standard output).
first_paint() {
  local data pid probe shown
  data="$(mktemp -d)"
  echo "$settings" >"$data/settings.json"
  OSTREL_VOICE_TRACE_SHOW=1 OSTREL_VOICE_DATA_DIR="$data" "$1" >"$data/out.txt" 2>/dev/null &
  pid=$!
  sleep 5  # the hotkey listener starts once the permissions have been read
  probe="$("$build/hud_paint_probe" 412 116 500 10000)" || { kill "$pid"; exit 1; }
  kill "$pid"; wait "$pid" 2>/dev/null || true
  shown="$(awk '$1 == "window-shown" && $2 == "hud" {print $3; exit}' "$data/out.txt")"
  rm -rf "$data"
  [[ -n "$shown" ]] || { echo "no HUD show reported by $1" >&2; exit 1; }
  read -r pressed _ painted <<<"$probe"
  awk -v s="$shown" -v p="$pressed" -v f="$painted" 'BEGIN {printf "%.2f %.2f\n", (f - s) / 1000, (s - p) / 1000}'
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

hud=() empty=() hud_press=() empty_press=()
for i in $(seq "$runs"); do
  out="$(first_paint "$build/ostrel-voice")"
  read -r paint press <<<"$out"
  hud+=("$paint") hud_press+=("$press")
  out="$(first_paint "$build/hud_empty_page")"
  read -r paint press <<<"$out"
  empty+=("$paint") empty_press+=("$press")
done
p="$(printf '%s\n' "${hud[@]}" | median)"
q="$(printf '%s\n' "${empty[@]}" | median)"
echo "HUD show to first frame of the recording state: ${hud[*]} ms (median $p)"
echo "empty page show to first frame: ${empty[*]} ms (median $q)"
echo "key press to show: HUD ${hud_press[*]} ms; empty page ${empty_press[*]} ms"
awk -v j="$script" -v c="$style" \
  'BEGIN {printf "page bundle: script %.1f KiB + style sheet %.1f KiB = %.1f KiB, Brotli-compressed\n", j / 1024, c / 1024, (j + c) / 1024}'
awk -v p="$p" -v q="$q" 'BEGIN {printf "hud_first_paint: %.2f x empty page (target <= 1.5)\n", p / q}'
INNER
