#!/usr/bin/env bash
# Real vsftpd servers for the FTP / FTPS tests and benchmarks, on loopback high
# ports, chrooted to the test user's home ("/" is that home):
#   plain       FTP
#   ftps        explicit FTPS, certificate for localhost from the throwaway CA,
#               require_ssl_reuse left at its default (YES)
#   ftps-other  explicit FTPS whose certificate (same CA) names another host
#   ftps-expired
#               explicit FTPS whose certificate (same CA, for localhost) ran
#               out two days ago
#   restart-ftp, restart-ftps
#               FTP and FTPS for the tests that restart the server in the
#               middle of an upload, so no other test loses its connection
#   limited     FTP allowing two connections per client address
#               (max_per_ip=2), as shared hosts limit them
#   full        FTP whose view of $HOME/ftp-full is a 256 KiB tmpfs (its own
#               mount namespace, as the full disk's sshd): a disk that fills up
# Each runs in the foreground of its own process and is stopped by its PID.
# Every instance has a passive range of 100 ports.
#   scripts/servers/vsftpd.sh start STATE_DIR   (after test-user.sh and tls.sh)
#   scripts/servers/vsftpd.sh stop STATE_DIR
#   scripts/servers/vsftpd.sh instance STATE_DIR NAME ftp|ftps PASV_LOW
#       one more instance with the passive ports PASV_LOW..PASV_LOW+99 (for
#       benchmarks that want the range at a given place); prints its port
#   scripts/servers/vsftpd.sh restart STATE_DIR NAME
#       stops instance NAME and the session processes it started, by their
#       PIDs, and starts it again on the same port and passive ports
#   scripts/servers/vsftpd.sh halt STATE_DIR NAME
#       stops instance NAME and its session processes for good (a server
#       gone in the middle of an upload); nothing listens on its port after
set -euo pipefail
action=$1
state=$2
dir=$state/vsftpd
vsftpd_bin=/usr/sbin/vsftpd

env_value() {
  sed -n "s/^$1=//p" "$state/servers.env" | tail -n1
}
user=$(env_value ORVANE_TEST_USER 2>/dev/null || true)
full=$(env_value ORVANE_TEST_HOME 2>/dev/null || true)/ftp-full

# shellcheck source=scripts/servers/lib.sh
source "$(dirname "$0")/lib.sh"

# Our own vsftpd instance NAME: the PID file's process still running our config.
own_pid() {
  pid_running_config "$dir/$1.pid" "$dir/$1.conf"
}

write_config() {
  local name=$1 port=$2 pasv_low=$3 protocol=$4
  local conf=$dir/$name.conf max_per_ip=200
  if [ "$name" = limited ]; then max_per_ip=2; fi
  cat >"$conf" <<EOF
listen=YES
listen_address=$listen_address
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
pasv_enable=YES
pasv_min_port=$pasv_low
pasv_max_port=$((pasv_low + 99))
port_enable=NO
secure_chroot_dir=$dir/empty
pam_service_name=vsftpd
userlist_enable=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
max_clients=200
max_per_ip=$max_per_ip
xferlog_enable=NO
idle_session_timeout=600
data_connection_timeout=300
EOF
  if [ "$protocol" = ftps ]; then
    local cert=$tls/server.pem key=$tls/server.key
    if [ "$name" = ftps-other ]; then cert=$dir/other.pem key=$dir/other.key; fi
    if [ "$name" = ftps-expired ]; then cert=$dir/expired.pem key=$dir/expired.key; fi
    cat >>"$conf" <<EOF
ssl_enable=YES
rsa_cert_file=$cert
rsa_private_key_file=$key
force_local_logins_ssl=YES
force_local_data_ssl=YES
ssl_ciphers=HIGH
EOF
  fi
  # vsftpd refuses a config file that root does not own.
  chown root:root "$conf"
  chmod 600 "$conf"
}

# launch_instance NAME: vsftpd with NAME's config, in the background.
launch_instance() {
  # Start-up errors ("500 OOPS") go to descriptor 0.
  if [ "$1" = full ]; then
    # unshare and sh exec in turn: the PID is vsftpd's own.
    nohup unshare -m --propagation private sh -c \
      "mount -t tmpfs -o size=256k,mode=0755 orvane-ftp-full '$full' && chown '$user' '$full' && exec \"\$0\" \"\$1\"" \
      "$vsftpd_bin" "$dir/$1.conf" 0<>"$dir/$1.errors" >>"$dir/$1.errors" 2>&1 &
  else
    nohup "$vsftpd_bin" "$dir/$1.conf" 0<>"$dir/$1.errors" >>"$dir/$1.errors" 2>&1 &
  fi
  echo $! >"$dir/$1.pid"
}

# configure_and_launch NAME PROTOCOL PASV_LOW PORT
configure_and_launch() {
  write_config "$1" "$4" "$3" "$2"
  launch_instance "$1"
}

start_instance() {
  start_on_free_port "vsftpd.sh: vsftpd ($1)" "$dir/$1.pid" configure_and_launch "$@" ||
    { cat "$dir/$1.errors" >&2 || true; exit 1; }
}

# stop_instance NAME: the listener and every session process it started, by PID.
stop_instance() {
  local pid
  pid=$(own_pid "$1") || return 0
  stop_with_sessions "$pid"
}

