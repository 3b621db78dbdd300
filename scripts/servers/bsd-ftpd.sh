#!/usr/bin/env bash
# Real BSD-derived FTP servers (Debian 12's, run from the unpacked packages since
# they conflict with vsftpd's) on loopback high ports:
#   inetutils  GNU inetutils ftpd 2.4, plain FTP
#   ftpd-ssl   linux-ftpd-ssl 0.17 (in.ftpd), plain FTP; it offers AUTH TLS but
#              its handshake always fails: this build loads its certificate
#              only once a handshake has succeeded, so every AUTH TLS ends in
#              "421 ftpd: SSL_accept error:...no shared cipher"
# Neither has a listening mode of its own that takes a port (their daemon mode
# binds the "ftp" service port, 21), so each runs as inetd runs it: a listener
# on the loopback port (systemd-socket-activate) starts one server per
# connection with the socket as its standard input and output. They do not
# chroot: the test user logs in to ORVANE_TEST_HOME, and "/" is the machine's
# root. They take passive ports from the kernel's ephemeral range.
#   scripts/servers/bsd-ftpd.sh start STATE_DIR   (after test-user.sh)
#   scripts/servers/bsd-ftpd.sh stop STATE_DIR
set -euo pipefail
action=$1
state=$2
dir=$state/bsd-ftpd
instances=(inetutils ftpd-ssl)
listener=/usr/bin/systemd-socket-activate

# shellcheck source=scripts/servers/lib.sh
source "$(dirname "$0")/lib.sh"

# Our own listener for instance NAME: the PID file's process still running
# with NAME's unpacked tree on its command line.
own_pid() {
  pid_running_config "$dir/$1.pid" "$dir/$1/usr/sbin/"
}

# launch_instance NAME PORT: the listener for one server, in the background.
launch_instance() {
  local name=$1 port=$2 tree=$dir/$1
  case "$name" in
    inetutils)
      # -u 022: files readable by all, as the other servers make them (its
      # default is 027). Logins are checked against the password database.
      nohup "$listener" --inetd -a -l "$listen_address:$port" "$tree/usr/sbin/ftpd" -u 022 \
        </dev/null >>"$dir/$name.log" 2>&1 &
      ;;
    ftpd-ssl)
      # It checks logins with the PAM service "ftp" only, which the machine
      # does not have (its package would install it): in a mount namespace of
      # its own it sees a copy of /etc/pam.d with the package's "ftp" file.
      # unshare and sh exec in turn: the PID is the listener's own.
      nohup unshare -m --propagation private sh -c \
        "mount --bind '$dir/pam.d' /etc/pam.d && exec \"\$0\" --inetd -a -l \"\$1\" \"\$2\" -u 022" \
        "$listener" "$listen_address:$port" "$tree/usr/sbin/in.ftpd" \
        </dev/null >>"$dir/$name.log" 2>&1 &
      ;;
  esac
  echo $! >"$dir/$name.pid"
}

start_instance() {
  start_on_free_port "bsd-ftpd.sh: $1" "$dir/$1.pid" launch_instance "$1" ||
    { cat "$dir/$1.log" >&2 || true; exit 1; }
}

case "$action" in
  start)
    [ -n "$(sed -n 's/^ORVANE_TEST_USER=//p' "$state/servers.env")" ] ||
      { echo "bsd-ftpd.sh: run test-user.sh first" >&2; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir"
    unpack_debs "$dir/inetutils" inetutils-ftpd
    unpack_debs "$dir/ftpd-ssl" ftpd-ssl
    cp -a /etc/pam.d "$dir/pam.d"
    cp "$dir/ftpd-ssl/etc/pam.d/ftp" "$dir/pam.d/ftp"
    inetutils_port=$(start_instance inetutils)
    ftpd_ssl_port=$(start_instance ftpd-ssl)
    {
      echo "ORVANE_TEST_INETUTILS_FTP_PORT=$inetutils_port"
      echo "ORVANE_TEST_FTPD_SSL_PORT=$ftpd_ssl_port"
    } >>"$state/servers.env"
    ;;
  fetch)
    fetch_debs inetutils-ftpd ftpd-ssl
    ;;
  stop)
    stop_instances own_pid "${instances[@]}"
    rm -rf "$dir"
    ;;
esac
