#!/usr/bin/env bash
# Links like real ones for tests and benchmarks, made on this machine out of
# network namespaces: a client and the real test servers talk over a slow,
# lossy or distant link, and nothing reaches the host's own interfaces.
# Needs root, iproute2 and (for delay: this kernel has no netem) Debian's vde2.
#
#   scripts/test-links.sh [--owner PID] throttled NAME RATE
#       Namespace orvane-NAME whose loopback carries at most RATE (tc's units:
#       40mbit, 5mbit) in packets of 1500 bytes. Client and servers both run
#       inside, on 127.0.0.1, so the cap is shared by both directions (data and
#       its acknowledgements).
#   scripts/test-links.sh [--owner PID] lossy NAME RATE
#       The same cap on loopback's own 64 KiB packets. The shaper's bucket
#       (16 KiB) cannot hold such a packet, so every full-sized one is dropped:
#       short exchanges (commands and replies) get through, bulk data does
#       not, and TCP ends the connection after about 8 s (a packet dropped on
#       the sending side is retried every 0.5 s, 15 times). A client meanwhile
#       fills its socket buffer and reports about 0.3 MB/s sent (curl: 2.6 MB
#       "uploaded" to vsftpd, 0 bytes on the server).
#   scripts/test-links.sh [--owner PID] delayed NAME DELAY_MS [RATE]
#       Two namespaces, orvane-NAME for the client (10.77.0.1) and
#       orvane-NAME-server for the servers (10.77.0.2), each with an Ethernet
#       tap (MTU 1500) joined by a VDE wirefilter that holds every frame
#       DELAY_MS in each direction (a round trip of 2 x DELAY_MS). With RATE,
#       each side sends at most RATE. The addresses exist only inside the two
#       namespaces; neither has a route anywhere else.
#   scripts/test-links.sh [--owner PID] offline NAME
#       Namespace orvane-NAME with loopback only: no route out, so no name
#       server either; localhost still resolves (/etc/hosts).
#   scripts/test-links.sh servers NAME [STATE_DIR]
#       Starts the test servers (scripts/test-servers.sh) on the link's server
#       side, listening on its address, and prints their servers.env; they are
#       stopped with the link. Without STATE_DIR their state goes to a folder
#       of the link's own, removed with it.
#   scripts/test-links.sh exec NAME [--server] COMMAND [ARG...]
#       Runs COMMAND on the client side (or the server side, with
#       ORVANE_TEST_LISTEN_ADDRESS set: a server restarted there by its own
#       script, as vsftpd.sh restart does, comes back on the link).
#   scripts/test-links.sh namespace NAME [--server]
#       Prints the namespace of that side (for ip netns exec, setns).
#   scripts/test-links.sh address NAME
#       Prints the address the servers listen on (127.0.0.1 in one namespace).
#   scripts/test-links.sh dropped NAME
#       Prints how many packets the link's shapers have dropped so far.
#   scripts/test-links.sh destroy NAME
#       Stops what runs on the link (its servers first) and removes it.
#   scripts/test-links.sh sweep
#       Destroys every link whose owner has ended (a test killed by a timeout).
#   scripts/test-links.sh list
#
# Every link belongs to an owner process, by default the caller of this
# script (the test program, the benchmark's shell, your shell). Making a link
# first sweeps the links of owners that have ended. Its state (owner, hub
# log, the servers' state folders) is kept in /run/orvane-links/NAME.
#
# By hand:
#   scripts/test-links.sh delayed demo 20 100mbit
#   scripts/test-links.sh servers demo /tmp/demo-servers
#   scripts/test-links.sh exec demo curl -s ftp://10.77.0.2:PORT/ ...
#   scripts/test-links.sh destroy demo
# In a benchmark: make the link, start the servers on it, run each client
# through `exec NAME`, destroy it on exit (trap). In a GoogleTest suite:
# tests/links/test_link.hpp.
#
# Measured on this machine with bench/links.sh (one TCP connection, 32 MiB;
# 4 MiB at 5mbit; BBR, the kernel's default here): throttled 40mbit
# 37.6 Mbit/s, 5mbit 4.7 Mbit/s; delayed 20 ms: a round trip of 40.6 ms
# (TCP connect 41.5 ms), 360-480 Mbit/s without a cap, 89.6 with 100mbit,
# 37.5 with 40mbit, 4.8 with 5mbit. Making a link takes 20 ms (delayed:
# 0.15 s), removing it 20-30 ms; servers on it take 3 s to start and 1.5 s
# to stop.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=/run/orvane-links
prefix=orvane-
# Inside a link's shapers: a bucket of about ten full frames, and at most
# 50 ms of queue, as a small router would hold.
burst=16kb
queue_latency=50ms
client_address=10.77.0.1
server_address=10.77.0.2
client_mac=02:00:00:00:00:01
server_mac=02:00:00:00:00:02

usage() {
  sed -n '/^#   scripts\/test-links.sh \[--owner PID\] throttled/,/^#   scripts\/test-links.sh list/p' "$0" |
    sed 's/^# \{0,1\}//' >&2
  exit 2
}

