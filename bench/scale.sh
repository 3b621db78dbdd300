#!/usr/bin/env bash
# Scale benchmark: a tree of 20,000 files (2,000 folders of 10 files of 64
# bytes) uploaded by orvane-cli over FTP and FTPS to vsftpd and over SFTP to
# sshd, next to `lftp mirror -R` (FTP, FTPS) and OpenSSH `sftp -b` (SFTP).
# Every run must deliver every file byte for byte (diff -r), or the case fails.
# Prints wall time and peak RSS per run; for FTP and FTPS also the TIME-WAIT
# sockets of the data connections on the client's and on the server's side
# (the most seen at once during the run, sampled every 2 s).
#
# vsftpd runs as instances of their own whose 100 passive ports lie inside the
# ephemeral port range (60000-60099 and 60100-60199, below 60999): on
# loopback, a client port left in TIME-WAIT there keeps vsftpd from binding
# that passive port, which is how a client that closes every data connection
# first used to end the session part-way ("500 OOPS: vsf_sysutil_bind").
#
#   bench/scale.sh SERVERS_ENV [ORVANE_CLI] [WORK_DIR]
#
# ORVANE_BENCH_SCALE_FOLDERS: folders of 10 files (default 2000).
# ORVANE_BENCH_SCALE_CASES: the runs, as PROTOCOL:CLIENT words (default
# "ftp:orvane ftp:lftp ftps:orvane ftps:lftp sftp:orvane sftp:openssh").
# ORVANE_BENCH_SETTLE: seconds to wait before each FTP/FTPS run, so the
# previous run's TIME-WAIT sockets (60 s on Linux) are gone (default 65).
# Needs GNU time, lftp, sshpass, the OpenSSH client and ss.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_args scale.sh "$@"
folders=${ORVANE_BENCH_SCALE_FOLDERS:-2000}
settle=${ORVANE_BENCH_SETTLE:-65}
state=$(cd "$(dirname "$servers_env")" && pwd)

ca_file=$(env_value ORVANE_TEST_CA_FILE)
empty_cert_dir=$(env_value ORVANE_TEST_EMPTY_CERT_DIR)
sftp_port=$(env_value ORVANE_TEST_SFTP_PORT)
vsftpd_script=$(env_value ORVANE_TEST_VSFTPD_SCRIPT)
[ -n "$sftp_port" ] && [ -x "$vsftpd_script" ] ||
  { echo "scale.sh: no sshd or vsftpd in $servers_env" >&2; exit 1; }

remote_name=bench-scale-$$
bench_work "$(env_value ORVANE_TEST_HOME)/$remote_name"

tree=$work/scale-tree
if [ "$(cat "$tree.complete" 2>/dev/null)" != "$folders" ]; then
  rm -rf "$tree"
  for ((d = 0; d < folders; d++)); do
    dir=$tree/d$((d / 100))/e$((d % 100))
    mkdir -p "$dir"
    for f in 0 1 2 3 4 5 6 7 8 9; do
      head -c 64 /dev/urandom >"$dir/f$f.bin"
    done
  done
  echo "$folders" >"$tree.complete"
fi
files=$((folders * 10))

ftp_port=$("$vsftpd_script" instance "$state" scale-ftp ftp 60000)
ftps_port=$("$vsftpd_script" instance "$state" scale-ftps ftps 60100)

# time_wait LOW: TIME-WAIT sockets of connections to or from passive ports
# LOW..LOW+99: "client server" (client: the peer's port is a passive port).
time_wait() {
  ss -Htan state time-wait | awk -v lo="$1" -v hi="$(($1 + 99))" '{
    n = split($3, l, ":"); lp = l[n]; n = split($4, p, ":"); pp = p[n]
    if (pp >= lo && pp <= hi) c++; else if (lp >= lo && lp <= hi) s++ }
    END { print c + 0, s + 0 }'
}

