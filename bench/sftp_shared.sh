#!/usr/bin/env bash
# SFTP over several connections: a session each against the further
# connections sharing one SSH session ("sftp_files_per_session": 8), with 1, 3
# and 8 connections, on the loopback tree and through bench/delay_relay.py
# (127.0.0.2, 20 ms each way, a smaller tree). Interleaved rounds; prints
# every wall time, the median, and the client's CPU seconds (user + system).
#
#   bench/sftp_shared.sh SERVERS_ENV [ORVANE_CLI] [WORK_DIR]
#
# ORVANE_BENCH_ROUNDS (default 3), ORVANE_BENCH_DELAY_FILES (default 200)
# and the sizes of bench/lib.sh apply. Needs GNU time and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_args sftp_shared.sh "$@"
port=$(env_value ORVANE_TEST_SFTP_PORT)
[ -n "$port" ] || { echo "sftp_shared.sh: no ORVANE_TEST_SFTP_PORT in $servers_env" >&2; exit 1; }
bench_work /srv/orvane-bench-shared-$$
make_bench_data
rounds=${ORVANE_BENCH_ROUNDS:-3}

small=$work/small-${ORVANE_BENCH_DELAY_FILES:-200}
if [ ! -f "$small/.complete" ]; then
  mkdir -p "$small"
  for ((i = 0; i < ${ORVANE_BENCH_DELAY_FILES:-200}; i++)); do
    mkdir -p "$small/d$((i / 50))"
    head -c 4096 /dev/urandom >"$small/d$((i / 50))/f$i.bin"
  done
  touch "$small/.complete"
fi

start_delay_relay "$port"

# upload HOST LOCAL CONNECTIONS PER_SESSION: "wall cpu" of one run, checked.
upload() {
  local host=$1 local_dir=$2 connections=$3 shared=$4 remote config
  remote=$remote_base/c$connections-s$shared
  mkdir -p "$work/home"
  config=$(printf '{"config":{"host":"%s","username":"%s","password":"%s","port":%s,"protocol":"sftp","remote_path":"%s","local_path":"%s","accept_new_host_key":true,"connections":%s,"sftp_files_per_session":%s}}' \
    "$host" "$user" "$password" "$port" "$remote" "$local_dir" "$connections" "$shared")
  HOME=$work/home /usr/bin/time -f '%e %U %S' -o "$work/time" "$cli" invoke upload_folder "$config" \
    >"$work/stdout.log" 2>"$work/stderr.log" || { echo "sftp_shared.sh: run failed" >&2; return 1; }
  diff -rq "$local_dir" "$remote" >/dev/null || { echo "sftp_shared.sh: $remote not whole" >&2; return 1; }
  rm -rf "$remote"
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

run_case() {
  local label=$1 host=$2 local_dir=$3 round c s key wall cpu
  declare -A walls cpus
  echo "$label (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  for ((round = 1; round <= rounds; round++)); do
    for c in 1 3 8; do
      for s in 1 8; do
        [ "$c" = 1 ] && [ "$s" = 8 ] && continue
        read -r wall cpu < <(upload "$host" "$local_dir" "$c" "$s")
        walls[$c-$s]+="$wall "
        cpus[$c-$s]+="$cpu "
      done
    done
  done
  for key in 1-1 3-1 3-8 8-1 8-8; do
    printf '  connections %s, %s per session: median %6.2f s, cpu %5.2f s   (%s)\n' "${key%-*}" "${key#*-}" \
      "$(tr ' ' '\n' <<<"${walls[$key]}" | grep . | median)" \
      "$(tr ' ' '\n' <<<"${cpus[$key]}" | grep . | median)" "${walls[$key]}"
  done
}

echo "SFTP shared sessions, $rounds interleaved rounds; $(uptime)"
run_case "tree $tree_files x 4 KiB" 127.0.0.1 "$tree"
run_case "tree ${ORVANE_BENCH_DELAY_FILES:-200} x 4 KiB, +20 ms each way" 127.0.0.2 "$small"
