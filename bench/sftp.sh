#!/usr/bin/env bash
# SFTP benchmark against the loopback test sshd: a tree of 2,000 files of
# 4 KiB in three levels of folders, and one 512 MiB file (sizes and rounds:
# see bench/lib.sh), each uploaded by
# orvane-cli and by OpenSSH's `sftp -b` (batch `put -r`, password through
# sshpass). Prints wall time and peak RSS of each run and Orvane's ratios.
#
#   bench/sftp.sh SERVERS_ENV [ORVANE_CLI] [WORK_DIR]
#
# SERVERS_ENV is the servers.env written by scripts/test-servers.sh start.
# ORVANE_CLI defaults to build/default/tools/orvane-cli; WORK_DIR (local data,
# a HOME for each client) defaults to a temporary folder removed at the end.
# ORVANE_BENCH_SFTP_CASES picks cases (default "tree file"); ORVANE_CLI_BEFORE,
# an older orvane-cli, runs beside this one. Needs GNU time (/usr/bin/time),
# sshpass and the OpenSSH client.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_args sftp.sh "$@"
port=$(env_value ORVANE_TEST_SFTP_PORT)
[ -n "$port" ] || { echo "sftp.sh: no ORVANE_TEST_SFTP_PORT in $servers_env" >&2; exit 1; }

# Not below the test user's home: the state folder lies deep in the build
# tree, and a run makes (or finds) every folder of the chain above its files,
# so the base sits at the depth of a usual site root (/var/www/html). Both
# clients use it.
bench_work /srv/orvane-bench-sftp-$$
make_bench_data

orvane_upload() {
  local local_dir=$1 remote_dir=$2
  local home=$work/home-orvane
  mkdir -p "$home"
  local config
  config=$(printf '{"config":{"host":"127.0.0.1","username":"%s","password":"%s","port":%s,"protocol":"sftp","remote_path":"%s","local_path":"%s","accept_new_host_key":true}}' \
    "$user" "$password" "$port" "$remote_dir" "$local_dir")
  HOME=$home measure orvane "$cli" invoke upload_folder "$config"
}

openssh_upload() {
  openssh_put "$port" "$1" "$2"
}

# The clients of a case, in the order each round runs them: OpenSSH, Orvane
# and, when ORVANE_CLI_BEFORE names an older orvane-cli, that one too. The
# rounds interleave them (A, B, A, B, ...) so that a machine busy with other
# work slows every client alike.
clients=(openssh orvane)
if [ -n "${ORVANE_CLI_BEFORE:-}" ]; then
  [ -x "$ORVANE_CLI_BEFORE" ] || { echo "sftp.sh: ORVANE_CLI_BEFORE is not a program" >&2; exit 1; }
  clients+=(before)
fi

before_upload() {
  cli=$ORVANE_CLI_BEFORE orvane_upload "$@"
}

# median of the numbers on standard input
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# run_case LABEL LOCAL_DIR ROUNDS: median and best wall time of each client,
# its largest peak RSS. Every run goes into a fresh remote folder, so none of
# them overwrites, and must arrive byte-identical, or the case fails.
run_case() {
  local label=$1 local_dir=$2 rounds=$3 client t m
  declare -A times rss
  for round in $(seq 1 "$rounds"); do
    for client in "${clients[@]}"; do
      local remote=$remote_base/$client-$label-$round
      read -r t m < <("${client}_upload" "$local_dir" "$remote")
      if ! diff -rq "$local_dir" "$remote" >/dev/null; then
        echo "sftp.sh: $client round $round of $label did not arrive whole" >&2
        return 1
      fi
      times[$client]+="$t "
      [ "$m" -gt "${rss[$client]:-0}" ] && rss[$client]=$m
      rm -rf "$remote"
    done
  done
  local bytes median_s
  bytes=$(du -sb "$local_dir" | cut -f1)
  median_s=$(tr ' ' '\n' <<<"${times[openssh]}" | grep . | median)
  for client in "${clients[@]}"; do
    local med best
    med=$(tr ' ' '\n' <<<"${times[$client]}" | grep . | median)
    best=$(tr ' ' '\n' <<<"${times[$client]}" | grep . | sort -g | head -n1)
    awk -v label="$label" -v c="$client" -v t="$med" -v b="$best" -v s="$median_s" \
      -v r="${rss[$client]}" -v bytes="$bytes" -v all="${times[$client]}" 'BEGIN {
        printf "%-14s %-8s %7.2f s %7.2f s %9.1f MiB/s %8.1f MiB   x%.2f   (%s)\n",
          label, c, t, b, bytes/1048576/t, r/1024, t/s, all
      }'
  done
}

echo "SFTP benchmark: sshd 127.0.0.1:$port; ${ORVANE_BENCH_ROUNDS:-3} interleaved rounds; $(uptime)"
printf '%-14s %-8s %9s %9s %15s %12s %7s\n' case client median best "throughput" "peak RSS" "time/openssh"
status=0
for case in ${ORVANE_BENCH_SFTP_CASES:-tree file}; do
  case "$case" in
    tree) run_case "$tree_label" "$tree" "${ORVANE_BENCH_ROUNDS:-3}" || status=1 ;;
    file) run_case "$big_label" "$big" "${ORVANE_BENCH_ROUNDS:-3}" || status=1 ;;
    *) echo "sftp.sh: unknown case $case (tree, file)" >&2; status=1 ;;
  esac
done
exit $status
