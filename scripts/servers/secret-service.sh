#!/usr/bin/env bash
# A private Secret Service for the secret-store tests: a D-Bus session bus of
# its own (a socket in the state folder, no service activation, so nothing
# starts behind the test's back) and gnome-keyring-daemon on it, headless,
# with HOME and the XDG folders in the state folder and its login keyring
# unlocked with a random password. Stopped by the PIDs it was started with.
#   scripts/servers/secret-service.sh start STATE_DIR [MODE]
#       MODE unlocked (default): the login keyring created and unlocked
#            bare: a keyring daemon that never had a login keyring (no default collection)
#            bus: the bus alone, no Secret Service on it
#   scripts/servers/secret-service.sh restart STATE_DIR [read-only]
#       a new keyring daemon on the same bus and keyrings, unlocked; with read-only
#       it sees its keyrings folder read-only (a mount namespace of its own), so it
#       can read its entries but every write fails on the disk. Needs root.
#   scripts/servers/secret-service.sh lock STATE_DIR
#       locks the login keyring, as a screen lock does (no prompt needed)
#   scripts/servers/secret-service.sh stop STATE_DIR
# Writes STATE_DIR/secret-service.env: ORVANE_TEST_SECRET_BUS (the bus address),
# ORVANE_TEST_SECRET_KEYRING_PID, ORVANE_TEST_SECRET_KEYRINGS (the keyrings folder).
set -euo pipefail
action=$1
state=$2
dir=$state/secret-service
keyring_bin=/usr/bin/gnome-keyring-daemon

# shellcheck source=scripts/servers/lib.sh
source "$(dirname "$0")/lib.sh"

bus_address() { echo "unix:path=$dir/bus"; }
keyrings=$dir/home/.local/share/keyrings

# bus_call DEST PATH METHOD [ARG...]: one call on the private bus (2 s at most).
bus_call() {
  local dest=$1 path=$2 method=$3
  shift 3
  dbus-send --bus="$(bus_address)" --reply-timeout=2000 --print-reply --dest="$dest" "$path" \
    "$method" "$@" 2>/dev/null
}

# wait_for CHECK...: true once CHECK succeeds (5 s at most); false at once
# when the keyring daemon has ended.
wait_for() {
  for _ in $(seq 1 100); do
    "$@" && return 0
    alive "$(cat "$dir/keyring.pid")" || return 1
    sleep 0.05
  done
  return 1
}

service_owned() {
  bus_call org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets |
    grep -q 'boolean true'
}

# The login keyring is unlocked and is the default collection.
default_collection_ready() {
  bus_call org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
    string:default | grep -q 'collection/login'
}

start_bus() {
  cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$(bus_address)</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  nohup dbus-daemon --nofork --nopidfile --config-file="$dir/bus.conf" </dev/null >>"$dir/bus.log" 2>&1 &
  echo $! >"$dir/bus.pid"
  for _ in $(seq 1 100); do
    bus_call org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null && return 0
    alive "$(cat "$dir/bus.pid")" || break
    sleep 0.05
  done
  echo "secret-service.sh: dbus-daemon did not start" >&2
  cat "$dir/bus.log" >&2 || true
  return 1
}

# start_keyring unlock|bare [read-only]: the keyring daemon in the background,
# in an environment of its own (no display, the state folder's HOME).
start_keyring() {
  local how=$1 readonly=${2:-} args=(--foreground --components=secrets)
  local environment=(env -i "PATH=$PATH" "HOME=$dir/home" "XDG_DATA_HOME=$dir/home/.local/share"
    "XDG_CONFIG_HOME=$dir/home/.config" "XDG_CACHE_HOME=$dir/home/.cache"
    "XDG_RUNTIME_DIR=$dir/runtime" "DBUS_SESSION_BUS_ADDRESS=$(bus_address)")
  [ "$how" = unlock ] && args+=(--unlock)
  mkdir -p "$keyrings"
  if [ -n "$readonly" ]; then
    # unshare and sh exec in turn: the PID is the daemon's own.
    # shellcheck disable=SC2016
    nohup unshare -m --propagation private sh -c \
      'mount --bind -o ro "$1" "$1" && shift && exec "$@"' sh "$keyrings" \
      "${environment[@]}" "$keyring_bin" "${args[@]}" <"$dir/password" >>"$dir/keyring.log" 2>&1 &
  elif [ "$how" = unlock ]; then
    nohup "${environment[@]}" "$keyring_bin" "${args[@]}" <"$dir/password" >>"$dir/keyring.log" 2>&1 &
  else
    nohup "${environment[@]}" "$keyring_bin" "${args[@]}" </dev/null >>"$dir/keyring.log" 2>&1 &
  fi
  echo $! >"$dir/keyring.pid"
  if [ "$how" = unlock ]; then
    wait_for default_collection_ready && return 0
  else
    wait_for service_owned && return 0
  fi
  echo "secret-service.sh: gnome-keyring-daemon did not start" >&2
  cat "$dir/keyring.log" >&2 || true
  return 1
}

stop_keyring() {
  local pid
  if pid=$(pid_running_exe "$dir/keyring.pid" "$keyring_bin"); then
    kill "$pid" 2>/dev/null || true
    # A test may have stopped it (SIGSTOP) to play a hung service.
    kill -CONT "$pid" 2>/dev/null || true
    stop_process "$pid"
  fi
}

write_env() {
  {
    echo "ORVANE_TEST_SECRET_BUS=$(bus_address)"
    echo "ORVANE_TEST_SECRET_KEYRING_PID=$(cat "$dir/keyring.pid" 2>/dev/null || true)"
    echo "ORVANE_TEST_SECRET_KEYRINGS=$keyrings"
  } >"$state/secret-service.env"
}

case "$action" in
  start)
    mode=${3:-unlocked}
    "$0" stop "$state" >/dev/null 2>&1 || true
    rm -rf "$dir"
    mkdir -p "$dir/home" "$dir/runtime"
    chmod 700 "$dir" "$dir/runtime"
    # The keyring's password: random, never on a command line.
    (umask 077 && head -c 24 /dev/urandom | base64 | tr -d '\n' >"$dir/password")
    start_bus
    case "$mode" in
      unlocked) start_keyring unlock ;;
      bare) start_keyring bare ;;
      bus) ;;
      *) echo "secret-service.sh: unknown mode $mode" >&2; exit 2 ;;
    esac
    write_env
    ;;
  restart)
    case "${3:-}" in
      "" | read-only) ;;
      *) echo "secret-service.sh: unknown restart mode $3" >&2; exit 2 ;;
    esac
    stop_keyring
    start_keyring unlock "${3:-}"
    write_env
    ;;
  lock)
    bus_call org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.Lock \
      array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
    ;;
  stop)
    stop_keyring
    if pid=$(pid_running_config "$dir/bus.pid" "$dir/bus.conf"); then
      stop_process "$pid"
    fi
    rm -rf "$dir" "$state/secret-service.env"
    ;;
  *)
    echo "usage: $0 start STATE_DIR [unlocked|bare|bus] | restart STATE_DIR [read-only] | lock STATE_DIR | stop STATE_DIR" >&2
    exit 2
    ;;
esac
