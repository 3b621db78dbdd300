#!/usr/bin/env bash
# FTP and FTPS benchmark against the loopback test servers: a tree of 2,000
# files of 4 KiB in three levels of folders, and one 512 MiB file (sizes and
# rounds: see bench/lib.sh), each
# uploaded by orvane-cli, by `lftp mirror -R --parallel=1` and by `curl -T`
# (one curl process for the whole tree, its connection reused) to vsftpd; the
# FTPS tree also to ProFTPD (TLS 1.2 and 1.3, session reuse required) and
# Pure-FTPd. Prints wall time and peak RSS of each run and Orvane's ratio to
# each peer.
#
#   bench/ftp.sh SERVERS_ENV [ORVANE_CLI] [WORK_DIR]
#
# SERVERS_ENV is the servers.env written by scripts/test-servers.sh start.
# ORVANE_CLI defaults to build/default/tools/orvane-cli; WORK_DIR (the local
# data, shared with bench/sftp.sh) defaults to a temporary folder removed at
# the end. Needs GNU time (/usr/bin/time), lftp and curl.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_args ftp.sh "$@"
ca_file=$(env_value ORVANE_TEST_CA_FILE)
empty_cert_dir=$(env_value ORVANE_TEST_EMPTY_CERT_DIR)
ftp_port=$(env_value ORVANE_TEST_FTP_PORT)
ftps_port=$(env_value ORVANE_TEST_FTPS_PORT)
proftpd_ftps_port=$(env_value ORVANE_TEST_PROFTPD_FTPS_PORT)
pureftpd_ftps_port=$(env_value ORVANE_TEST_PUREFTPD_FTPS_PORT)
[ -n "$ftp_port" ] && [ -n "$ftps_port" ] ||
  { echo "ftp.sh: no vsftpd ports in $servers_env" >&2; exit 1; }
[ -n "$proftpd_ftps_port" ] && [ -n "$pureftpd_ftps_port" ] ||
  { echo "ftp.sh: no ProFTPD / Pure-FTPd ports in $servers_env" >&2; exit 1; }
server=vsftpd  # the server of the case being run (run_case sets it)

remote_name=bench-ftp-$$
bench_work "$(env_value ORVANE_TEST_HOME)/$remote_name"
make_bench_data

# host and port of a protocol on $server; FTPS connects by name so the
# certificate matches.
endpoint() {
  if [ "$1" != ftps ]; then echo "127.0.0.1 $ftp_port"; return; fi
  case "$server" in
    vsftpd) echo "localhost $ftps_port" ;;
    proftpd) echo "localhost $proftpd_ftps_port" ;;
    pure-ftpd) echo "localhost $pureftpd_ftps_port" ;;
  esac
}

orvane_upload() {
  local protocol=$1 local_dir=$2 remote_dir=$3 host port config
  read -r host port < <(endpoint "$protocol")
  config=$(printf '{"config":{"host":"%s","username":"%s","password":"%s","port":%s,"protocol":"%s","remote_path":"%s","local_path":"%s"}}' \
    "$host" "$user" "$password" "$port" "$protocol" "/$remote_name/$remote_dir" "$local_dir")
  SSL_CERT_FILE=$ca_file SSL_CERT_DIR=$empty_cert_dir measure orvane "$cli" invoke upload_folder "$config"
}

lftp_upload() {
  local protocol=$1 host port
  read -r host port < <(endpoint "$protocol")
  lftp_mirror "$protocol" "$host" "$port" "$2" "/$remote_name/$3"
}

curl_upload() {
  local protocol=$1 local_dir=$2 remote_dir=$3 host port tls=()
  read -r host port < <(endpoint "$protocol")
  # curl 7.88 fails to resume TLS 1.3 sessions on vsftpd's data connections
  # (522, session reuse required): held at TLS 1.2 it resumes by session id.
  [ "$protocol" = ftps ] && tls=(--ssl-reqd --cacert "$ca_file" --tls-max 1.2)
  # One process for every file: upload-file / url pairs in a config file.
  local list=$work/curl.conf
  : >"$list"
  (cd "$local_dir" && find . -type f -printf '%P\n') | while read -r f; do
    printf 'upload-file = "%s"\nurl = "ftp://%s:%s/%s/%s/%s"\n' \
      "$local_dir/$f" "$host" "$port" "$remote_name" "$remote_dir" "$f" >>"$list"
  done
  measure curl curl -sS --ftp-create-dirs --ftp-pasv --disable-epsv "${tls[@]}" \
    --user "$user:$password" -K "$list"
}

