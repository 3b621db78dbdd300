#!/usr/bin/env bash
# Update runs on the benchmark tree (2,000 files of 4 KiB, see bench/lib.sh)
# against the loopback test servers: a full upload, then an update run
# ("update":"changed") with no manifest yet (lftp's rule; every file hashed
# once and recorded), then an update run with nothing changed (the manifest
# and one listing per folder). One run of each, over SFTP (sshd), FTP
# (vsftpd: NLST, then SIZE and MDTM per file) and FTP on ProFTPD (MLSD).
#
#   bench/update.sh SERVERS_ENV [ORVANE_CLI] [WORK_DIR]
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_args update.sh "$@"
remote_home=$(env_value ORVANE_TEST_HOME)
sftp_port=$(env_value ORVANE_TEST_SFTP_PORT)
ftp_port=$(env_value ORVANE_TEST_FTP_PORT)
proftpd_port=$(env_value ORVANE_TEST_PROFTPD_FTP_PORT)

remote_name=bench-update-$$
remote_base=$remote_home/$remote_name
bench_work "$remote_base"
make_bench_data

# run_upload CASE PHASE PROTOCOL PORT REMOTE UPDATE: one orvane-cli run, its time.
run_upload() {
  local case_name=$1 phase=$2 protocol=$3 port=$4 remote=$5 update=$6 extra=""
  [ "$update" = yes ] && extra=',"update":"changed"'
  [ "$protocol" = sftp ] && extra="$extra"',"accept_new_host_key":true'
  local config
  config=$(printf '{"config":{"host":"127.0.0.1","username":"%s","password":"%s","port":%s,"protocol":"%s","remote_path":"%s","local_path":"%s"%s}}' \
    "$user" "$password" "$port" "$protocol" "$remote" "$tree" "$extra")
  local home=$work/home
  mkdir -p "$home"
  read -r seconds rss < <(HOME=$home XDG_CONFIG_HOME=$home/.config measure "$case_name-$phase" "$cli" invoke upload_folder "$config")
  local sent unchanged
  sent=$(grep -c '"status":"success"' "$work/stdout.log" || true)
  unchanged=$(grep -c '"status":"unchanged"' "$work/stdout.log" || true)
  printf '%-8s %-20s %8ss %8s KiB  sent=%s unchanged=%s\n' "$case_name" "$phase" "$seconds" "$rss" "$sent" "$unchanged"
}

echo "tree: $tree_files files of 4 KiB"
for case in "sshd sftp $sftp_port $remote_base/sftp" "vsftpd ftp $ftp_port /$remote_name/vsftpd" \
  "proftpd ftp $proftpd_port /$remote_name/proftpd"; do
  read -r name protocol port remote <<<"$case"
  run_upload "$name" full "$protocol" "$port" "$remote" no
  run_upload "$name" update-no-manifest "$protocol" "$port" "$remote" yes
  run_upload "$name" update-unchanged "$protocol" "$port" "$remote" yes
done
