#!/usr/bin/env bash
# The application on a virtual X screen: the window "main" opens 600 wide and
# 85% of the screen high, shows the page from memory, remembers the page's
# language choice between runs, quits cleanly on SIGTERM, and leaves an old
# crash.log alone. Starts its own Xvfb on a free display.
# Usage: app_xvfb_test.sh <orvane binary> <folder for screenshots>
set -euo pipefail
app=$1
shots=$2
mkdir -p "$shots"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

screen_width=1280
screen_height=1024
for display_number in $(seq 140 199); do
  [ -e "/tmp/.X${display_number}-lock" ] && continue
  Xvfb ":$display_number" -screen 0 "${screen_width}x${screen_height}x24" -nolisten tcp \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    xdpyinfo -display ":$display_number" >/dev/null 2>&1 && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if xdpyinfo -display ":$display_number" >/dev/null 2>&1; then
    break
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
[ -n "$xvfb_pid" ] || { echo "FAIL: no free display for Xvfb" >&2; exit 1; }
export DISPLAY=":$display_number"
echo "Xvfb on $DISPLAY"

home=$work/home
mkdir -p "$home/.config/Orvane"
printf 'Orvane startup error: an old failure\nTimestamp: SystemTime { tv_sec: 1, tv_nsec: 2 }' \
  >"$home/.config/Orvane/crash.log"
cp "$home/.config/Orvane/crash.log" "$work/old-crash.log"

title="Orvane - Kelpra Suite Installer"
window=""

start_app() {
  HOME=$home "$app" >"$work/app.out" 2>&1 &
  app_pid=$!
  window=""
  # Polled: a window that vanishes during a search makes xdotool fail.
  for _ in $(seq 120); do
    window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.5
  done
  [ -n "$window" ] || { cat "$work/app.out" >&2; echo "FAIL: the window did not open" >&2; exit 1; }
}

# Stops the app with SIGTERM; it must close its window and exit with status 0.
stop_app() {
  kill -TERM "$app_pid"
  local status=0
  for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "the app did not quit within 10 s of SIGTERM"
    kill -KILL "$app_pid"
  fi
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM, expected 0"
}

geometry() { xwininfo -id "$window" | awk -v key="$1" -F: '$1 ~ key {gsub(/ /, "", $2); print $2}'; }

# Counts pixels of one colour (hex, upper case) in a screenshot.
colour_count() {
  convert "$1" -format %c histogram:info:- | awk -v c="#$2" '$3 == c {gsub(":", "", $1); n += $1} END {print n + 0}'
}

# Screenshot of the whole screen, and of the window alone as $2.
shoot() {
  import -window root "$1"
  convert "$1" -crop "${width}x${height}+${left}+${top}" +repage "$2"
}

# Waits until the page is painted: its accent blue and page background show.
wait_for_page() {
  for _ in $(seq 60); do
    shoot "$1" "$2"
    if [ "$(colour_count "$2" 2563EB)" -gt 300 ] && [ "$(colour_count "$2" F8FAFC)" -gt 5000 ]; then
      sleep 1  # let fonts and images settle
      shoot "$1" "$2"
      return 0
    fi
    sleep 0.5
  done
  return 1
}

start_app
width=$(geometry "Width")
height=$(geometry "Height")
left=$(geometry "Absolute upper-left X")
top=$(geometry "Absolute upper-left Y")
expected_height=$((screen_height * 85 / 100))
echo "window $window: ${width}x${height}+${left}+${top}"
[ "$width" -eq 600 ] || fail "window width $width, expected 600"
[ "$height" -eq "$expected_height" ] || fail "window height $height, expected $expected_height"
# Resizable in height only, from 600 up; the window image is set.
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q "minimum size: 600 by 600" <<<"$hints" || fail "minimum size is not 600x600: $hints"
grep -Eq "maximum size: 600 by [0-9]{5,}" <<<"$hints" || fail "maximum size is not 600 wide, unbounded high: $hints"
icons=$(xprop -id "$window" _NET_WM_ICON)
grep -q "Icon (32 x 32)" <<<"$icons" || fail "no 32x32 window icon"
[ "$(xprop -id "$window" _NET_WM_NAME)" = '_NET_WM_NAME(UTF8_STRING) = "Orvane - Kelpra Suite Installer"' ] ||
  fail "window title: $(xprop -id "$window" _NET_WM_NAME)"

if wait_for_page "$shots/first-run.png" "$work/first.png"; then
  colours=$(convert "$work/first.png" -format %k info:)
  [ "$colours" -gt 50 ] || fail "the window shows only $colours colours"
  text_pixels=$(colour_count "$work/first.png" 1E293B)
  [ "$text_pixels" -gt 100 ] || fail "no page text colour in the window ($text_pixels pixels)"
else
  fail "the page did not appear; see $shots/first-run.png"
fi

# The language button sits at the right end of the page header. Choosing the
# other language changes the page and is remembered in localStorage.
xdotool mousemove "$((left + width - 77))" "$((top + 90))" click 1
xdotool mousemove 0 0  # no hover highlight in the screenshots
sleep 2
shoot "$shots/after-language-click.png" "$work/clicked.png"
changed=$(compare -metric AE -fuzz 2% "$work/first.png" "$work/clicked.png" null: 2>&1 || true)
[ "${changed%%.*}" -gt 2000 ] || fail "clicking the language button changed only $changed pixels"
stop_app

start_app
if wait_for_page "$shots/second-run.png" "$work/second.png"; then
  # Closer to the page after the click than to the first run's page; small
  # differences (scroll bar, focus ring) are not the language.
  to_chosen=$(compare -metric AE -fuzz 2% "$work/clicked.png" "$work/second.png" null: 2>&1 || true)
  to_first=$(compare -metric AE -fuzz 2% "$work/first.png" "$work/second.png" null: 2>&1 || true)
  echo "second run differs from the chosen language by $to_chosen pixels, from the first run by $to_first"
  [ "${to_chosen%%.*}" -lt "$(( ${to_first%%.*} / 3 ))" ] || fail "the language choice was not kept"
else
  fail "the page did not appear on the second run"
fi
stop_app

cmp -s "$work/old-crash.log" "$home/.config/Orvane/crash.log" || fail "a normal run changed crash.log"
[ ! -s "$work/app.out" ] || { echo "app output:" >&2; cat "$work/app.out" >&2; }

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "app under Xvfb: ok"