# run_case PROTOCOL LABEL LOCAL_DIR ROUNDS [SERVER]: best wall time of the
# rounds, the largest peak RSS seen; every run goes into a fresh remote folder.
# SERVER is vsftpd (the default), proftpd or pure-ftpd.
run_case() {
  local protocol=$1 label=$2 local_dir=$3 rounds=$4 client t m
  server=${5:-vsftpd}
  [ "$server" != vsftpd ] && label+="-$server"
  declare -A best rss
  for round in $(seq 1 "$rounds"); do
    for client in lftp curl orvane; do
      read -r t m <<<"$("${client}_upload" "$protocol" "$local_dir" "$client-$label-$round" || true)"
      # Every file must have arrived whole, or the timing means nothing: a
      # failed round (lftp's GnuTLS sometimes trips over vsftpd's TLS) is
      # reported and left out of the figures.
      if [ -z "${m:-}" ] || ! diff -rq "$local_dir" "$remote_base/$client-$label-$round" >/dev/null 2>&1; then
        echo "ftp.sh: $client round $round failed or incomplete ($protocol $label); not counted" >&2
        rm -rf "${remote_base:?}/$client-$label-$round"
        continue
      fi
      if [ -z "${best[$client]:-}" ] || awk "BEGIN{exit !($t < ${best[$client]})}"; then
        best[$client]=$t
      fi
      [ "$m" -gt "${rss[$client]:-0}" ] && rss[$client]=$m
      rm -rf "${remote_base:?}/$client-$label-$round"
    done
  done
  local bytes
  bytes=$(du -sb "$local_dir" | cut -f1)
  # A peer with no complete round is reported and left out; Orvane's own
  # failure fails the case.
  [ -n "${best[orvane]:-}" ] || { echo "ftp.sh: no complete orvane round for $protocol $label" >&2; return 1; }
  for client in lftp curl; do
    if [ -z "${best[$client]:-}" ]; then
      echo "ftp.sh: no complete $client round for $protocol $label; its figures are left out" >&2
      best[$client]=nan rss[$client]=nan
    fi
  done
  for client in lftp curl orvane; do
    awk -v c="$protocol $label" -v n="$client" -v t="${best[$client]}" -v r="${rss[$client]}" -v b="$bytes" \
      'BEGIN { printf "%-30s %-7s %8.2f s %9.1f MiB/s %8.1f MiB\n", c, n, t, b/1048576/t, r/1024 }'
  done
  awk -v c="$protocol $label" -v o="${best[orvane]}" -v l="${best[lftp]}" -v cu="${best[curl]}" \
    -v ro="${rss[orvane]}" -v rl="${rss[lftp]}" -v rc="${rss[curl]}" 'BEGIN {
      printf "%-30s orvane time / lftp %.2f, / curl %.2f; throughput vs curl %.2fx; RSS / lftp %.2f, / curl %.2f\n",
        c, o/l, o/cu, cu/o, ro/rl, ro/rc
    }'
}

echo "FTP/FTPS benchmark: vsftpd 127.0.0.1:$ftp_port (FTP), localhost:$ftps_port (FTPS);" \
  "ProFTPD localhost:$proftpd_ftps_port, Pure-FTPd localhost:$pureftpd_ftps_port (FTPS); best of the rounds"
printf '%-30s %-7s %10s %15s %12s\n' case client wall throughput "peak RSS"
status=0
rounds=${ORVANE_BENCH_ROUNDS:-2}
run_case ftp "$tree_label" "$tree" "$rounds" || status=1
run_case ftps "$tree_label" "$tree" "$rounds" || status=1
run_case ftps "$tree_label" "$tree" "$rounds" proftpd || status=1
run_case ftps "$tree_label" "$tree" "$rounds" pure-ftpd || status=1
run_case ftp "$big_label" "$big" "$rounds" || status=1
run_case ftps "$big_label" "$big" "$rounds" || status=1
exit $status
