#!/usr/bin/env bash
# Uploads over several connections against the loopback test servers, on the
# benchmark tree (2,000 files of 4 KiB, see bench/lib.sh):
#   FTP   orvane (1, 3 and 8 connections) vs lftp mirror --parallel=1 (vsftpd)
#   FTPS  orvane (1, 3 and 8 connections) vs lftp mirror --parallel=4 (vsftpd)
#   SFTP  orvane (1, 3 and 8 connections) vs OpenSSH sftp -b (sshd)
#   delayed: FTP and SFTP through bench/delay_relay.py (127.0.0.2, 20 ms each
#         way), orvane with 3 and 8 connections vs orvane with 1, on the first
#         ORVANE_BENCH_DELAY_FILES files of the tree (default 200)
# The machine is shared: each round runs the peer and every orvane case one
# after the other (interleaved), ORVANE_BENCH_ROUNDS rounds (default 2), and
# the ratios are of the best time of each. Every run goes into a fresh remote
# folder and must arrive byte-identical. FTP and FTPS runs also show the CPU
# seconds vsftpd spent on them (with perf): on a small machine the server's
# share bounds how fast any client can go.
#
#   bench/parallel.sh SERVERS_ENV [ORVANE_CLI] [WORK_DIR]
#
# ORVANE_BENCH_PARALLEL_CASES picks cases (default "ftp ftps sftp delayed"). Needs GNU
# time, lftp, sshpass, OpenSSH's sftp and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_args parallel.sh "$@"
ca_file=$(env_value ORVANE_TEST_CA_FILE)
empty_cert_dir=$(env_value ORVANE_TEST_EMPTY_CERT_DIR)
ftp_port=$(env_value ORVANE_TEST_FTP_PORT)
ftps_port=$(env_value ORVANE_TEST_FTPS_PORT)
sftp_port=$(env_value ORVANE_TEST_SFTP_PORT)
[ -n "$ftp_port" ] && [ -n "$ftps_port" ] && [ -n "$sftp_port" ] ||
  { echo "parallel.sh: no server ports in $servers_env" >&2; exit 1; }
ftp_pasv=$(sed -n 's/^pasv_min_port=//p' "$(dirname "$servers_env")/vsftpd/plain.conf")
rounds=${ORVANE_BENCH_ROUNDS:-2}

remote_name=bench-parallel-$$
bench_work "$(env_value ORVANE_TEST_HOME)/$remote_name"
make_bench_data

# orvane PROTOCOL HOST PORT CONNECTIONS LOCAL REMOTE_DIR
orvane() {
  local protocol=$1 host=$2 port=$3 connections=$4 local_dir=$5 remote_dir=$6 remote_path config
  remote_path=/$remote_name/$remote_dir
  [ "$protocol" = sftp ] && remote_path=$remote_base/$remote_dir
  mkdir -p "$work/home"
  config=$(printf '{"config":{"host":"%s","username":"%s","password":"%s","port":%s,"protocol":"%s","remote_path":"%s","local_path":"%s","accept_new_host_key":true,"connections":%s}}' \
    "$host" "$user" "$password" "$port" "$protocol" "$remote_path" "$local_dir" "$connections")
  HOME=$work/home SSL_CERT_FILE=$ca_file SSL_CERT_DIR=$empty_cert_dir \
    measure orvane "$cli" invoke upload_folder "$config"
}

# The CPU seconds the server spent on a run: perf counts the task clock of
# the vsftpd listener (server_pid) and of every session process it forks
# meanwhile. Without perf the column is left out.
server_pid=""
server_cpu_start() {
  perf stat -x, -e task-clock -p "$server_pid" -o "$work/server.perf" 2>/dev/null &
  perf_pid=$!
  sleep 0.3 # perf attaches; not part of the measured time
}
server_cpu_end() {
  kill -INT "$perf_pid" 2>/dev/null || true
  wait "$perf_pid" 2>/dev/null || true
  awk -F, '/task-clock/ { printf "   server %.2f s CPU", $1 / 1000 }' "$work/server.perf"
}

