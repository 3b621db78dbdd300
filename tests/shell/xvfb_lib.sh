# Shared by the scripts that run the application on a virtual X screen.
# Source it, then: start_xvfb; start_app <binary> [args]; wait_for_window;
# wait_for_page <screen shot> <window shot>. Needs Xvfb, xdotool, xwininfo,
# xdpyinfo and ImageMagick. Every wait has a deadline and says what it missed.

screen_width=1280
screen_height=1024
app_title="Orvane - Kelpra Suite Installer"
xvfb_pid=""
app_pid=""
window=""

# Starts Xvfb on a display it finds free itself (-displayfd: no race with
# another test starting one at the same time) and exports DISPLAY.
start_xvfb() {
  local log=$1 number_file=$1.display deadline=$((SECONDS + 30))
  : >"$number_file"
  Xvfb -displayfd 3 -screen 0 "${screen_width}x${screen_height}x24" -nolisten tcp \
    3>"$number_file" >"$log" 2>&1 &
  xvfb_pid=$!
  # Xvfb writes the display's number once it accepts clients.
  while [ ! -s "$number_file" ] && [ "$SECONDS" -lt "$deadline" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      cat "$log" >&2
      echo "FAIL: Xvfb ended at start" >&2
      return 1
    fi
    sleep 0.1
  done
  if [ ! -s "$number_file" ]; then
    echo "FAIL: Xvfb did not take a display within 30 s" >&2
    return 1
  fi
  export DISPLAY=":$(head -1 "$number_file")"
  echo "Xvfb on $DISPLAY"
}

# The start every screen test shares: the folder for screen shots ($1, kept as
# $shots), a scratch folder $work removed on exit with Xvfb and the app, the
# failure count fail() adds to, then Xvfb on the screen size set so far.
begin_screen_test() {
  shots=$1
  mkdir -p "$shots"
  work=$(mktemp -d)
  trap 'clean_up_after "$work"' EXIT
  failures=0
  start_xvfb "$work/xvfb.log"
}

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# For the EXIT trap: kills what is still running and removes $1.
clean_up_after() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$1"
}

# Waits up to $2 seconds (default 60) for the app's visible window; sets
# $window, $width, $height, $left and $top. Fails when the app ends first.
wait_for_window() {
  local deadline=$((SECONDS + ${1:-60}))
  window=""
  while [ "$SECONDS" -lt "$deadline" ]; do
    # A window that vanishes during a search makes xdotool fail: polled again.
    window=$(xdotool search --onlyvisible --name "^${app_title}\$" 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    if ! kill -0 "$app_pid" 2>/dev/null; then
      echo "FAIL: the app ended before its window opened" >&2
      return 1
    fi
    sleep 0.5
  done
  if [ -z "$window" ]; then
    echo "FAIL: the window did not open within ${1:-60} s" >&2
    return 1
  fi
  width=$(window_geometry "Width")
  height=$(window_geometry "Height")
  left=$(window_geometry "Absolute upper-left X")
  top=$(window_geometry "Absolute upper-left Y")
}

window_geometry() { xwininfo -id "$window" | awk -v key="$1" -F: '$1 ~ key {gsub(/ /, "", $2); print $2}'; }

# Counts pixels of one colour (hex, upper case) in a screenshot.
colour_count() {
  convert "$1" -format %c histogram:info:- | awk -v c="#$2" '$3 == c {gsub(":", "", $1); n += $1} END {print n + 0}'
}

# Screenshot of the whole screen as $1, and of the window alone as $2.
shoot() {
  import -window root "$1"
  convert "$1" -crop "${width}x${height}+${left}+${top}" +repage "$2"
}

# Pixels that differ between two screenshots (2% colour tolerance).
differing_pixels() {
  local n
  n=$(compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1 || true)
  echo "${n%%.*}"
}

# Waits until two screenshots in a row differ in at most 100 pixels (a text
# caret may blink): fonts, images and repaints have settled. Leaves the last
# one in $1 and $2.
wait_until_still() {
  local screen=$1 shot=$2 deadline=$((SECONDS + ${3:-30}))
  local previous="$shot.previous.png"
  cp "$shot" "$previous"
  while [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.3
    shoot "$screen" "$shot"
    if [ "$(differing_pixels "$previous" "$shot")" -le 100 ]; then
      rm -f "$previous"
      return 0
    fi
    cp "$shot" "$previous"
  done
  rm -f "$previous"
  echo "FAIL: the window kept changing for ${3:-30} s" >&2
  return 1
}

# Waits up to $3 seconds (default 60) until the page is painted (its accent
# blue and its background show) and has settled.
wait_for_page() {
  local screen=$1 shot=$2 deadline=$((SECONDS + ${3:-60}))
  while [ "$SECONDS" -lt "$deadline" ]; do
    shoot "$screen" "$shot"
    if [ "$(colour_count "$shot" 2563EB)" -gt 300 ] && [ "$(colour_count "$shot" F8FAFC)" -gt 5000 ]; then
      wait_until_still "$screen" "$shot"
      return
    fi
    if ! kill -0 "$app_pid" 2>/dev/null; then
      echo "FAIL: the app ended before the page showed" >&2
      return 1
    fi
    sleep 0.5
  done
  echo "FAIL: the page did not show within ${3:-60} s; see $screen" >&2
  return 1
}
