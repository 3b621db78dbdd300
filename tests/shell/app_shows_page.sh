#!/usr/bin/env bash
# Starts an Orvane binary on a virtual X screen with an empty home folder and
# waits until its window shows the page; then quits it with SIGTERM, which must
# end it with status 0. Guards the README's run command and the installed
# package. Usage: app_shows_page.sh <orvane binary> [screenshot.png]
set -euo pipefail
app=$1
screenshot=${2:-}
work=$(mktemp -d)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=xvfb_lib.sh
. "$here/xvfb_lib.sh"
trap 'clean_up_after "$work"' EXIT
show_output() { echo "app output:" >&2; cat "$work/app.out" >&2; }

start_xvfb "$work/xvfb.log"
mkdir -p "$work/home"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$work/home" "$app" >"$work/app.out" 2>&1 &
app_pid=$!
wait_for_window 120 || { show_output; exit 1; }
echo "window $window: ${width}x${height}+${left}+${top}"
# WM_CLASS(STRING) = "orvane", "Orvane": the class is the second.
echo "window class: $(xprop -id "$window" WM_CLASS | sed -n 's/.*, "\(.*\)"$/\1/p')"
if ! wait_for_page "$work/screen.png" "$work/window.png" 120; then
  [ -n "$screenshot" ] && cp "$work/screen.png" "$screenshot"
  show_output
  exit 1
fi
[ -n "$screenshot" ] && cp "$work/window.png" "$screenshot"

kill -TERM "$app_pid"
deadline=$((SECONDS + 20))
while kill -0 "$app_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "FAIL: the app did not quit within 20 s of SIGTERM" >&2
  exit 1
fi
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || { show_output; echo "FAIL: exit status $status after SIGTERM" >&2; exit 1; }
echo "the window shows the page: $app"
