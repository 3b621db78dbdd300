#!/usr/bin/env bash
# Starts or stops the real servers the tests run against, on loopback high ports.
#   scripts/test-servers.sh start STATE_DIR   -> writes STATE_DIR/servers.env (KEY=VALUE lines)
#   scripts/test-servers.sh stop STATE_DIR
#   scripts/test-servers.sh fetch STATE_DIR   -> what the servers need from outside (.deb
#       files), so that a start with no way out (inside a network namespace) finds it
# Needs root: it creates a throwaway system user with a random password.
# ORVANE_TEST_LISTEN_ADDRESS (default 127.0.0.1) is the address they listen
# on, written to servers.env as ORVANE_TEST_HOST: scripts/test-links.sh sets it
# for servers on a link's server side.
# Each server has its own script in scripts/servers/; they share the test user,
# the throwaway CA and the env file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:?start or stop}
state=${2:?state folder}
mkdir -p "$state"
state=$(cd "$state" && pwd)

components=(test-user tls vsftpd proftpd pure-ftpd bsd-ftpd sshd dropbear)
# shellcheck source=scripts/servers/lib.sh
source "$here/servers/lib.sh"

case "$action" in
  start)
    "$0" stop "$state" >/dev/null 2>&1 || true
    : >"$state/servers.env"
    rm -f "$state/passive-next"
    chmod 600 "$state/servers.env"
    echo "ORVANE_TEST_HOST=$listen_address" >>"$state/servers.env"
    for c in "${components[@]}"; do
      if [ -x "$here/servers/$c.sh" ]; then
        "$here/servers/$c.sh" start "$state"
      fi
    done
    echo "test servers up:"; grep -v PASSWORD "$state/servers.env"
    ;;
  fetch)
    # Each server script fetches what it needs; most need nothing.
    for c in "${components[@]}"; do
      if [ -x "$here/servers/$c.sh" ]; then
        "$here/servers/$c.sh" fetch "$state"
      fi
    done
    ;;
  stop)
    for ((i = ${#components[@]} - 1; i >= 0; i--)); do
      c=${components[$i]}
      if [ -x "$here/servers/$c.sh" ]; then
        "$here/servers/$c.sh" stop "$state" || true
      fi
    done
    ;;
  *)
    echo "usage: $0 start|stop|fetch STATE_DIR" >&2
    exit 2
    ;;
esac
