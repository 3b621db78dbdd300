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
# Needs GNU time (/usr/bin/time), sshpass and the OpenSSH client.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
servers_env=${1:?usage: bench/sftp.sh SERVERS_ENV [ORVANE_CLI] [WORK_DIR]}
cli=${2:-$here/../build/default/tools/orvane-cli}
work=${3:-}
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
[ -x "$cli" ] || { echo "sftp.sh: orvane-cli not found at $cli" >&2; exit 1; }

env_value() {
  sed -n "s/^$1=//p" "$servers_env" | tail -n1
}
user=$(env_value ORVANE_TEST_USER)
password=$(env_value ORVANE_TEST_PASSWORD)
port=$(env_value ORVANE_TEST_SFTP_PORT)
[ -n "$port" ] || { echo "sftp.sh: no ORVANE_TEST_SFTP_PORT in $servers_env" >&2; exit 1; }

own_work=""
if [ -z "$work" ]; then
  work=$(mktemp -d)
  own_work=yes
fi
mkdir -p "$work"
# Not below the test user's home: the state folder lies deep in the build
# tree, and every file re-creates its whole folder chain, so the base sits
# at the depth of a usual site root (/var/www/html). Both clients use it.
remote_base=/srv/orvane-bench-sftp-$$
cleanup() {
  rm -rf "$remote_base"
  if [ -n "$own_work" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
mkdir -p /srv
install -d -o "$user" "$remote_base"

# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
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
  local local_dir=$1 remote_dir=$2
  printf 'put -r %s %s\n' "$local_dir" "$remote_dir" >"$work/batch"
  SSHPASS=$password measure openssh sshpass -e sftp -F /dev/null -P "$port" \
    -o BatchMode=no -o StrictHostKeyChecking=accept-new \
    -o UserKnownHostsFile="$work/openssh_known_hosts" -b "$work/batch" "$user@127.0.0.1"
}

# Every run goes into a fresh remote folder, so none of them overwrites.
run_case() {
  local label=$1 local_dir=$2 rounds=$3
  local best_o="" best_s="" rss_o=0 rss_s=0
  for round in $(seq 1 "$rounds"); do
    read -r t m < <(openssh_upload "$local_dir" "$remote_base/openssh-$label-$round")
    [ -z "$best_s" ] || awk "BEGIN{exit !($t < $best_s)}" && best_s=$t
    [ "$m" -gt "$rss_s" ] && rss_s=$m
    read -r t m < <(orvane_upload "$local_dir" "$remote_base/orvane-$label-$round")
    [ -z "$best_o" ] || awk "BEGIN{exit !($t < $best_o)}" && best_o=$t
    [ "$m" -gt "$rss_o" ] && rss_o=$m
    rm -rf "$remote_base/openssh-$label-$round" "$remote_base/orvane-$label-$round"
  done
  awk -v label="$label" -v o="$best_o" -v s="$best_s" -v ro="$rss_o" -v rs="$rss_s" \
    -v bytes="$(du -sb --exclude=.complete "$local_dir" | cut -f1)" 'BEGIN {
      printf "%-14s %-12s %9.2f s %9.1f MiB/s %8.1f MiB\n", label, "openssh sftp", s, bytes/1048576/s, rs/1024
      printf "%-14s %-12s %9.2f s %9.1f MiB/s %8.1f MiB\n", label, "orvane", o, bytes/1048576/o, ro/1024
      printf "%-14s time ratio orvane/openssh %.2f, throughput ratio %.2f, orvane peak RSS %.1f MiB\n",
        label, o/s, s/o, ro/1024
    }'
}

echo "SFTP benchmark: sshd 127.0.0.1:$port, best of the rounds, peak RSS the largest seen"
printf '%-14s %-12s %11s %15s %12s\n' case client wall throughput "peak RSS"
run_case "$tree_label" "$tree" "${ORVANE_BENCH_ROUNDS:-3}"
run_case "$big_label" "$big" "${ORVANE_BENCH_ROUNDS:-3}"
