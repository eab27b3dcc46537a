#!/usr/bin/env bash
# The pages in the real program: starts the built program on a virtual desktop of its own
# (Xvfb, openbox, xcompmgr, a private session bus) with a fresh data directory, looks at the
# main window through screenshots of the X display, and drives its title bar with the pointer.
# The HUD is shown only by a dictation, which this does not run.
# Screenshots land in $OSTREL_SCREENSHOT_DIR/program/.
#
#   ui/tests/program/run.sh PATH-TO-ostrel-voice
set -euo pipefail
program="$(readlink -f "$1")"
out="${OSTREL_SCREENSHOT_DIR:-$(dirname "$program")/ui-screenshots}/program"
mkdir -p "$out"

if [[ "${OSTREL_PAGES_INNER:-}" != 1 ]]; then
  OSTREL_PAGES_INNER=1 exec dbus-run-session -- "$0" "$@"
fi

work="$(mktemp -d /tmp/ostrel-pages.XXXXXX)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=120
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
xcompmgr >/dev/null 2>&1 &
pids+=($!)
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

passed=0
failed=0
check() {  # what, then a command that must succeed
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $what" >&2; fi
}

# The main window: its X id and client-area geometry as "id x y width height".
main_window() {
  local id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name '^Ostrel Voice$' 2>/dev/null); do
      local info w h
      info="$(xwininfo -id "$id")"
      w=$(awk '/Width:/ {print $2}' <<<"$info")
      h=$(awk '/Height:/ {print $2}' <<<"$info")
      if ((w >= 640 && h >= 480)); then
        echo "$id $(awk '/Absolute upper-left X:/ {print $4}' <<<"$info") $(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info") $w $h"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

pixel() {  # screenshot x y: the colour there as rrggbb, in lower case
  /usr/bin/convert "$1" -format "%[hex:p{$2,$3}]" info: | tr 'A-F' 'a-f' | cut -c1-6
}

is() { [[ "$1" == "$2" ]] || { echo "  expected $2, found $1" >&2; return 1; }; }

start() {  # theme mode, theme id: a fresh data directory on its first start
  local data="$work/data-$1"
  mkdir -p "$data"
  printf '{"onboarding_completed":false,"appearance":{"mode":"%s","dark_theme_id":"%s","light_theme_id":"%s","pill_size":"normal","icon":"appearance"}}' \
    "$1" "$2" "$2" >"$data/settings.json"
  OSTREL_VOICE_DATA_DIR="$data" "$program" >"$work/program-$1.log" 2>&1 &
  running=$!
  pids+=("$running")
}

stop() {
  kill "$running" 2>/dev/null || true
  wait "$running" 2>/dev/null || true
}

# --- light theme: the first start shows the main window with the first-run flow ---
start light velmar-light
read -r id x y w h < <(main_window)
sleep 3
import -window root "$out/main-light-first-run.png"
check "the first start shows the main window at 920 x 720" is "${w}x${h}" "920x720"
check "the title bar is painted in the theme's first surface" is "$(pixel "$out/main-light-first-run.png" $((x + 20)) $((y + 10)))" efefef

# Dragging the title bar moves the window; a double click on it maximises it.
# The drag starts with the first movement, so the pointer moves a step before the measured way.
xdotool mousemove --sync $((x + 300)) $((y + 18)) mousedown 1
sleep 0.2
xdotool mousemove --sync $((x + 301)) $((y + 18))
sleep 0.3
for step in 1 2 3 4; do xdotool mousemove --sync $((x + 301 + 15 * step)) $((y + 18 + 10 * step)); sleep 0.1; done
xdotool mouseup 1
sleep 0.5
read -r _ x2 y2 _ _ < <(main_window)
check "dragging the title bar moves the window" is "$((x2 - x)),$((y2 - y))" "60,40"
xdotool mousemove --sync $((x2 + 300)) $((y2 + 18)) click --repeat 2 --delay 120 1
sleep 1
read -r _ _ _ w3 h3 < <(main_window)
check "a double click on the title bar maximises the window" test "$w3" -gt "$w"
import -window root "$out/main-light-maximised.png"
stop

# --- dark theme ---
start dark ostrel-dark
read -r id x y w h < <(main_window)
sleep 3
import -window root "$out/main-dark-first-run.png"
check "the dark title bar is painted in the theme's first surface" is "$(pixel "$out/main-dark-first-run.png" $((x + 20)) $((y + 10)))" 111c1e
stop

echo "program screenshots in $out"
echo "$passed passed, $failed failed"
((failed == 0))