# run CLIENT REMOTE_DIR LOCAL COMMAND...: runs the client, checks what
# arrived, keeps the best wall time of CLIENT in best[CLIENT].
declare -A best
run() {
  local client=$1 remote_dir=$2 local_dir=$3 t m server_cpu=""
  shift 3
  [ -z "$server_pid" ] || server_cpu_start
  read -r t m < <("$@" || true)
  [ -z "$server_pid" ] || server_cpu=$(server_cpu_end)
  if [ -z "${m:-}" ] || ! diff -rq "$local_dir" "$remote_base/$remote_dir" >/dev/null 2>&1; then
    echo "parallel.sh: $client failed or did not arrive whole" >&2
    t=nan
  fi
  rm -rf "${remote_base:?}/$remote_dir"
  printf '  %-24s %8s s %8.1f MiB%s\n' "$client" "$t" "$(awk -v m="${m:-0}" 'BEGIN{print m/1024}')" "$server_cpu"
  if [ "$t" != nan ] && { [ -z "${best[$client]:-}" ] || awk -v a="$t" -v b="${best[$client]}" 'BEGIN{exit !(a < b)}'; }; then
    best[$client]=$t
  fi
}

ratio() {
  awk -v a="${best[$1]:-nan}" -v b="${best[$2]:-nan}" -v what="$1 / $2" \
    'BEGIN { if (a == "nan" || b == "nan") print "  " what ": n/a"; else printf "  %s: %.2f\n", what, a / b }'
}

# case LABEL PEER_NAME PEER_COMMAND... -- ORVANE_ARGS (PROTOCOL HOST PORT LOCAL)
bench_case() {
  local label=$1 peer=$2 protocol=$3 host=$4 port=$5 local_dir=$6 round n
  shift 6
  best=()
  echo "$label (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  for ((round = 1; round <= rounds; round++)); do
    if [ "$peer" != - ]; then run "$peer" p "$local_dir" "$@"; fi
    for n in 1 3 8; do
      run "orvane $n" "o$n" "$local_dir" orvane "$protocol" "$host" "$port" "$n" "$local_dir" "o$n"
    done
  done
  for n in 1 3 8; do
    if [ "$peer" != - ]; then ratio "orvane $n" "$peer"; fi
  done
  ratio "orvane 3" "orvane 1"
  ratio "orvane 8" "orvane 1"
}

echo "Parallel upload benchmark, $rounds interleaved rounds, best of each; $(uptime)"
cases=" ${ORVANE_BENCH_PARALLEL_CASES:-ftp ftps sftp delayed} "
vsftpd_pid() {
  command -v perf >/dev/null || return 0
  pgrep -o -f "vsftpd $(dirname "$servers_env")/vsftpd/$1.conf" || true
}
if [[ $cases == *" ftp "* ]]; then
  server_pid=$(vsftpd_pid plain)
  bench_case "FTP $tree_files x 4 KiB" "lftp p1" ftp 127.0.0.1 "$ftp_port" "$tree" \
    lftp_mirror ftp 127.0.0.1 "$ftp_port" "$tree" "/$remote_name/p" 1
fi
if [[ $cases == *" ftps "* ]]; then
  server_pid=$(vsftpd_pid ftps)
  bench_case "FTPS $tree_files x 4 KiB" "lftp p4" ftps localhost "$ftps_port" "$tree" \
    lftp_mirror ftps localhost "$ftps_port" "$tree" "/$remote_name/p" 4
fi
server_pid=""
if [[ $cases == *" sftp "* ]]; then
  bench_case "SFTP $tree_files x 4 KiB" "openssh" sftp 127.0.0.1 "$sftp_port" "$tree" \
    openssh_put "$sftp_port" "$tree" "$remote_base/p"
fi
[[ $cases == *" delayed "* ]] || exit 0

# The delayed link: a copy of the first files of the tree.
delay_files=${ORVANE_BENCH_DELAY_FILES:-200}
small=$work/delayed-tree
rm -rf "$small"
mkdir -p "$small"
(cd "$tree" && find . -type f -name '*.bin' | sort | sed -n "1,${delay_files}p" | xargs cp --parents -t "$small")
start_delay_relay "$ftp_port" "$ftp_pasv-$((ftp_pasv + 99))" "$sftp_port"
bench_case "FTP $delay_files x 4 KiB +20 ms each way" - ftp 127.0.0.2 "$ftp_port" "$small"
bench_case "SFTP $delay_files x 4 KiB +20 ms each way" - sftp 127.0.0.2 "$sftp_port" "$small"
