#!/usr/bin/env bash
# Uploads over several connections, one run of each client, the clients of a
# case run one after the other (interleaved), so that a machine busy with
# other work slows them alike:
#   FTP   tree: orvane (3 and 8 connections) vs lftp mirror --parallel=1 (vsftpd)
#   FTPS  tree: orvane (3 and 8 connections) vs lftp mirror --parallel=4 (vsftpd)
#   SFTP  tree: orvane (3 and 8 connections) vs OpenSSH sftp -b (sshd)
#   delayed: FTP and SFTP through bench/delay_relay.py (127.0.0.2, 20 ms each
#         way), orvane with 3 connections vs orvane with 1, on the first
#         ORVANE_BENCH_DELAY_FILES files of the tree (default 200: one
#         connection needs about 0.3 s a file there)
# Every run goes into a fresh remote folder and must arrive byte-identical.
#
#   bench/parallel.sh SERVERS_ENV [ORVANE_CLI] [WORK_DIR]
#
# ORVANE_BENCH_TREE_FILES sizes the tree (bench/lib.sh); ORVANE_BENCH_CASES
# picks cases (default "ftp ftps sftp delayed"). Needs GNU time,
# lftp, sshpass, OpenSSH's sftp and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
servers_env=${1:?usage: bench/parallel.sh SERVERS_ENV [ORVANE_CLI] [WORK_DIR]}
cli=${2:-$here/../build/default/tools/orvane-cli}
work=${3:-}
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
[ -x "$cli" ] || { echo "parallel.sh: orvane-cli not found at $cli" >&2; exit 1; }

env_value() {
  sed -n "s/^$1=//p" "$servers_env" | tail -n1
}
user=$(env_value ORVANE_TEST_USER)
password=$(env_value ORVANE_TEST_PASSWORD)
remote_home=$(env_value ORVANE_TEST_HOME)
ca_file=$(env_value ORVANE_TEST_CA_FILE)
empty_cert_dir=$(env_value ORVANE_TEST_EMPTY_CERT_DIR)
ftp_port=$(env_value ORVANE_TEST_FTP_PORT)
ftps_port=$(env_value ORVANE_TEST_FTPS_PORT)
sftp_port=$(env_value ORVANE_TEST_SFTP_PORT)
[ -n "$ftp_port" ] && [ -n "$ftps_port" ] && [ -n "$sftp_port" ] ||
  { echo "parallel.sh: no server ports in $servers_env" >&2; exit 1; }
ftp_pasv=$(sed -n 's/^pasv_min_port=//p' "$(dirname "$servers_env")/vsftpd/plain.conf")

own_work=""
if [ -z "$work" ]; then
  work=$(mktemp -d)
  own_work=yes