die() {
  echo "test-links.sh: $*" >&2
  exit 1
}

owner=$PPID
if [ "${1:-}" = --owner ]; then
  owner=${2:?--owner PID}
  shift 2
fi
action=${1:-}
[ -n "$action" ] || usage
shift

valid_name() {
  [[ $1 =~ ^[A-Za-z0-9][A-Za-z0-9_.-]{0,39}$ ]] || die "bad link name '$1' (letters, digits, _ . -; at most 40)"
}

valid_rate() {
  [[ $1 =~ ^[0-9]+(\.[0-9]+)?[kmg]?bit$ ]] || die "bad rate '$1' (tc's units: 5mbit, 40mbit, 512kbit)"
}

# start_time PID: when the process started (clock ticks since boot), which
# tells a live owner from a later process that got its PID.
start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}

owner_alive() {
  local pid start
  read -r pid start <"$1/owner" 2>/dev/null || return 1
  [ "$(start_time "$pid" 2>/dev/null)" = "$start" ]
}

# namespaces DIR: the link's namespaces, client side first.
namespaces() {
  cat "$1/namespaces" 2>/dev/null || true
}

side_namespace() {
  local dir=$root/$1
  [ -d "$dir" ] || die "no link $1"
  if [ "${2:-}" = --server ]; then
    tail -n1 "$dir/namespaces"
  else
    head -n1 "$dir/namespaces"
  fi
}

# link_address NAME: where the link's servers listen.
link_address() {
  cat "$root/$1/address" 2>/dev/null || echo 127.0.0.1
}

