#!/usr/bin/env bash
# The application on virtual X screens from 1024x700 to 3840x2160, at scale 1
# and 2 (GDK_SCALE): each time the window keeps the width and height rule
# (600 logical pixels wide, 85% of the screen's logical height, at least 600)
# as far as the screen holds it, and never reaches past an edge of the
# screen. A screen too small for the rule (1024x700 at scale 2 is 512x350
# logical) gets the whole screen instead. The page is painted at the first
# and the last size (screenshots kept). About 2 s a size, 9 sizes.
# Usage: app_window_sizes_test.sh <orvane binary> <folder for screenshots>
set -euo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=xvfb_lib.sh
. "$here/xvfb_lib.sh"
shots=$2
mkdir -p "$shots"
total_failures=0

# $1 screen (WxH), $2 scale, $3 whether to wait for the page and keep a shot.
check_size() {
  screen_width=${1%x*}
  screen_height=${1#*x}
  local scale=$2
  (
    begin_screen_test "$shots" >/dev/null || exit 1
    mkdir -p "$work/home"
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$work/home" GDK_SCALE="$scale" \
      "$app" >"$work/app.out" 2>&1 &
    app_pid=$!
    wait_for_window 60 || { cat "$work/app.out" >&2; exit 1; }
    # The sizes, in logical pixels, as the rule gives them on this screen.
    local logical_w=$((screen_width / scale)) logical_h=$((screen_height / scale))
    local want_w=$((logical_w < 600 ? logical_w : 600))
    local want_h=$((logical_h * 85 / 100))
    local min_h=$((logical_h < 600 ? logical_h : 600))
    want_h=$((want_h < min_h ? min_h : want_h))
    want_w=$((want_w * scale))
    want_h=$((want_h * scale))
    # The window settles on its size once the first fit is done.
    local deadline=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$deadline" ]; do
      width=$(window_geometry "Width")
      height=$(window_geometry "Height")
      [ "$width" -eq "$want_w" ] && [ "$height" -eq "$want_h" ] && break
      sleep 0.2
    done
    left=$(window_geometry "Absolute upper-left X")
    top=$(window_geometry "Absolute upper-left Y")
    echo "$1 at scale $scale: window ${width}x${height}+${left}+${top} (rule: ${want_w}x${want_h})"
    [ "$width" -eq "$want_w" ] || fail "$1@$scale: width $width, the rule gives $want_w"
    [ "$height" -eq "$want_h" ] || fail "$1@$scale: height $height, the rule gives $want_h"
    [ "$left" -ge 0 ] && [ "$top" -ge 0 ] || fail "$1@$scale: the window starts off the screen"
    [ "$((left + width))" -le "$screen_width" ] || fail "$1@$scale: the window ends past the right edge"
    [ "$((top + height))" -le "$screen_height" ] || fail "$1@$scale: the window ends past the bottom"
    if [ "$3" = shot ]; then
      wait_for_page "$shots/sizes-$1-$scale-screen.png" "$shots/sizes-$1-$scale.png" ||
        fail "$1@$scale: the page did not appear"
    fi
    kill -TERM "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    exit "$failures"
  ) || total_failures=$((total_failures + 1))
}

check_size 1024x700 1 shot
check_size 1366x768 1 no
check_size 1920x1080 1 no
check_size 2560x1440 1 no
check_size 3840x2160 1 no
check_size 1024x700 2 no
check_size 1920x1080 2 no
check_size 2560x1440 2 no
check_size 3840x2160 2 shot
[ "$total_failures" -eq 0 ] || { echo "FAIL: $total_failures sizes" >&2; exit 1; }
echo "app window at every size: ok"
