#!/usr/bin/env bash
# The pages in the real program, on the test desktop of scripts/test-env (Xvfb, openbox, the
# accessibility bus, the compositing manager the transparent HUD needs, a sound server whose
# microphone hears what is played into the null sink "vsink"), each run with a
# fresh data directory:
#   - the main window of a first start, in a light and a dark theme, and its title bar driven
#     with the pointer (drag moves the window, a double click maximises it);
#   - the HUD pill through a real dictation: right Alt held through XTest while speech plays
#     into the microphone, then released; in both pill sizes.
# Looks through screenshots of the X display, kept in $OSTREL_SCREENSHOT_DIR/program/.
#
#   ui/tests/program/run.sh PATH-TO-ostrel-voice
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
program="$(readlink -f "$1")"
out="${OSTREL_SCREENSHOT_DIR:-$(dirname "$program")/ui-screenshots}/program"
mkdir -p "$out"

if [[ "${OSTREL_TEST_DESKTOP:-}" != 1 ]]; then
  [[ "${OSTREL_PAGES_INNER:-}" == 1 ]] && { echo "program pages: scripts/test-env gave no test desktop" >&2; exit 1; }
  OSTREL_PAGES_INNER=1 exec "$root/scripts/test-env" "$0" "$@"
fi

work="$(mktemp -d /tmp/ostrel-pages.XXXXXX)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # what, then a command that must succeed
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $what" >&2; fi
}
is() { [[ "$1" == "$2" ]] || { echo "  expected $2, found $1" >&2; return 1; }; }

# A window of the given size (or at least that size with "+") on the screen: "id x y width
# height". A hidden HUD stays mapped, off the screen.
find_window() {  # WIDTHxHEIGHT[+] [tries]
  local want=$1 tries=${2:-100} id info w h x y
  for _ in $(seq "$tries"); do
    while read -r id; do
      info="$(xwininfo -id "$id" 2>/dev/null)" || continue
      grep -q 'Map State: IsViewable' <<<"$info" || continue
      w=$(awk '/Width:/ {print $2}' <<<"$info")
      h=$(awk '/Height:/ {print $2}' <<<"$info")
      x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
      y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
      ((x + w > 0 && y + h > 0)) || continue
      if [[ "${w}x${h}" == "${want%+}" ]] || { [[ "$want" == *+ ]] && ((w >= ${want%%x*})) && ((h >= $(cut -dx -f2 <<<"${want%+}"))); }; then
        echo "$id $x $y $w $h"
        return 0
      fi
    done < <(xwininfo -root -tree | awk '/"Ostrel Voice"/ {print $1}')
    sleep 0.1
  done
  return 1
}

shot() { import -window root "$out/$1.png"; }
pixel() {  # screenshot x y: the colour there as rrggbb, in lower case
  /usr/bin/convert "$out/$1.png" -format "%[hex:p{$2,$3}]" info: | tr 'A-F' 'a-f' | cut -c1-6
}
# How much two screenshots differ inside a rectangle (the share of differing pixels, 0 to 1).
differ() {  # a b x y w h
  local crop="$5x$6+$3+$4"
  /usr/bin/convert "$out/$1.png" -crop "$crop" +repage "$work/differ-a.png"
  /usr/bin/convert "$out/$2.png" -crop "$crop" +repage "$work/differ-b.png"
  { /usr/bin/compare -metric AE -fuzz 2% "$work/differ-a.png" "$work/differ-b.png" null: 2>&1 || true; } |
    awk -v n=$(($5 * $6)) '{print $1 / n}'
}
above() { awk -v a="$1" -v b="$2" 'BEGIN {exit !(a > b)}' || { echo "  $1 is not above $2" >&2; return 1; }; }
# Runs a command every tenth of a second until it succeeds, for up to 20 s (a loaded machine
# draws and moves late); its last try's outcome and output.
settle() {
  local until=$((SECONDS + 20))
  while ((SECONDS < until)); do "$@" 2>/dev/null && return 0; sleep 0.1; done
  "$@"
}
# The title bar's colour once the page has drawn it: shot NAME, then the pixel is compared.
title_bar_is() {  # shot-name x y colour
  shot "$1" && [[ "$(pixel "$1" "$2" "$3")" == "$4" ]]
}

