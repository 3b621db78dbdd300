#!/usr/bin/env bash
# A real dropbear SSH server (Debian's dropbear-bin) for the SFTP tests: loopback
# only, a free high port, a host key made at each start, password login for
# the test user. Dropbear has no SFTP server of its own: for the "sftp"
# subsystem it runs the program at a path compiled in, which in Debian's build
# is /usr/lib/sftp-server, OpenSSH's sftp-server (openssh-sftp-server links it
# there). Its receive window stays at the default of 24,576 bytes, smaller
# than a usual SFTP write request (OpenSSH's sftp sends 32 KiB of data in
# each): clients must cope with a window that takes a request only in part.
#   scripts/servers/dropbear.sh start STATE_DIR   (after test-user.sh)
#   scripts/servers/dropbear.sh stop STATE_DIR
set -euo pipefail
action=$1
state=$2
dir=$state/dropbear
dropbear_bin=/usr/sbin/dropbear
sftp_server=/usr/lib/sftp-server

# shellcheck source=scripts/servers/lib.sh
source "$(dirname "$0")/lib.sh"

# Our own dropbear: the PID file's process still running with our host key.
own_pid() {
  pid_running_config "$dir/dropbear.pid" "$dir/host_ed25519"
}

# launch_dropbear PORT: dropbear in the foreground of a background process.
# -E logs to standard error, -w refuses root, -j -k no port forwarding, -m no
# message of the day; -P keeps its own PID file out of /var/run.
launch_dropbear() {
  nohup "$dropbear_bin" -F -E -w -j -k -m -p "$listen_address:$1" -r "$dir/host_ed25519" \
    -P "$dir/dropbear.pid.own" </dev/null >>"$dir/dropbear.log" 2>&1 &
  echo $! >"$dir/dropbear.pid"
}

case "$action" in
  start)
    user=$(sed -n 's/^ORVANE_TEST_USER=//p' "$state/servers.env" | tail -n1)
    [ -n "$user" ] || { echo "dropbear.sh: no test user in $state/servers.env" >&2; exit 1; }
    [ -x "$sftp_server" ] || { echo "dropbear.sh: no $sftp_server (openssh-sftp-server)" >&2; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir"
    dropbearkey -t ed25519 -f "$dir/host_ed25519" >/dev/null 2>&1
    # The public key as OpenSSH writes it, for known_hosts files.
    dropbearkey -y -f "$dir/host_ed25519" | grep '^ssh-ed25519 ' >"$dir/host_ed25519.pub"
    port=$(start_on_free_port "dropbear.sh: dropbear" "$dir/dropbear.pid" launch_dropbear) ||
      { cat "$dir/dropbear.log" >&2 || true; exit 1; }
    {
      echo "ORVANE_TEST_DROPBEAR_PORT=$port"
      echo "ORVANE_TEST_DROPBEAR_HOST_KEY_PUB=$dir/host_ed25519.pub"
    } >>"$state/servers.env"
    ;;
  stop)
    if pid=$(own_pid); then
      stop_with_sessions "$pid"
    fi
    rm -rf "$dir"
    ;;
esac
