# Shared by the test-server scripts; sourced, not run.

port_in_use() {
  [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]
}

accepts() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# pid_running_config PIDFILE CONFIG: prints the PID from PIDFILE only while that
# process still runs with CONFIG, so a recycled PID is never signalled.
pid_running_config() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 1
  [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$2" &&
    echo "$pid"
}