# stop_namespace_processes NS: every process in NS, by PID: SIGTERM, then
# SIGKILL for what still runs after 5 s.
stop_namespace_processes() {
  local pids
  pids=$(ip netns pids "$1" 2>/dev/null) || return 0
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill $pids 2>/dev/null || true
  for _ in $(seq 1 50); do
    [ -z "$(ip netns pids "$1" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  pids=$(ip netns pids "$1" 2>/dev/null) || return 0
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
}

# destroy_link NAME [--if-free]: under the link's lock; with --if-free, gives
# up when someone else holds it (a sweep beside the owner's own destroy).
destroy_link() {
  local name=$1 dir=$root/$1 ns state
  { exec 9>>"$dir/lock"; } 2>/dev/null || return 0
  if [ "${2:-}" = --if-free ]; then
    flock -n 9 || return 0
  else
    flock 9
  fi
  [ -d "$dir" ] || return 0
  if [ -f "$dir/servers" ]; then
    while read -r state; do
      "$here/test-servers.sh" stop "$state" >/dev/null 2>&1 || true
    done <"$dir/servers"
  fi
  if [ -f "$dir/owned" ]; then
    while read -r state; do
      rm -rf "$state"
    done <"$dir/owned"
  fi
  for ns in $(namespaces "$dir"); do
    stop_namespace_processes "$ns"
  done
  for ns in $(namespaces "$dir"); do
    if [ -e "/run/netns/$ns" ]; then
      ip netns del "$ns" 2>/dev/null || echo "test-links.sh: could not remove namespace $ns" >&2
    fi
  done
  rm -rf "$dir"
  exec 9>&-
}

sweep() {
  local dir
  for dir in "$root"/*/; do
    [ -d "$dir" ] || continue
    dir=${dir%/}
    # A link being made has its owner written first of all.
    [ -f "$dir/owner" ] || continue
    owner_alive "$dir" || destroy_link "$(basename "$dir")" --if-free
  done
}

# new_link NAME KIND: the link's state folder, owned by $owner; fails when a
# link of that name exists.
new_link() {
  local start
  start=$(start_time "$owner") || die "no process $owner to own the link"
  mkdir -p "$root"
  mkdir "$root/$1" 2>/dev/null || die "link $1 exists"
  echo "$owner $start" >"$root/$1/owner"
  echo "$2" >"$root/$1/kind"
  : >"$root/$1/namespaces"
}

# add_namespace NAME NS: a namespace of the link, with loopback up.
add_namespace() {
  echo "$2" >>"$root/$1/namespaces"
  ip netns add "$2"
  ip -n "$2" link set lo up
}

# shape NS DEVICE RATE
shape() {
  ip netns exec "$1" tc qdisc add dev "$2" root tbf rate "$3" burst "$burst" latency "$queue_latency"
}

# add_tap NS ADDRESS MAC PEER_ADDRESS PEER_MAC: tap0 in NS, with the peer's
# MAC address fixed so that no ARP waits on the delay. IPv6 is off on it: its
# router solicitations and duplicate address probes would cross the link.
add_tap() {
  ip -n "$1" tuntap add dev tap0 mode tap
  ip netns exec "$1" sysctl -qw net.ipv6.conf.tap0.disable_ipv6=1
  ip -n "$1" link set tap0 address "$3"
  ip -n "$1" addr add "$2/24" dev tap0
  ip -n "$1" link set tap0 up
  ip -n "$1" neigh add "$4" lladdr "$5" dev tap0 nud permanent
}

# tap_attached NS: true once a process holds tap0 (its carrier is on).
tap_attached() {
  ip -n "$1" -o link show tap0 2>/dev/null | grep -q 'LOWER_UP'
}

make_delayed() {
  local name=$1 delay=$2 rate=${3:-} dir=$root/$1 client=$prefix$1 server=$prefix$1-server
  add_namespace "$name" "$client"
  add_namespace "$name" "$server"
  add_tap "$client" "$client_address" "$client_mac" "$server_address" "$server_mac"
  add_tap "$server" "$server_address" "$server_mac" "$client_address" "$client_mac"
  if [ -n "$rate" ]; then
    shape "$client" tap0 "$rate"
    shape "$server" tap0 "$rate"
  fi
  echo "$server_address" >"$dir/address"
  # One chain of pipes: the client's tap, the wirefilter, the server's tap.
  # dpipe makes a process group of its own, so it is not started with setsid.
  nohup ip netns exec "$client" dpipe vde_plug tap://tap0 = wirefilter -d "$delay" = \
    ip netns exec "$server" vde_plug tap://tap0 </dev/null >>"$dir/hub.log" 2>&1 &
  for _ in $(seq 1 50); do
    tap_attached "$client" && tap_attached "$server" && return 0
    sleep 0.1
  done
  cat "$dir/hub.log" >&2
  die "the hub of link $name did not start"
}

case "$action" in
  throttled | lossy | delayed | offline)
    name=${1:-}
    [ -n "$name" ] || usage
    valid_name "$name"
    [ "$(id -u)" -eq 0 ] || die "needs root (network namespaces)"
    sweep
    new_link "$name" "$action"
    made=
    trap '[ -n "$made" ] || destroy_link "$name"' EXIT
    case "$action" in
      throttled | lossy)
        rate=${2:-}
        [ -n "$rate" ] || usage
        valid_rate "$rate"
        add_namespace "$name" "$prefix$name"
        [ "$action" = lossy ] || ip -n "$prefix$name" link set lo mtu 1500
        shape "$prefix$name" lo "$rate"
        ;;
      delayed)
        delay=${2:-}
        [[ $delay =~ ^[0-9]+$ ]] || die "bad delay '${delay}' (milliseconds each way)"
        [ -z "${3:-}" ] || valid_rate "$3"
        command -v wirefilter >/dev/null || die "wirefilter not found (Debian package vde2)"
        make_delayed "$name" "$delay" "${3:-}"
        ;;
      offline)
        add_namespace "$name" "$prefix$name"
        ;;
    esac
    made=1
    ;;
  servers)
    name=${1:-} state=${2:-}
    [ -n "$name" ] || usage
    ns=$(side_namespace "$name" --server)
    if [ -z "$state" ]; then
      state=${TMPDIR:-/tmp}/$prefix$name-servers
      echo "$state" >>"$root/$name/owned"
    fi
    mkdir -p "$state"
    state=$(cd "$state" && pwd)
    echo "$state" >>"$root/$name/servers"
    # Inside there is no way out to fetch packages: what the servers need
    # from outside comes first.
    "$here/test-servers.sh" fetch "$state"
    ORVANE_TEST_LISTEN_ADDRESS=$(link_address "$name") ip netns exec "$ns" \
      "$here/test-servers.sh" start "$state" >&2
    echo "$state/servers.env"
    ;;
  exec)
    name=${1:-}
    [ -n "$name" ] || usage
    shift
    side=
    if [ "${1:-}" = --server ]; then
      side=--server
      shift
      ORVANE_TEST_LISTEN_ADDRESS=$(link_address "$name")
      export ORVANE_TEST_LISTEN_ADDRESS
    fi
    [ $# -gt 0 ] || usage
    ns=$(side_namespace "$name" $side)
    exec ip netns exec "$ns" "$@"
    ;;
  namespace)
    side_namespace "${1:?link name}" "${2:-}"
    ;;
  address)
    [ -d "$root/${1:?link name}" ] || die "no link $1"
    link_address "$1"
    ;;
  dropped)
    [ -d "$root/${1:?link name}" ] || die "no link $1"
    total=0
    for ns in $(namespaces "$root/$1"); do
      for n in $(ip netns exec "$ns" tc -s qdisc show | sed -n 's/.*(dropped \([0-9]*\),.*/\1/p'); do
        total=$((total + n))
      done
    done
    echo "$total"
    ;;
  destroy)
    destroy_link "${1:?link name}"
    ;;
  sweep)
    sweep
    ;;
  list)
    for dir in "$root"/*/; do
      [ -d "$dir" ] || continue
      dir=${dir%/}
      printf '%s %s owner %s: %s\n' "$(basename "$dir")" "$(cat "$dir/kind" 2>/dev/null)" \
        "$(cut -d' ' -f1 "$dir/owner" 2>/dev/null)" "$(namespaces "$dir" | tr '\n' ' ')"
    done
    ;;
  *)
    usage
    ;;
esac