fi
mkdir -p "$work"
remote_name=bench-parallel-$$
remote_base=$remote_home/$remote_name
relay_pid=""
cleanup() {
  [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null || true
  rm -rf "$remote_base"
  if [ -n "$own_work" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
install -d -o "$user" "$remote_base"

# shellcheck source=bench/lib.sh
source "$here/lib.sh"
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

# lftp PROTOCOL PARALLEL LOCAL REMOTE_DIR
lftp_mirror() {
  local protocol=$1 parallel=$2 local_dir=$3 remote_dir=$4 host=127.0.0.1 port=$ftp_port settings
  settings="set ftp:prefer-epsv no; set ftp:use-site-utime no; set ftp:use-site-utime2 no; set net:max-retries 1;"
  if [ "$protocol" = ftps ]; then
    host=localhost port=$ftps_port
    settings+=" set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:ca-file $ca_file;"
  else
    settings+=" set ftp:ssl-allow no;"
  fi
  measure lftp lftp -u "$user,$password" -p "$port" \
    -e "$settings mirror -R --no-perms --parallel=$parallel $local_dir /$remote_name/$remote_dir; quit" "$host"
}

openssh_put() {
  local local_dir=$1 remote_dir=$2
  printf 'put -r %s %s\n' "$local_dir" "$remote_base/$remote_dir" >"$work/batch"
  SSHPASS=$password measure openssh sshpass -e sftp -F /dev/null -P "$sftp_port" \
    -o BatchMode=no -o StrictHostKeyChecking=accept-new \
    -o UserKnownHostsFile="$work/openssh_known_hosts" -b "$work/batch" "$user@127.0.0.1"
}

# row CASE CLIENT REMOTE_DIR LOCAL COMMAND...: runs the client, checks what
# arrived, prints its wall time and keeps it as $last.
last=""
row() {
  local label=$1 client=$2 remote_dir=$3 local_dir=$4 t m
  shift 4
  read -r t m < <("$@" || true)
  if [ -z "${m:-}" ] || ! diff -rq "$local_dir" "$remote_base/$remote_dir" >/dev/null 2>&1; then
    echo "parallel.sh: $client ($label) failed or did not arrive whole" >&2
    last=nan
    return
  fi
  rm -rf "${remote_base:?}/$remote_dir"
  last=$t
  printf '%-26s %-22s %8.2f s %8.1f MiB\n' "$label" "$client" "$t" "$(awk -v m="$m" 'BEGIN{print m/1024}')"
}

ratio() {
  awk -v a="$1" -v b="$2" -v what="$3" 'BEGIN { if (a == "nan" || b == "nan") print what ": n/a"; else printf "%s: %.2f\n", what, a / b }'
}

echo "Parallel upload benchmark, one run each, interleaved; $(uptime)"
printf '%-26s %-22s %10s %12s\n' case client wall "peak RSS"

cases=" ${ORVANE_BENCH_CASES:-ftp ftps sftp delayed} "

if [[ $cases == *" ftp "* ]]; then
label="FTP $tree_label"
row "$label" "lftp --parallel=1" l1 "$tree" lftp_mirror ftp 1 "$tree" l1; peer=$last
row "$label" "orvane 3 connections" o3 "$tree" orvane ftp 127.0.0.1 "$ftp_port" 3 "$tree" o3; o3=$last
row "$label" "orvane 8 connections" o8 "$tree" orvane ftp 127.0.0.1 "$ftp_port" 8 "$tree" o8; o8=$last
ratio "$o3" "$peer" "  orvane(3) / lftp(1)"; ratio "$o8" "$peer" "  orvane(8) / lftp(1)"
fi

if [[ $cases == *" ftps "* ]]; then

label="FTPS $tree_label"
row "$label" "lftp --parallel=4" l4 "$tree" lftp_mirror ftps 4 "$tree" l4; peer=$last
row "$label" "orvane 3 connections" o3 "$tree" orvane ftps localhost "$ftps_port" 3 "$tree" o3; o3=$last
row "$label" "orvane 8 connections" o8 "$tree" orvane ftps localhost "$ftps_port" 8 "$tree" o8; o8=$last
ratio "$o3" "$peer" "  orvane(3) / lftp(4)"; ratio "$o8" "$peer" "  orvane(8) / lftp(4)"
fi

if [[ $cases == *" sftp "* ]]; then

label="SFTP $tree_label"
row "$label" "openssh sftp -b" s "$tree" openssh_put "$tree" s; peer=$last
row "$label" "orvane 3 connections" o3 "$tree" orvane sftp 127.0.0.1 "$sftp_port" 3 "$tree" o3; o3=$last
row "$label" "orvane 8 connections" o8 "$tree" orvane sftp 127.0.0.1 "$sftp_port" 8 "$tree" o8; o8=$last
ratio "$o3" "$peer" "  orvane(3) / openssh"; ratio "$o8" "$peer" "  orvane(8) / openssh"
fi

[[ $cases == *" delayed "* ]] || exit 0

# The delayed link: a copy of the first files of the tree.
delay_files=${ORVANE_BENCH_DELAY_FILES:-200}
small=$work/delayed-tree
rm -rf "$small"
mkdir -p "$small"
(cd "$tree" && find . -type f -name '*.bin' | sort | head -n "$delay_files" | xargs cp --parents -t "$small")
python3 "$here/delay_relay.py" --listen 127.0.0.2 --target 127.0.0.1 --delay-ms 20 \
  "$ftp_port" "$ftp_pasv-$((ftp_pasv + 99))" "$sftp_port" >"$work/relay.out" 2>&1 &
relay_pid=$!
for _ in $(seq 1 100); do
  grep -q ready "$work/relay.out" 2>/dev/null && break
  sleep 0.1
done
grep -q ready "$work/relay.out" || { echo "parallel.sh: the delaying relay did not start" >&2; cat "$work/relay.out" >&2; exit 1; }
for protocol in ftp sftp; do
  port=$ftp_port
  [ "$protocol" = sftp ] && port=$sftp_port
  label="$protocol ${delay_files}x4K +20ms"
  row "$label" "orvane 1 connection" d1 "$small" orvane "$protocol" 127.0.0.2 "$port" 1 "$small" d1; one=$last
  row "$label" "orvane 3 connections" d3 "$small" orvane "$protocol" 127.0.0.2 "$port" 3 "$small" d3; three=$last
  row "$label" "orvane 8 connections" d8 "$small" orvane "$protocol" 127.0.0.2 "$port" 8 "$small" d8; eight=$last
  ratio "$three" "$one" "  orvane(3) / orvane(1)"; ratio "$eight" "$one" "  orvane(8) / orvane(1)"
done