start() {  # name, settings JSON: a fresh data directory
  local data="$work/data-$1"
  mkdir -p "$data"
  echo "$2" >"$data/settings.json"
  env OSTREL_VOICE_DATA_DIR="$data" ${no_network:+https_proxy=http://127.0.0.1:9} "$program" >"$work/program-$1.log" 2>&1 &
  running=$!
  pids+=("$running")
}
stop() {
  kill "$running" 2>/dev/null || true
  wait "$running" 2>/dev/null || true
}
look() {  # mode, theme id, pill size
  printf '{"mode":"%s","dark_theme_id":"%s","light_theme_id":"%s","pill_size":"%s","icon":"appearance"}' "$1" "$2" "$2" "$3"
}

# --- the main window of a first start ---
start main-light "{\"onboarding_completed\":false,\"appearance\":$(look light velmar-light normal)}"
read -r id x y w h < <(find_window 920x720)
settle title_bar_is main-light-first-run $((x + 20)) $((y + 10)) efefef || true
check "the first start shows the main window at 920 x 720" is "${w}x${h}" "920x720"
check "the title bar is painted in the theme's first surface" is "$(pixel main-light-first-run $((x + 20)) $((y + 10)))" efefef

# The drag starts with the first movement, so the pointer moves a step before the measured way;
# sideways, as the window already fills the screen's height.
xdotool mousemove --sync $((x + 300)) $((y + 18)) mousedown 1
sleep 0.2
xdotool mousemove --sync $((x + 301)) $((y + 18))
sleep 0.3
for step in 1 2 3 4; do xdotool mousemove --sync $((x + 301 + 15 * step)) $((y + 18)); sleep 0.1; done
xdotool mouseup 1
moved_by() { read -r _ x2 y2 _ _ < <(find_window 920x720) && [[ "$((x2 - x)),$((y2 - y))" == "$1" ]]; }
settle moved_by 60,0 || true
read -r _ x2 y2 _ _ < <(find_window 920x720)
check "dragging the title bar moves the window" is "$((x2 - x)),$((y2 - y))" "60,0"
# Hidden (Ctrl+Q) and shown again (a second start shows the running copy's window), it is
# back where the drag left it.
xdotool windowactivate --sync "$id" key ctrl+q
hidden() { ! find_window 920x720 1 >/dev/null; }
settle hidden || true
check "Ctrl+Q hides the main window" hidden
OSTREL_VOICE_DATA_DIR="$work/data-main-light" "$program" >"$work/program-main-light-2.log" 2>&1 || true
read -r id _ _ _ _ < <(find_window 920x720)
back() { read -r _ x3 y3 _ _ < <(find_window 920x720 1) && [[ "$x3,$y3" == "$x2,$y2" ]]; }
settle back || true
read -r _ x3 y3 _ _ < <(find_window 920x720)
check "shown again, the main window is where the user left it" is "$x3,$y3" "$x2,$y2"
xdotool mousemove --sync $((x2 + 300)) $((y2 + 18)) click --repeat 2 --delay 120 1
wider() { read -r _ _ _ w3 _ < <(find_window 920x720+ 1) && ((w3 > w)); }
settle wider || true
read -r _ _ _ w3 _ < <(find_window 920x720+)
check "a double click on the title bar maximises the window" test "$w3" -gt "$w"
shot main-light-maximised
stop

start main-dark "{\"onboarding_completed\":false,\"appearance\":$(look dark ostrel-dark normal)}"
read -r id x y w h < <(find_window 920x720)
settle title_bar_is main-dark-first-run $((x + 20)) $((y + 10)) 111c1e || true
check "the dark title bar is painted in the theme's first surface" is "$(pixel main-dark-first-run $((x + 20)) $((y + 10)))" 111c1e
stop

# --- "System" follows the desktop's colour scheme as it changes, set from another program
gsettings set org.gnome.desktop.interface color-scheme prefer-dark
start system-mode "{\"onboarding_completed\":false,\"appearance\":{\"mode\":\"system\",\"dark_theme_id\":\"ostrel-dark\",\"light_theme_id\":\"velmar-light\",\"pill_size\":\"normal\",\"icon\":\"appearance\"}}"
read -r id x y w h < <(find_window 920x720)
settle title_bar_is system-dark $((x + 20)) $((y + 10)) 111c1e || true
check "in System mode on a dark desktop the dark pick is in force" is "$(pixel system-dark $((x + 20)) $((y + 10)))" 111c1e
gsettings set org.gnome.desktop.interface color-scheme prefer-light
settle title_bar_is system-light $((x + 20)) $((y + 10)) efefef || true
check "the desktop turned light, the light pick is in force" is "$(pixel system-light $((x + 20)) $((y + 10)))" efefef
gsettings set org.gnome.desktop.interface color-scheme prefer-dark
settle title_bar_is system-dark-again $((x + 20)) $((y + 10)) 111c1e || true
check "and dark again" is "$(pixel system-dark-again $((x + 20)) $((y + 10)))" 111c1e
gsettings reset org.gnome.desktop.interface color-scheme
stop

# --- on this desktop, at the usual size and the smallest: a failed first download, then Settings
# with a key stored. The download goes through a proxy that refuses it, as with no network.
no_network=1 start failed-download "{\"onboarding_completed\":false,\"appearance\":$(look dark new-moon normal)}"
read -r id x y w h < <(find_window 920x720)
sleep 3
shot first-run-before-download
# "Fast: Base", the first model row of the left column.
xdotool mousemove --sync $((x + 100)) $((y + 333)) click 1
# The refused connection fails at once; wait (at most 10 s) for the row to show it.
for _ in $(seq 50); do
  shot first-run-failed-download-920x720
  above "$(differ first-run-before-download first-run-failed-download-920x720 "$((x + 40))" "$((y + 300))" 440 80)" 0.01 \
    2>/dev/null && break
  sleep 0.2
done
sleep 0.5
shot first-run-failed-download-920x720
check "the first run's failed download changes the model row" \
  above "$(differ first-run-before-download first-run-failed-download-920x720 "$((x + 40))" "$((y + 300))" 440 80)" 0.01
xdotool windowsize "$id" 640 480
read -r _ _ _ w h < <(find_window 640x480)
check "the main window takes its smallest size, 640 x 480" is "${w}x${h}" "640x480"
sleep 1
shot first-run-failed-download-640x480
stop

echo -n gsk_stored_for_the_screenshot | secret-tool store --label="Ostrel Voice" \
  xdg:schema org.ostrel.Voice.GenericPassword service "Ostrel Voice" account groq_api_key
start key-stored "{\"onboarding_completed\":true,\"active_provider\":\"groq\",\"appearance\":$(look dark new-moon normal)}"
sleep 3
# A second start shows the running copy's main window.
OSTREL_VOICE_DATA_DIR="$work/data-key-stored" "$program" >"$work/program-key-stored-2.log" 2>&1 || true
read -r id x y w h < <(find_window 920x720)
sleep 2
xdotool mousemove --sync $((x + 64)) $((y + 150)) click 1  # "Settings" in the sidebar
sleep 2
shot settings-key-stored-920x720
xdotool windowsize "$id" 640 480
sleep 1.5
shot settings-key-stored-640x480
secret-tool clear xdg:schema org.ostrel.Voice.GenericPassword service "Ostrel Voice" account groq_api_key || true
stop

# --- the HUD through a real dictation ---
# About nine seconds of speech: it outlasts a late first frame of the pill and both shots after it.
espeak-ng -w "$work/speech.wav" "This is a test of the pill that follows the microphone while the key is held down. \
It goes on speaking for a while, so that the meter has something to show in every picture."
for size in normal compact; do
  start "hud-$size" "{\"onboarding_completed\":true,\"active_provider\":\"local\",\"local_model\":\"base-q5_1\",\"appearance\":$(look dark new-moon "$size")}"
  shot "hud-$size-before"
  # The hotkey listener starts once the permissions have been read: a press before then goes
  # unheard, so the key is pressed again until the HUD answers.
  hud=""
  for _ in $(seq 6); do
    "$here/xkey.py" down Alt_R
    hud="$(find_window 412x116 50)" && break
    "$here/xkey.py" up Alt_R
    sleep 0.5
  done
  paplay -d vsink "$work/speech.wav" &
  speech=$!
  if read -r _ hx hy hw hh <<<"$hud" && [[ -n "$hud" ]]; then
    # The window is shown before its first frame; wait for the pill (at most 8 s).
    for _ in $(seq 40); do
      shot "hud-$size-recording-1"
      above "$(differ "hud-$size-before" "hud-$size-recording-1" "$((hx + 156))" "$((hy + 48))" 100 20)" 0.3 \
        2>/dev/null && break
      sleep 0.2
    done
    sleep 1  # into the speech
    shot "hud-$size-recording-1"
    sleep 1
    shot "hud-$size-recording-2"
    "$here/xkey.py" up Alt_R
    kill "$speech" 2>/dev/null || true
    sleep 0.4
    shot "hud-$size-after-release"
    released() {
      shot "hud-$size-later" &&
        above "$(differ "hud-$size-recording-2" "hud-$size-later" "$hx" "$hy" "$hw" "$hh")" 0.01 2>/dev/null
    }
    settle released || true
    check "hud $size: the pill is drawn over the desktop" above "$(differ "hud-$size-before" "hud-$size-recording-1" "$((hx + 156))" "$((hy + 48))" 100 20)" 0.3
    # The meter in the middle of the pill moves with "audio-level" while the key is held (the
    # rectangle leaves out the timer, which changes on its own, and nothing else in it moves).
    check "hud $size: the meter follows the microphone" above "$(differ "hud-$size-recording-1" "hud-$size-recording-2" "$((hx + 150))" "$((hy + 44))" 90 28)" 0.002
    check "hud $size: the pill follows the release" above "$(differ "hud-$size-recording-2" "hud-$size-later" "$hx" "$hy" "$hw" "$hh")" 0.01
  else
    "$here/xkey.py" up Alt_R
    check "hud $size: a held right Alt shows the HUD window" false
  fi
  stop
done

echo "program screenshots in $out"
echo "$passed passed, $failed failed"
((failed == 0))
