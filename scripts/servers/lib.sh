# Shared by the test-server scripts; sourced, not run.

# The address every server listens on: loopback, unless scripts/test-links.sh
# starts the servers on a link's server side, where clients reach them over
# the link.
listen_address=${ORVANE_TEST_LISTEN_ADDRESS:-127.0.0.1}

# localhost_names: the subjectAltName of a server certificate for localhost,
# with the listen address when it is not loopback's.
localhost_names() {
  if [ "$listen_address" = 127.0.0.1 ]; then
    echo "DNS:localhost,IP:127.0.0.1,IP:::1"
  else
    echo "DNS:localhost,IP:127.0.0.1,IP:::1,IP:$listen_address"
  fi
}

port_in_use() {
  [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]
}

accepts() {
  (exec 3<>"/dev/tcp/$listen_address/$1") 2>/dev/null
}

# pid_running_config PIDFILE CONFIG: prints the PID from PIDFILE only while that
# process still runs with CONFIG, so a recycled PID is never signalled.
pid_running_config() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 1
  [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$2" &&
    echo "$pid"
}

# The .deb files of servers whose packages cannot be installed side by side
# (vsftpd, proftpd and pure-ftpd each provide ftp-server) are fetched once
# with apt-get download and kept in a cache folder for later runs.
deb_cache=${ORVANE_DEB_CACHE:-/var/cache/orvane-test-servers}

cached_deb() { find "$deb_cache" -maxdepth 1 -name "${1}_*.deb" | sort | tail -n1; }

# fetch_debs PACKAGE...: the packages' .deb files in the cache.
fetch_debs() {
  local pkg fetch missing=()
  mkdir -p "$deb_cache"
  for pkg in "$@"; do
    [ -n "$(cached_deb "$pkg")" ] || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    # Fetched into a folder of its own, so runs starting together never see
    # half a file.
    fetch=$(mktemp -d "$deb_cache/.fetch.XXXXXX")
    (cd "$fetch" && apt-get download -q "${missing[@]}" >/dev/null 2>&1) ||
      { apt-get update -qq >/dev/null && (cd "$fetch" && apt-get download -q "${missing[@]}" >/dev/null 2>&1); }
    mv "$fetch"/*.deb "$deb_cache/"
    rmdir "$fetch"
  fi
}

# unpack_debs DEST PACKAGE...: the packages' files below DEST.
unpack_debs() {
  local dest=$1 pkg
  shift
  mkdir -p "$dest"
  fetch_debs "$@"
  for pkg in "$@"; do
    dpkg-deb -x "$(cached_deb "$pkg")" "$dest"
  done
}

# free_port: a loopback TCP port no one listens on now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" || { echo "$port"; return; }
  done
}

# passive_ports STATE: the first of 100 passive ports for one more server of
# this test run. A run's servers take consecutive blocks of 100 from a block of
# 1000 chosen at random, so they never share passive ports with each other and
# seldom with another run's.
passive_ports() {
  local next=$1/passive-next base
  if [ -f "$next" ]; then
    base=$(cat "$next")
  else
    base=$((30000 + (RANDOM % 30) * 1000))
  fi
  echo $((base + 100)) >"$next"
  echo "$base"
}

# pid_running_exe PIDFILE EXE: prints the PID from PIDFILE only while that
# process still runs the program EXE (for servers that rewrite their command
# line, such as proftpd and pure-ftpd).
pid_running_exe() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 1
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$2" ] && echo "$pid"
}

# wait_accepting PORT PIDFILE: true once a server accepts connections on PORT
# (5 s at most); false at once if the process in PIDFILE has ended.
wait_accepting() {
  for _ in $(seq 1 50); do
    accepts "$1" && return 0
    alive "$(cat "$2")" || return 1
    sleep 0.1
  done
  return 1
}

# start_on_free_port WHAT PIDFILE LAUNCH [ARG...]: tries up to 20 free ports.
# For each it runs `LAUNCH ARG... PORT`, which starts one server on PORT in the
# background and writes its PID to PIDFILE, then waits (5 s at most) until the
# server accepts connections. Prints the port; fails, saying WHAT did not start,
# when none worked (the caller shows its logs).
start_on_free_port() {
  local what=$1 pidfile=$2 port
  shift 2
  for _ in $(seq 1 20); do
    port=$(free_port)
    "$@" "$port"
    if wait_accepting "$port" "$pidfile"; then
      echo "$port"
      return 0
    fi
    kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  echo "$what did not start" >&2
  return 1
}

# alive PID: true while the process runs. One that has ended counts as gone
# even before it is reaped: a server started in the background belongs to
# PID 1 once its starter exits, and PID 1 may reap it only later.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# stop_process PID: SIGTERM, then waits (5 s at most) for it to end.
stop_process() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    alive "$1" || return 0
    sleep 0.1
  done
}

# The PIDs of the processes PID started, and theirs, deepest first.
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    descendants "$child"
    echo "$child"
  done
}

# stop_with_sessions PID: a listener that forks a process per connection, and
# every process it started, by PID (a session may still run as root before
# its login, where the test user's removal would not end it).
stop_with_sessions() {
  local pids
  pids=$(descendants "$1")
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  stop_process "$1"
}

# stop_instances OWN_PID NAME...: for each instance NAME whose listener
# `OWN_PID NAME` still finds, the listener and the sessions it started.
stop_instances() {
  local own=$1 name pid
  shift
  for name in "$@"; do
    if pid=$("$own" "$name"); then
      stop_with_sessions "$pid"
    fi
  done
}
