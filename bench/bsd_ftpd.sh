#!/usr/bin/env bash
# Many small files over one FTP connection to a BSD-derived ftpd (GNU
# inetutils ftpd 2.4, which writes its 150 and 226 without TCP_NODELAY) and,
# as the control, to vsftpd: Orvane, `lftp mirror -R --parallel=1` and, when
# ORVANE_CLI_BEFORE names an older orvane-cli, that one too. A client that
# leaves the 150 to a delayed ACK waits 40 to 48 ms per file for the 226.
#
#   bench/bsd_ftpd.sh SERVERS_ENV [ORVANE_CLI] [WORK_DIR]
#
# The tree is bench/lib.sh's ($ORVANE_BENCH_TREE_FILES files of 4 KiB);
# ORVANE_BENCH_ROUNDS rounds (default 1: a stalling client needs 90 s for
# 2,000 files). Every run must arrive whole (diff -r) or the case fails.
# inetutils does not chroot: the remote folder is named by its real path.
# Needs GNU time (/usr/bin/time) and lftp.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_args bsd_ftpd.sh "$@"
inetutils_port=$(env_value ORVANE_TEST_INETUTILS_FTP_PORT)
vsftpd_port=$(env_value ORVANE_TEST_FTP_PORT)
home=$(env_value ORVANE_TEST_HOME)
[ -n "$inetutils_port" ] && [ -n "$vsftpd_port" ] ||
  { echo "bsd_ftpd.sh: no inetutils or vsftpd port in $servers_env" >&2; exit 1; }

remote_name=bench-bsd-$$
bench_work "$home/$remote_name"
make_bench_data

clients=(lftp orvane)
if [ -n "${ORVANE_CLI_BEFORE:-}" ]; then
  [ -x "$ORVANE_CLI_BEFORE" ] || { echo "bsd_ftpd.sh: ORVANE_CLI_BEFORE is not a program" >&2; exit 1; }
  clients+=(before)
fi

# The remote folder as the server of the case names it: vsftpd shows the
# test user's home as "/".
remote_for() {
  if [ "$server" = inetutils ]; then echo "$remote_base/$1"; else echo "/$remote_name/$1"; fi
}

orvane_upload() {
  local config
  config=$(printf '{"config":{"host":"127.0.0.1","username":"%s","password":"%s","port":%s,"protocol":"ftp","remote_path":"%s","local_path":"%s","connections":1}}' \
    "$user" "$password" "$port" "$(remote_for "$2")" "$1")
  measure orvane "$cli" invoke upload_folder "$config"
}

before_upload() {
  cli=$ORVANE_CLI_BEFORE orvane_upload "$@"
}

lftp_upload() {
  lftp_mirror ftp 127.0.0.1 "$port" "$1" "$(remote_for "$2")"
}

# run_case SERVER PORT: each client's best wall time over the rounds.
run_case() {
  server=$1 port=$2
  local rounds=${ORVANE_BENCH_ROUNDS:-1} client t m status=0
  declare -A best
  for round in $(seq 1 "$rounds"); do
    for client in "${clients[@]}"; do
      read -r t m <<<"$("${client}_upload" "$tree" "$client-$server-$round" || true)"
      if [ -z "${m:-}" ] || ! diff -rq "$tree" "$remote_base/$client-$server-$round" >/dev/null 2>&1; then
        echo "bsd_ftpd.sh: $client round $round failed or incomplete ($server)" >&2
        status=1
      elif [ -z "${best[$client]:-}" ] || awk "BEGIN{exit !($t < ${best[$client]})}"; then
        best[$client]=$t
      fi
      rm -rf "${remote_base:?}/$client-$server-$round"
    done
  done
  local files
  files=$(find "$tree" -type f | wc -l)
  for client in "${clients[@]}"; do
    [ -n "${best[$client]:-}" ] || continue
    awk -v c="$server $tree_label" -v n="$client" -v t="${best[$client]}" -v f="$files" \
      'BEGIN { printf "%-26s %-7s %8.2f s %9.2f ms/file\n", c, n, t, t * 1000 / f }'
  done
  return $status
}

echo "Small files over one FTP connection: inetutils ftpd 127.0.0.1:$inetutils_port," \
  "vsftpd 127.0.0.1:$vsftpd_port; best of ${ORVANE_BENCH_ROUNDS:-1} round(s)"
printf '%-26s %-7s %10s %14s\n' case client wall "per file"
status=0
run_case inetutils "$inetutils_port" || status=1
run_case vsftpd "$vsftpd_port" || status=1
exit $status
