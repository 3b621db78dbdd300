#!/usr/bin/env bash
# Real Pure-FTPd 1.0.50 servers (Debian 12's, run from the unpacked package
# since it conflicts with vsftpd's) for the FTP / FTPS tests and benchmarks, on
# loopback high ports, every user chrooted to their home ("/" is the test
# user's home):
#   plain  FTP
#   ftps   explicit FTPS required on the control and the data connections (-Y 3)
#   scripts/servers/pure-ftpd.sh start STATE_DIR   (after test-user.sh and tls.sh)
#   scripts/servers/pure-ftpd.sh stop STATE_DIR
#   scripts/servers/pure-ftpd.sh fetch STATE_DIR   (the package, into the cache)
set -euo pipefail
action=$1
state=$2
dir=$state/pure-ftpd
tree=$dir/tree
instances=(plain ftps)
debs=(pure-ftpd)

env_value() {
  sed -n "s/^$1=//p" "$state/servers.env" | tail -n1
}

# shellcheck source=scripts/servers/lib.sh
source "$(dirname "$0")/lib.sh"

# Pure-FTPd rewrites its command line ("pure-ftpd (SERVER)"): our instance is
# the PID file's process while it still runs our unpacked binary.
own_pid() {
  pid_running_exe "$dir/$1.pid" "$tree/usr/sbin/pure-ftpd"
}

# launch_instance NAME PASV_LOW PORT: one pure-ftpd, in the background.
launch_instance() {
  local name=$1 pasv_low=$2 port=$3 args
  # -E no anonymous users, -A chroot everyone, -H no name lookups, -l unix
  # the system's users, -g the PID file.
  args=(-S "$listen_address,$port" -4 -l unix -E -A -H -p "$pasv_low:$((pasv_low + 99))"
    -c 200 -C 200 -g "$dir/$name.pid")
  if [ "$name" = ftps ]; then
    args+=(-Y 3 -2 "$tls/server.pem,$tls/server.key")
  fi
  nohup "$tree/usr/sbin/pure-ftpd" "${args[@]}" >>"$dir/$name.errors" 2>&1 &
  echo $! >"$dir/$name.pid"
}

start_instance() {
  start_on_free_port "pure-ftpd.sh: pure-ftpd ($1)" "$dir/$1.pid" launch_instance "$@" ||
    { cat "$dir/$1.errors" >&2 || true; exit 1; }
}

case "$action" in
  start)
    tls=$(dirname "$(env_value ORVANE_TEST_CA_FILE)")
    [ -f "$tls/server.pem" ] || { echo "pure-ftpd.sh: run tls.sh first" >&2; exit 1; }
    [ -n "$(env_value ORVANE_TEST_USER)" ] || { echo "pure-ftpd.sh: run test-user.sh first" >&2; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir"
    unpack_debs "$tree" "${debs[@]}"
    plain_port=$(start_instance plain "$(passive_ports "$state")")
    ftps_port=$(start_instance ftps "$(passive_ports "$state")")
    {
      echo "ORVANE_TEST_PUREFTPD_FTP_PORT=$plain_port"
      echo "ORVANE_TEST_PUREFTPD_FTPS_PORT=$ftps_port"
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
