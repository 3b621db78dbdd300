#!/usr/bin/env bash
# The application on a virtual X screen: the window "main" opens 600 wide and
# 85% of the screen high, shows the page from memory, remembers the page's
# language choice between runs, relabels its menus with it, quits cleanly on
# SIGTERM, and leaves an old crash.log alone. Starts its own Xvfb on a free display.
# Usage: app_xvfb_test.sh <orvane binary> <folder for screenshots>
set -euo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=xvfb_lib.sh
. "$here/xvfb_lib.sh"
begin_screen_test "$2" || exit 1

home=$work/home
mkdir -p "$home/.config/Orvane"
printf 'Orvane startup error: an old failure\nTimestamp: SystemTime { tv_sec: 1, tv_nsec: 2 }' \
  >"$home/.config/Orvane/crash.log"
cp "$home/.config/Orvane/crash.log" "$work/old-crash.log"

start_app() {
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" "$app" \
    >"$work/app.out" 2>&1 &
  app_pid=$!
  wait_for_window 60 || { cat "$work/app.out" >&2; exit 1; }
}

# Stops the app with SIGTERM; it must close its window and exit with status 0.
stop_app() {
  kill -TERM "$app_pid"
  local status=0 deadline=$((SECONDS + 20))
  while kill -0 "$app_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "the app did not quit within 20 s of SIGTERM"
    kill -KILL "$app_pid"
  fi
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM, expected 0"
}

start_app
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
  exit 1
fi

# The language button sits at the right end of the page header, right under
# the in-window menu bar (about 25 px; the page draws no title strip of its
# own where the window manager draws the title). Choosing the other language
# changes the page and is remembered in localStorage.
xdotool mousemove "$((left + width - 77))" "$((top + 59))" click 1
xdotool mousemove 0 0  # no hover highlight in the screenshots
changed=0
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  shoot "$shots/after-language-click.png" "$work/clicked.png"
  changed=$(differing_pixels "$work/first.png" "$work/clicked.png")
  [ "$changed" -gt 2000 ] && break
  sleep 0.3
done
if [ "$changed" -gt 2000 ]; then
  wait_until_still "$shots/after-language-click.png" "$work/clicked.png" || fail "the page did not settle after the click"
else
  fail "30 s after the click on the language button only $changed pixels had changed"
fi
# The menus follow the page's language: the menu bar along the top of the
# window ("File Modifica Aiuto", then "File Edit Help") changed with it.
convert "$work/first.png" -crop "${width}x24+0+0" +repage "$work/menu-first.png"
convert "$work/clicked.png" -crop "${width}x24+0+0" +repage "$work/menu-clicked.png"
menu_changed=$(differing_pixels "$work/menu-first.png" "$work/menu-clicked.png")
echo "menu bar: $menu_changed pixels changed with the language"
[ "$menu_changed" -gt 50 ] || fail "the menu bar did not follow the page's language ($menu_changed pixels changed)"
stop_app

start_app
if wait_for_page "$shots/second-run.png" "$work/second.png"; then
  # Closer to the page after the click than to the first run's page; small
  # differences (scroll bar, focus ring) are not the language.
  to_chosen=$(differing_pixels "$work/clicked.png" "$work/second.png")
  to_first=$(differing_pixels "$work/first.png" "$work/second.png")
  echo "second run differs from the chosen language by $to_chosen pixels, from the first run by $to_first"
  [ "$to_chosen" -lt "$((to_first / 3))" ] || fail "the language choice was not kept"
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
