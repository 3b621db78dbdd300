#!/usr/bin/env bash
# Runs every benchmark part (bench/ftp.sh, bench/sftp.sh, ...) on one set of
# loopback test servers and one copy of the local data.
#
#   bench/run.sh [SERVERS_ENV]
#
# Without SERVERS_ENV it starts the test servers itself (needs root, like the
# tests) and stops them at the end. ORVANE_CLI overrides the orvane-cli binary
# (default build/default/tools/orvane-cli).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
cli=${ORVANE_CLI:-$root/build/default/tools/orvane-cli}
servers_env=${1:-}

work=$(mktemp -d)
# The test user's home lies below it: the servers must be able to enter it.
chmod 755 "$work"
state=""
cleanup() {
  if [ -n "$state" ]; then "$root/scripts/test-servers.sh" stop "$state" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "$servers_env" ]; then
  state=$work/servers
  "$root/scripts/test-servers.sh" start "$state" >/dev/null
  servers_env=$state/servers.env
fi

status=0
for part in ftp sftp; do
  if [ -x "$here/$part.sh" ]; then
    echo
    "$here/$part.sh" "$servers_env" "$cli" "$work/data" || status=1
  fi
done
exit $status
