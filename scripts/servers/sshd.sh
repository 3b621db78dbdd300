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

# launch_sshd NAME MOUNT_COMMAND EXTRA_CONFIG PORT: one sshd with its config
# in $dir/NAME, in the background. With a MOUNT_COMMAND it runs in a mount
# namespace of its own where that command has run first (what it mounts, this
# sshd alone sees). EXTRA_CONFIG lines go at the end of its config.
launch_sshd() {
  local name=$1 mount_command=$2 extra_config=$3 port=$4 cfg=$dir/$1_config
  cat >"$cfg" <<EOF
Port $port
ListenAddress $listen_address
HostKey $dir/host_ed25519
PidFile $dir/$name.pid.sshd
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
$extra_config
EOF
  if [ -n "$mount_command" ]; then
    # unshare and sh exec in turn: the PID is sshd's own.
    nohup unshare -m --propagation private sh -c "$mount_command && exec \"\$0\" -D -e -f \"\$1\"" \
      "$sshd_bin" "$cfg" </dev/null >>"$dir/$name.log" 2>&1 &
  else
    nohup "$sshd_bin" -D -e -f "$cfg" </dev/null >>"$dir/$name.log" 2>&1 &
  fi
  echo $! >"$dir/$name.pid"
}

# start_sshd NAME [MOUNT_COMMAND [EXTRA_CONFIG]]: prints the port of a new sshd NAME.
start_sshd() {
  start_on_free_port "sshd.sh: sshd $1" "$dir/$1.pid" launch_sshd "$1" "${2:-}" "${3:-}" ||
    { cat "$dir/$1.log" >&2 || true; return 1; }
}

# stop_sshd NAME: our own sshd, the PID file's process still running its config.
stop_sshd() {
  local pid
  if pid=$(pid_running_config "$dir/$1.pid" "$dir/$1_config"); then
    stop_process "$pid"
  fi
}

case "$action" in
  start)
    user=$(sed -n 's/^ORVANE_TEST_USER=//p' "$state/servers.env" | tail -n1)
    home=$(sed -n 's/^ORVANE_TEST_HOME=//p' "$state/servers.env" | tail -n1)
    [ -n "$user" ] || { echo "sshd.sh: no test user in $state/servers.env" >&2; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir" /run/sshd
    ssh-keygen -q -t ed25519 -N '' -C orvane-test-host -f "$dir/host_ed25519"
    # A key the server never uses: tests record it as a "changed" host key.
    ssh-keygen -q -t ed25519 -N '' -C orvane-other-host -f "$dir/other_ed25519"
    port=$(start_sshd sshd)
    # A second sshd whose view of $home/full is a 256 KiB tmpfs: a disk that
    # fills up. Other processes see an empty folder there.
    full=$home/full
    mkdir -p "$full"
    chown "$user" "$full"
    full_port=$(start_sshd sshd-full \
      "mount -t tmpfs -o size=256k,mode=0755 orvane-full '$full' && chown '$user' '$full'")
    # Servers that offer only algorithms a client should refuse: CBC ciphers,
    # MD5 and truncated MACs. OpenSSH still speaks them when told to.
    weak_cipher_port=$(start_sshd sshd-weak-cipher "" "Ciphers aes256-cbc,3des-cbc")
    weak_mac_port=$(start_sshd sshd-weak-mac "" "MACs hmac-md5,hmac-sha1-96")
    {
      echo "ORVANE_TEST_SFTP_PORT=$port"
      echo "ORVANE_TEST_SFTP_WEAK_CIPHER_PORT=$weak_cipher_port"
      echo "ORVANE_TEST_SFTP_WEAK_MAC_PORT=$weak_mac_port"
      echo "ORVANE_TEST_SFTP_FULL_PORT=$full_port"
      echo "ORVANE_TEST_SFTP_FULL_DIR=$full"
      # The same folder as that sshd sees it, for tests that look at its disk.
      echo "ORVANE_TEST_SFTP_FULL_SEEN=/proc/$(cat "$dir/sshd-full.pid")/root$full"
      echo "ORVANE_TEST_SSH_HOST_KEY=$dir/host_ed25519"
      echo "ORVANE_TEST_SSH_HOST_KEY_PUB=$dir/host_ed25519.pub"
      echo "ORVANE_TEST_SSH_OTHER_HOST_KEY_PUB=$dir/other_ed25519.pub"
    } >>"$state/servers.env"
    ;;
  stop)
    stop_sshd sshd-weak-mac
    stop_sshd sshd-weak-cipher
    stop_sshd sshd-full
    stop_sshd sshd
    rm -rf "$dir"
    ;;
esac