instances() {
  local pidfile
  for pidfile in "$dir"/*.pid; do
    [ -e "$pidfile" ] && basename "$pidfile" .pid
  done
  return 0
}

case "$action" in
  start)
    tls=$(dirname "$(env_value ORVANE_TEST_CA_FILE)")
    [ -f "$tls/server.pem" ] || { echo "vsftpd.sh: run tls.sh first" >&2; exit 1; }
    [ -n "$(env_value ORVANE_TEST_USER)" ] || { echo "vsftpd.sh: run test-user.sh first" >&2; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir/empty"
    chmod 755 "$dir/empty"
    # A certificate from the same CA for a name the tests never connect to.
    openssl req -newkey rsa:2048 -nodes -subj "/CN=other.invalid" \
      -keyout "$dir/other.key" -out "$dir/other.csr" 2>/dev/null
    printf '%s\n' "subjectAltName=DNS:other.invalid" "extendedKeyUsage=serverAuth" >"$dir/other.ext"
    openssl x509 -req -in "$dir/other.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
      -CAcreateserial -days 2 -extfile "$dir/other.ext" -out "$dir/other.pem" 2>/dev/null
    chmod 600 "$dir/other.key"
    # One for localhost, valid from three days ago until two days ago: only
    # `openssl ca` takes the dates as given.
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
      -keyout "$dir/expired.key" -out "$dir/expired.csr" 2>/dev/null
    printf '%s\n' "subjectAltName=$(localhost_names)" \
      "extendedKeyUsage=serverAuth" >"$dir/expired.ext"
    mkdir -p "$dir/ca-db"
    : >"$dir/ca-db/index.txt"
    echo 01 >"$dir/ca-db/serial"
    printf '%s\n' "[ca]" "default_ca = test" "[test]" "database = $dir/ca-db/index.txt" \
      "new_certs_dir = $dir/ca-db" "serial = $dir/ca-db/serial" "default_md = sha256" \
      "policy = any" "unique_subject = no" "[any]" "commonName = supplied" >"$dir/ca.cnf"
    openssl ca -batch -notext -config "$dir/ca.cnf" -cert "$tls/ca.pem" -keyfile "$tls/ca.key" \
      -in "$dir/expired.csr" -extfile "$dir/expired.ext" -out "$dir/expired.pem" \
      -startdate "$(date -u -d '-3 days' +%Y%m%d%H%M%SZ)" \
      -enddate "$(date -u -d '-2 days' +%Y%m%d%H%M%SZ)" 2>/dev/null
    chmod 600 "$dir/expired.key"

    plain_port=$(start_instance plain ftp "$(passive_ports "$state")")
    ftps_port=$(start_instance ftps ftps "$(passive_ports "$state")")
    other_port=$(start_instance ftps-other ftps "$(passive_ports "$state")")
    expired_port=$(start_instance ftps-expired ftps "$(passive_ports "$state")")
    restart_ftp_port=$(start_instance restart-ftp ftp "$(passive_ports "$state")")
    restart_ftps_port=$(start_instance restart-ftps ftps "$(passive_ports "$state")")
    limited_port=$(start_instance limited ftp "$(passive_ports "$state")")
    mkdir -p "$full"
    chown "$user" "$full"
    full_port=$(start_instance full ftp "$(passive_ports "$state")")
    {
      echo "ORVANE_TEST_FTP_PORT=$plain_port"
      echo "ORVANE_TEST_FTPS_PORT=$ftps_port"
      echo "ORVANE_TEST_FTPS_OTHER_NAME_PORT=$other_port"
      echo "ORVANE_TEST_FTPS_EXPIRED_PORT=$expired_port"
      echo "ORVANE_TEST_RESTART_FTP_PORT=$restart_ftp_port"
      echo "ORVANE_TEST_RESTART_FTPS_PORT=$restart_ftps_port"
      echo "ORVANE_TEST_LIMITED_FTP_PORT=$limited_port"
      echo "ORVANE_TEST_FTP_FULL_PORT=$full_port"
      # The small disk as the FTP user sees it, and as this side sees it.
      echo "ORVANE_TEST_FTP_FULL_DIR=/ftp-full"
      echo "ORVANE_TEST_FTP_FULL_SEEN=/proc/$(cat "$dir/full.pid")/root$full"
      echo "ORVANE_TEST_VSFTPD_SCRIPT=$(cd "$(dirname "$0")" && pwd)/vsftpd.sh"
    } >>"$state/servers.env"
    ;;
  instance)
    name=${3:?instance name} protocol=${4:?ftp or ftps} pasv_low=${5:?first passive port}
    tls=$(dirname "$(env_value ORVANE_TEST_CA_FILE)")
    [ -d "$dir/empty" ] || { echo "vsftpd.sh: run start first" >&2; exit 1; }
    stop_instance "$name"
    start_instance "$name" "$protocol" "$pasv_low"
    ;;
  restart)
    name=${3:?instance name}
    port=$(sed -n 's/^listen_port=//p' "$dir/$name.conf" 2>/dev/null)
    [ -n "$port" ] || { echo "vsftpd.sh: no instance $name" >&2; exit 1; }
    stop_instance "$name"
    launch_instance "$name"
    wait_accepting "$port" "$dir/$name.pid" || {
      echo "vsftpd.sh: vsftpd ($name) did not start again" >&2
      cat "$dir/$name.errors" >&2 || true
      exit 1
    }
    ;;
  halt)
    name=${3:?instance name}
    [ -e "$dir/$name.conf" ] || { echo "vsftpd.sh: no instance $name" >&2; exit 1; }
    stop_instance "$name"
    ;;
  stop)
    for name in $(instances); do
      stop_instance "$name"
    done
    rm -rf "$dir"
    ;;
esac
