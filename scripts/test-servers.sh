#!/usr/bin/env bash
# Starts or stops the real servers the tests run against, on loopback high ports.
#   scripts/test-servers.sh start STATE_DIR   -> writes STATE_DIR/servers.env (KEY=VALUE lines)
#   scripts/test-servers.sh stop STATE_DIR
# Needs root: it creates a throwaway system user with a random password.
# Each server has its own script in scripts/servers/; they share the test user,
# the throwaway CA and the env file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:?start or stop}
state=${2:?state folder}
mkdir -p "$state"
state=$(cd "$state" && pwd)

components=(test-user tls vsftpd proftpd pure-ftpd bsd-ftpd sshd dropbear)

case "$action" in
  start)
    "$0" stop "$state" >/dev/null 2>&1 || true
    : >"$state/servers.env"
    rm -f "$state/passive-next"
    chmod 600 "$state/servers.env"
    for c in "${components[@]}"; do
      if [ -x "$here/servers/$c.sh" ]; then
        "$here/servers/$c.sh" start "$state"
      fi
    done
    echo "test servers up:"; grep -v PASSWORD "$state/servers.env"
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
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
