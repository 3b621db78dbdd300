#!/usr/bin/env bash
# The page under a real upload: full installations of 2,000, 10,000 and 30,000
# files driven through the page on the GTK end-to-end host (WebKitWebDriver
# under Xvfb), next to orvane-cli on the same tree and server. Prints the page
# time against the CLI time, the answer time of a small script sent every
# 250 ms during the upload (p50, p95, max), the log's element count and the
# RSS of the page's WebKit web process (see bench/page.mjs).
#
#   bench/page.sh SERVERS_ENV [ORVANE_CLI] [WORK_DIR]
#   ORVANE_BENCH_PARTS=page bench/run.sh      (starts the test servers itself)
#
# ORVANE_BENCH_PAGE_CASES: PROTOCOL:FILES words (default "ftp:2000 sftp:2000
# sftp:10000 sftp:30000"). FTP goes only up to a few thousand files: the test
# vsftpd has 100 passive ports, which on loopback run out after about 11,000
# data connections in quick succession, so the large sizes run over SFTP.
# ORVANE_BENCH_ROUNDS (default 3) rounds run per case, the CLI and the page
# one after the other in each; the table shows medians. For the figures of a
# 2-core machine on a larger one, pin the whole run:
# taskset -c 0,1 env ORVANE_BENCH_PARTS=page bench/run.sh.
# ORVANE_E2E_HOST overrides the host (default
# build/default/tests/e2e/orvane-e2e-host). Needs node with tests/e2e's
# packages (npm ci there), WebKitWebDriver and Xvfb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_args page.sh "$@"
host=${ORVANE_E2E_HOST:-$here/../build/default/tests/e2e/orvane-e2e-host}
[ -x "$host" ] || { echo "page.sh: orvane-e2e-host not found at $host" >&2; exit 1; }
[ -d "$here/../tests/e2e/node_modules" ] || { echo "page.sh: run npm ci in tests/e2e first" >&2; exit 1; }
read -ra cases <<<"${ORVANE_BENCH_PAGE_CASES:-ftp:2000 sftp:2000 sftp:10000 sftp:30000}"

if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/page" /srv

# The machine's load goes with the figures: other work on it slows both sides.
echo "before: $(uptime)"
status=0
node "$here/page.mjs" "$servers_env" "$cli" "$host" "$work/page" "${cases[@]}" || status=$?
echo "after:  $(uptime)"
exit $status
