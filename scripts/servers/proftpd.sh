#!/usr/bin/env bash
# Real ProFTPD 1.3.8 servers (Debian 12's, run from the unpacked packages since
# they conflict with vsftpd's) for the FTP / FTPS / SFTP tests and benchmarks, on
# loopback high ports, chrooted to the test user's home ("/" is that home):
#   plain   FTP
#   ftps    explicit FTPS required, TLS 1.2 and 1.3
#   ftps12  explicit FTPS required, TLS 1.2 only
#   latin1  FTP that takes the names in commands as ISO-8859-1 and stores
#           them in UTF-8 ("UseEncoding UTF-8 ISO-8859-1"), until the client
#           sends OPTS UTF8 ON; it still lists UTF8 in FEAT and gives the names
#           back as they were sent, so "caffè.txt" sent in UTF-8 without OPTS
#           lands on disk as "caffÃ¨.txt" while every reply looks right
#   sftp    SFTP (mod_sftp), password login, its own ed25519 host key
# mod_tls is left at its default of requiring every data connection to resume
# the control connection's TLS session.
#   scripts/servers/proftpd.sh start STATE_DIR   (after test-user.sh and tls.sh)
#   scripts/servers/proftpd.sh stop STATE_DIR
#   scripts/servers/proftpd.sh fetch STATE_DIR   (the packages, into the cache)
set -euo pipefail
action=$1
state=$2
dir=$state/proftpd
tree=$dir/tree
instances=(plain ftps ftps12 latin1 sftp)
debs=(proftpd-core proftpd-mod-crypto)

env_value() {
  sed -n "s/^$1=//p" "$state/servers.env" | tail -n1
}

# shellcheck source=scripts/servers/lib.sh
source "$(dirname "$0")/lib.sh"

# ProFTPD rewrites its command line ("proftpd: (accepting connections)"): our
# instance is the PID file's process while it still runs our unpacked binary.
own_pid() {
  pid_running_exe "$dir/$1.pid" "$tree/usr/sbin/proftpd"
}

write_config() {
  local name=$1 port=$2 pasv_low=$3 passive=""
  [ "$name" = sftp ] || passive="PassivePorts $pasv_low $((pasv_low + 99))"
  cat >"$dir/$name.conf" <<EOF2
ServerType standalone
ServerName "Orvane test ProFTPD ($name)"
DefaultServer on
DefaultAddress $listen_address
SocketBindTight on
UseIPv6 off
UseReverseDNS off
Port $port
$passive
MaxInstances 200
User nobody
Group nogroup
Umask 022
AllowOverwrite on
DefaultRoot ~
AuthPAM off
AuthOrder mod_auth_unix.c
PidFile $dir/$name.pid
ScoreboardFile $dir/$name.scoreboard
DelayTable $dir/$name.delay
SystemLog $dir/$name.log
TransferLog NONE
WtmpLog off
ModulePath $tree/usr/lib/proftpd
EOF2
  case "$name" in
    ftps | ftps12)
      local protocols="TLSv1.2 TLSv1.3"
      [ "$name" = ftps12 ] && protocols="TLSv1.2"
      cat >>"$dir/$name.conf" <<EOF2
LoadModule mod_tls.c
TLSEngine on
TLSRequired on
TLSProtocol $protocols
TLSRSACertificateFile $tls/server.pem
TLSRSACertificateKeyFile $tls/server.key
TLSVerifyClient off
TLSLog $dir/$name.tls.log
EOF2
      ;;
    latin1)
      echo "UseEncoding UTF-8 ISO-8859-1" >>"$dir/$name.conf"
      ;;
    sftp)
      cat >>"$dir/$name.conf" <<EOF2
LoadModule mod_sftp.c
SFTPEngine on
SFTPHostKey $dir/sftp_host_ed25519
SFTPAuthMethods password
SFTPLog $dir/$name.sftp.log
EOF2
      ;;
  esac
}

# launch_instance NAME PASV_LOW PORT: one proftpd, in the background.
launch_instance() {
  write_config "$1" "$3" "$2"
  nohup "$tree/usr/sbin/proftpd" -n -c "$dir/$1.conf" >>"$dir/$1.errors" 2>&1 &
  echo $! >"$dir/$1.pid"
}

start_instance() {
  start_on_free_port "proftpd.sh: proftpd ($1)" "$dir/$1.pid" launch_instance "$@" ||
    { cat "$dir/$1.errors" "$dir/$1.log" >&2 || true; exit 1; }
}

case "$action" in
  start)
    tls=$(dirname "$(env_value ORVANE_TEST_CA_FILE)")
    [ -f "$tls/server.pem" ] || { echo "proftpd.sh: run tls.sh first" >&2; exit 1; }
    [ -n "$(env_value ORVANE_TEST_USER)" ] || { echo "proftpd.sh: run test-user.sh first" >&2; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir"
    unpack_debs "$tree" "${debs[@]}"
    plain_port=$(start_instance plain "$(passive_ports "$state")")
    ftps_port=$(start_instance ftps "$(passive_ports "$state")")
    ftps12_port=$(start_instance ftps12 "$(passive_ports "$state")")
    latin1_port=$(start_instance latin1 "$(passive_ports "$state")")
    ssh-keygen -q -t ed25519 -N '' -C orvane-test-proftpd -f "$dir/sftp_host_ed25519"
    sftp_port=$(start_instance sftp 0)
    {
      echo "ORVANE_TEST_PROFTPD_FTP_PORT=$plain_port"
      echo "ORVANE_TEST_PROFTPD_FTPS_PORT=$ftps_port"
      echo "ORVANE_TEST_PROFTPD_FTPS_TLS12_PORT=$ftps12_port"
      echo "ORVANE_TEST_PROFTPD_TLS_LOG=$dir/ftps.tls.log"
      echo "ORVANE_TEST_PROFTPD_LATIN1_FTP_PORT=$latin1_port"
      echo "ORVANE_TEST_PROFTPD_SFTP_PORT=$sftp_port"
      echo "ORVANE_TEST_PROFTPD_SFTP_HOST_KEY_PUB=$dir/sftp_host_ed25519.pub"
      echo "ORVANE_TEST_PROFTPD_SFTP_LOG=$dir/sftp.sftp.log"
    } >>"$state/servers.env"
    ;;
  fetch)
    fetch_debs "${debs[@]}"
    ;;
  stop)
    stop_instances own_pid "${instances[@]}"
    rm -rf "$dir"
    ;;
esac