# sample_time_wait LOW FILE: the largest counts seen, every 2 s, into FILE.
sample_time_wait() {
  local c s max_c=0 max_s=0
  while :; do
    read -r c s < <(time_wait "$1")
    [ "$c" -gt "$max_c" ] && max_c=$c
    [ "$s" -gt "$max_s" ] && max_s=$s
    echo "$max_c $max_s" >"$2"
    sleep 2
  done
}

orvane_run() {
  local protocol=$1 host=$2 port=$3 remote_dir=$4 config extra=""
  # A fresh home: the test sshd's key is trusted at first contact, on purpose.
  [ "$protocol" = sftp ] && extra=',"accept_new_host_key":true'
  config=$(printf '{"config":{"host":"%s","username":"%s","password":"%s","port":%s,"protocol":"%s","remote_path":"%s","local_path":"%s"%s}}' \
    "$host" "$user" "$password" "$port" "$protocol" "$remote_dir" "$tree" "$extra")
  SSL_CERT_FILE=$ca_file SSL_CERT_DIR=$empty_cert_dir HOME=$work/home-orvane \
    measure orvane "$cli" invoke upload_folder "$config"
}

lftp_run() {
  lftp_mirror "$1" "$2" "$3" "$tree" "$4"
}

openssh_run() {
  openssh_put "$sftp_port" "$tree" "$4"
}

# run_case PROTOCOL CLIENT: one run into a fresh remote folder, checked.
run_case() {
  local protocol=$1 client=$2 host=127.0.0.1 port=$sftp_port low="" remote_dir t m tw=""
  case "$protocol" in
    ftp) port=$ftp_port low=60000 ;;
    ftps) host=localhost port=$ftps_port low=60100 ;;
  esac
  remote_dir=$remote_base/$client-$protocol
  mkdir -p "$work/home-orvane"
  local sampler=""
  if [ -n "$low" ]; then
    sleep "$settle"
    time_wait "$low" >"$work/tw"
    sample_time_wait "$low" "$work/tw" &
    sampler=$!
  fi
  local path=$remote_dir
  # FTP and FTPS see the chrooted home as "/".
  [ "$protocol" != sftp ] && path=/$remote_name/$client-$protocol
  if ! read -r t m < <("${client}_run" "$protocol" "$host" "$port" "$path"); then
    t=""
  fi
  if [ -n "$sampler" ]; then
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    read -r c s <"$work/tw"
    tw="time-wait client $c server $s"
  fi
  local arrived
  arrived=$( (find "$remote_dir" -type f 2>/dev/null || true) | wc -l)
  if [ -z "$t" ] || ! diff -rq "$tree" "$remote_dir" >/dev/null 2>&1; then
    printf '%-6s %-8s FAILED: %s of %s files arrived %s\n' "$protocol" "$client" "$arrived" "$files" "$tw"
    status=1
  else
    printf '%-6s %-8s %8.1f s %8.0f files/s %7.1f MiB  %s\n' "$protocol" "$client" "$t" \
      "$(awk -v f="$files" -v t="$t" 'BEGIN { print f / t }')" "$(awk -v m="$m" 'BEGIN { print m / 1024 }')" "$tw"
  fi
  rm -rf "$remote_dir"
}

echo "Scale benchmark: $files files of 64 bytes in $folders folders; vsftpd passive ports 60000-60099 (FTP), 60100-60199 (FTPS)"
echo "load: $(uptime)"
printf '%-6s %-8s %10s %14s %11s\n' case client wall rate "peak RSS"
status=0
for case in ${ORVANE_BENCH_SCALE_CASES:-ftp:orvane ftp:lftp ftps:orvane ftps:lftp sftp:orvane sftp:openssh}; do
  case "$case" in
    ftp:orvane | ftp:lftp | ftps:orvane | ftps:lftp | sftp:orvane | sftp:openssh) run_case "${case%%:*}" "${case#*:}" ;;
    *) echo "scale.sh: unknown case $case" >&2; exit 2 ;;
  esac
done
echo "load: $(uptime)"
exit $status
