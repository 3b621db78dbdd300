#!/usr/bin/env bash
# The page under a real upload: full installations of 2,000, 10,000 and 30,000
# files driven through the page on the GTK end-to-end host (WebKitWebDriver
# under Xvfb), next to orvane-cli on the same tree and server. Prints the page
# time against the CLI time, the answer time of a small script sent every
# 250 ms during the upload (p50, p95, max), the log's element count and the
# RSS of the page's WebKit web process (see bench/page.mjs).
#
#   bench/page.sh [PROTOCOL:FILES ...]      default: ftp:2000 sftp:2000 sftp:10000 sftp:30000
#
# Starts the loopback test servers itself (needs root, like the tests) and
# stops them at the end. FTP goes only up to a few thousand files: the test
# vsftpd has 100 passive ports, which on loopback run out after about 11,000
# data connections in quick succession, so the large sizes run over SFTP.
# ORVANE_BENCH_ROUNDS (default 3) rounds run per case, the CLI and the page
# one after the other in each; the table shows medians. For the figures of a
# 2-core machine on a larger one, pin the whole run: taskset -c 0,1 bench/page.sh.
# ORVANE_CLI and ORVANE_E2E_HOST override the binaries (default
# build/default/tools/orvane-cli and build/default/tests/e2e/orvane-e2e-host).
# Needs node with tests/e2e's packages (npm ci there), WebKitWebDriver and Xvfb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
cli=${ORVANE_CLI:-$root/build/default/tools/orvane-cli}
host=${ORVANE_E2E_HOST:-$root/build/default/tests/e2e/orvane-e2e-host}
[ -x "$cli" ] || { echo "page.sh: orvane-cli not found at $cli" >&2; exit 1; }
[ -x "$host" ] || { echo "page.sh: orvane-e2e-host not found at $host" >&2; exit 1; }
[ -d "$root/tests/e2e/node_modules" ] || { echo "page.sh: run npm ci in tests/e2e first" >&2; exit 1; }
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(ftp:2000 sftp:2000 sftp:10000 sftp:30000)

work=$(mktemp -d)
# The test user's home lies below it: the servers must be able to enter it.
chmod 755 "$work"
state=$work/servers
cleanup() {
  "$root/scripts/test-servers.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$root/scripts/test-servers.sh" start "$state" >/dev/null
mkdir -p /srv

# The machine's load goes with the figures: other work on it slows both sides.
echo "before: $(uptime)"
status=0
node "$here/page.mjs" "$state/servers.env" "$cli" "$host" "$work" "${cases[@]}" || status=$?
echo "after:  $(uptime)"
exit $status
