#!/usr/bin/env bash
# The application started without any display: one line on standard error,
# crash.log in <config>/Orvane in its two-line form, exit status 1.
# Usage: app_crash_test.sh <orvane binary>
set -euo pipefail
app=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Runs the app with no display under HOME=$1 (extra env in the rest); sets
# $status and $stderr_text.
run_without_display() {
  local home=$1
  shift
  set +e
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME="$home" "$@" "$app" \
    >"$work/stdout" 2>"$work/stderr"
  status=$?
  set -e
  stderr_text=$(cat "$work/stderr")
}

# crash.log at $1 must hold exactly: the stderr line, a line end, the time stamp.
check_crash_log() {
  local log=$1 label=$2
  if [ ! -f "$log" ]; then fail "$label: no $log"; return; fi
  local first second lines
  first=$(sed -n 1p "$log")
  second=$(sed -n 2p "$log")
  lines=$(wc -l <"$log")
  [ "$first" = "$stderr_text" ] || fail "$label: first line '$first' is not the stderr line"
  [ "$lines" -eq 1 ] || fail "$label: $lines line ends in crash.log, expected exactly 1"
  [ -z "$(tail -c 1 "$log" | tr -d '}')" ] || fail "$label: crash.log must end with the time stamp"
  if [[ ! "$second" =~ ^Timestamp:\ SystemTime\ \{\ tv_sec:\ ([1-9][0-9]*),\ tv_nsec:\ (0|[1-9][0-9]{0,8})\ \}$ ]]; then
    fail "$label: bad time stamp line '$second'"
    return
  fi
  local now sec
  now=$(date +%s)
  sec=${BASH_REMATCH[1]}
  (( sec <= now && sec >= now - 120 )) || fail "$label: tv_sec $sec is not the current time $now"
}

home=$work/home
mkdir -p "$home"
run_without_display "$home"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
[ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "standard error is not exactly one line: $stderr_text"
[[ "$stderr_text" == "Orvane startup error: "?* ]] || fail "stderr line '$stderr_text'"
check_crash_log "$home/.config/Orvane/crash.log" "first run"
first_log=$(cat "$home/.config/Orvane/crash.log")

# Second failure: the folder exists with a profile file and a longer old log;
# the log is replaced, not appended to, and the profile file is untouched.
printf '%s\nold line 2\nold line 3\nold line 4 that is long enough to outlast the new text\n' \
  "$first_log" >"$home/.config/Orvane/crash.log"
echo "profiles" >"$home/.config/Orvane/profiles.dat"
run_without_display "$home"
[ "$status" -eq 1 ] || fail "second run: exit status $status, expected 1"
check_crash_log "$home/.config/Orvane/crash.log" "second run"
grep -q "old line" "$home/.config/Orvane/crash.log" && fail "second run: old lines kept"
[ "$(cat "$home/.config/Orvane/crash.log")" != "$first_log" ] || fail "second run: log not rewritten"
[ "$(cat "$home/.config/Orvane/profiles.dat")" = "profiles" ] || fail "profiles.dat changed"

# XDG_CONFIG_HOME, when absolute, is the configuration folder.
home2=$work/home2
mkdir -p "$home2"
run_without_display "$home2" XDG_CONFIG_HOME="$work/xdg"
[ "$status" -eq 1 ] || fail "XDG run: exit status $status"
check_crash_log "$work/xdg/Orvane/crash.log" "XDG run"
[ ! -e "$home2/.config" ] || fail "XDG run: wrote below HOME too"

# The application folder cannot be created: same line, still status 1.
home3=$work/home3
mkdir -p "$home3"
echo "not a folder" >"$home3/.config"
run_without_display "$home3"
[ "$status" -eq 1 ] || fail "blocked folder: exit status $status"
[[ "$stderr_text" == "Orvane startup error: "?* ]] || fail "blocked folder: stderr '$stderr_text'"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "crash path: ok"
