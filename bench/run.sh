#!/usr/bin/env bash
# Runs benchmark parts (bench/<part>.sh) on one set of loopback test servers
# and one copy of the local data; bench/README.md says what each measures.
#
#   bench/run.sh [SERVERS_ENV]
#
# ORVANE_BENCH_PARTS names the parts to run, in that order (default
# "ftp sftp"; "all" for every one):
#   ftp sftp parallel update bsd_ftpd scale page
# Without SERVERS_ENV it starts the test servers itself (needs root, like the
# tests) and stops them at the end. ORVANE_CLI overrides the orvane-cli binary
# (default build/default/tools/orvane-cli). Exit status 1 when a part fails,
# 2 for an unknown part.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
cli=${ORVANE_CLI:-$root/build/default/tools/orvane-cli}
servers_env=${1:-}

all_parts=(ftp sftp parallel update bsd_ftpd scale page)
read -ra parts <<<"${ORVANE_BENCH_PARTS:-ftp sftp}"
[ "${parts[*]}" != all ] || parts=("${all_parts[@]}")
for part in "${parts[@]}"; do
  [[ " ${all_parts[*]} " == *" $part "* ]] ||
    { echo "run.sh: unknown part $part (parts: ${all_parts[*]}, or all)" >&2; exit 2; }
done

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
for part in "${parts[@]}"; do
  echo
  "$here/$part.sh" "$servers_env" "$cli" "$work/data" || status=1
done
exit $status
