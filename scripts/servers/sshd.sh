#!/usr/bin/env bash
# A real OpenSSH sshd for the SFTP tests and benchmarks: loopback only, a free
# high port, its own config and host keys in the state folder, password login
# for the test user only, internal-sftp. Stopped by the PID it was started with.
#   scripts/servers/sshd.sh start STATE_DIR   (after test-user.sh)
#   scripts/servers/sshd.sh stop STATE_DIR
set -euo pipefail
action=$1
state=$2
dir=$state/sshd
sshd_bin=/usr/sbin/sshd

# shellcheck source=scripts/servers/lib.sh
source "$(dirname "$0")/lib.sh"

# Our own sshd: the PID file's process still running our config.
own_pid() {
  pid_running_config "$dir/sshd.pid" "$dir/sshd_config"
}

case "$action" in
  start)
    user=$(sed -n 's/^ORVANE_TEST_USER=//p' "$state/servers.env" | tail -n1)
    [ -n "$user" ] || { echo "sshd.sh: no test user in $state/servers.env" >&2; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir" /run/sshd
    ssh-keygen -q -t ed25519 -N '' -C orvane-test-host -f "$dir/host_ed25519"
    # A key the server never uses: tests record it as a "changed" host key.
    ssh-keygen -q -t ed25519 -N '' -C orvane-other-host -f "$dir/other_ed25519"

    started=""
    for _ in $(seq 1 20); do
      port=$((20000 + RANDOM % 40000))
      port_in_use "$port" && continue
      cat >"$dir/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_ed25519
PidFile $dir/sshd.pid.sshd
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
PermitRootLogin no
AllowUsers $user
AuthorizedKeysFile none
StrictModes no
MaxStartups 64
MaxAuthTries 6
X11Forwarding no
AllowTcpForwarding no
PrintMotd no
LogLevel ERROR
Subsystem sftp internal-sftp
EOF
      nohup "$sshd_bin" -D -e -f "$dir/sshd_config" </dev/null >>"$dir/sshd.log" 2>&1 &
      echo $! >"$dir/sshd.pid"
      for _ in $(seq 1 50); do
        accepts "$port" && { started=yes; break; }
        kill -0 "$(cat "$dir/sshd.pid")" 2>/dev/null || break
        sleep 0.1
      done
      [ -n "$started" ] && break
      kill "$(cat "$dir/sshd.pid")" 2>/dev/null || true
    done
    if [ -z "$started" ]; then
      echo "sshd.sh: sshd did not start" >&2
      cat "$dir/sshd.log" >&2 || true
      exit 1
    fi
    {
      echo "ORVANE_TEST_SFTP_PORT=$port"
      echo "ORVANE_TEST_SSH_HOST_KEY=$dir/host_ed25519"
      echo "ORVANE_TEST_SSH_HOST_KEY_PUB=$dir/host_ed25519.pub"
      echo "ORVANE_TEST_SSH_OTHER_HOST_KEY_PUB=$dir/other_ed25519.pub"
    } >>"$state/servers.env"
    ;;
  stop)
    if pid=$(own_pid); then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
    rm -rf "$dir"
    ;;
esac
