#!/usr/bin/env bash
# The application on a 1024x700 virtual X screen, lower than the window's
# usual height: the window opens inside the screen (never above its top nor
# below its bottom) and shows the page. Starts its own Xvfb on a free display.
# Usage: app_small_screen_test.sh <orvane binary> <folder for screenshots>
set -euo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=xvfb_lib.sh
. "$here/xvfb_lib.sh"
screen_width=1024
screen_height=700
begin_screen_test "$2" || exit 1
mkdir -p "$work/home"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$work/home" "$app" \
  >"$work/app.out" 2>&1 &
app_pid=$!
wait_for_window 60 || { cat "$work/app.out" >&2; exit 1; }

echo "window $window: ${width}x${height}+${left}+${top} on ${screen_width}x${screen_height}"
[ "$width" -eq 600 ] || fail "window width $width, expected 600"
[ "$top" -ge 0 ] || fail "the window starts $((-top)) px above the screen"
[ "$((top + height))" -le "$screen_height" ] ||
  fail "the window ends $((top + height - screen_height)) px below the screen"
# 85% of 700 is under the 600 px minimum, which still fits: the minimum holds.
[ "$height" -ge 600 ] || fail "window height $height, under the 600 px minimum"
wait_for_page "$shots/small-screen.png" "$work/window.png" || fail "the page did not appear"

kill -TERM "$app_pid"
deadline=$((SECONDS + 20))
while kill -0 "$app_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the app did not quit within 20 s of SIGTERM"
[ "$failures" -eq 0 ] || exit 1
echo "app on a small screen: ok"
