# Shared by the benchmark parts (bench/ftp.sh, bench/sftp.sh, bench/scale.sh);
# sourced, not run. A part starts with
#   bench_args NAME "$@"     (SERVERS_ENV [ORVANE_CLI] [WORK_DIR])
#   ... reads what it needs with env_value ...
#   bench_work REMOTE_BASE

# Sizes of the data, from the environment (the defaults are the benchmark's;
# CI runs a small set only to see that the benchmark works):
#   ORVANE_BENCH_TREE_FILES  files of 4 KiB in the tree (default 2000)
#   ORVANE_BENCH_BIG_MIB     size of the single large file in MiB (default 512)
#   ORVANE_BENCH_ROUNDS      rounds of each case (default: 2 for FTP, 3 for SFTP)
tree_files=${ORVANE_BENCH_TREE_FILES:-2000}
big_mib=${ORVANE_BENCH_BIG_MIB:-512}
tree_label=tree-${tree_files}x4K
big_label=file-${big_mib}M

# make_bench_data: $tree ($tree_files files of 4 KiB, 20 to a folder, in up
# to 10 x 10 folders, then on into d11, ...) and $big (one file of $big_mib
# MiB), made once per work folder and size. The ".complete" marker (holding
# the size) is uploaded too: the data files plus one small marker.
make_bench_data() {
  tree=$work/tree
  big=$work/big
  if [ "$(cat "$tree/.complete" 2>/dev/null)" != "$tree_files" ]; then
    rm -rf "$tree"
    local i dir
    for ((i = 0; i < tree_files; i++)); do
      dir=$tree/d$(printf %02d $((i / 200 + 1)))/e$(printf %02d $((i / 20 % 10 + 1)))
      [ $((i % 20)) -eq 0 ] && mkdir -p "$dir"
      head -c 4096 /dev/urandom >"$dir/f$(printf %02d $((i % 20 + 1))).bin"
    done
    echo "$tree_files" >"$tree/.complete"
  fi
  if [ "$(cat "$big/.complete" 2>/dev/null)" != "$big_mib" ]; then
    rm -rf "$big"
    mkdir -p "$big"
    head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$big/big.bin"
    echo "$big_mib" >"$big/.complete"
  fi
}

# measure NAME COMMAND...: prints "wall_seconds max_rss_kib" of the command;
# its output goes to $work/stdout.log and $work/stderr.log.
measure() {
  local out=$work/time.$1
  shift
  /usr/bin/time -f '%e %M' -o "$out" "$@" >"$work/stdout.log" 2>"$work/stderr.log" || {
    # The command line may carry the test password: only the program is named.
    echo "$(basename "$0"): run failed: $1" >&2
    cat "$work/stderr.log" >&2
    return 1
  }
  cat "$out"
}

# bench_args NAME SERVERS_ENV [ORVANE_CLI] [WORK_DIR]: sets servers_env, cli
# (absolute; default build/default/tools/orvane-cli), work (may be empty),
# user and password.
bench_args() {
  local name=$1
  shift
  servers_env=${1:?usage: bench/$name SERVERS_ENV [ORVANE_CLI] [WORK_DIR]}
  cli=${2:-$(dirname "${BASH_SOURCE[0]}")/../build/default/tools/orvane-cli}
  work=${3:-}
  cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
  [ -x "$cli" ] || { echo "$name: orvane-cli not found at $cli" >&2; exit 1; }
  user=$(env_value ORVANE_TEST_USER)
  password=$(env_value ORVANE_TEST_PASSWORD)
}

# env_value KEY: the value of KEY in servers.env.
env_value() {
  sed -n "s/^$1=//p" "$servers_env" | tail -n1
}

# bench_work REMOTE_BASE: makes the work folder (a temporary one when none was
# given) and REMOTE_BASE, owned by the test user; at exit REMOTE_BASE goes,
# and the work folder too when it was temporary.
bench_work() {
  remote_base=$1
  own_work=""
  if [ -z "$work" ]; then
    work=$(mktemp -d)
    own_work=yes
  fi
  mkdir -p "$work" "$(dirname "$remote_base")"
  trap bench_cleanup EXIT
  install -d -o "$user" "$remote_base"
}

bench_cleanup() {
  [ -z "${relay_pid:-}" ] || kill "$relay_pid" 2>/dev/null || true
  rm -rf "$remote_base"
  if [ -n "$own_work" ]; then rm -rf "$work"; fi
}

# start_delay_relay PORT_OR_RANGE...: bench/delay_relay.py listening on
# 127.0.0.2 for those ports, forwarding to 127.0.0.1 with 20 ms each way;
# waits (10 s at most) until it listens. bench_cleanup stops it.
start_delay_relay() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/delay_relay.py" --listen 127.0.0.2 --target 127.0.0.1 \
    --delay-ms 20 "$@" >"$work/relay.out" 2>&1 &
  relay_pid=$!
  for _ in $(seq 1 100); do
    grep -q ready "$work/relay.out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): the delaying relay did not start" >&2
  cat "$work/relay.out" >&2
  exit 1
}

# lftp_mirror PROTOCOL HOST PORT LOCAL_DIR REMOTE_DIR [PARALLEL]: one measured
# `lftp mirror -R` over PARALLEL connections, default one (FTPS: TLS on
# control and data, trusting $ca_file only).
lftp_mirror() {
  local protocol=$1 host=$2 port=$3 local_dir=$4 remote_dir=$5 parallel=${6:-1} settings
  settings="set ftp:prefer-epsv no; set ftp:use-site-utime no; set ftp:use-site-utime2 no; set net:max-retries 1;"
  if [ "$protocol" = ftps ]; then
    settings+=" set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:ca-file $ca_file;"
  else
    settings+=" set ftp:ssl-allow no;"
  fi
  measure lftp lftp -u "$user,$password" -p "$port" \
    -e "$settings mirror -R --no-perms --parallel=$parallel $local_dir $remote_dir; quit" "$host"
}

# openssh_put PORT LOCAL_DIR REMOTE_DIR: one measured OpenSSH `sftp -b` with
# `put -r`, the password through sshpass, a known-hosts file of its own.
openssh_put() {
  local port=$1 local_dir=$2 remote_dir=$3
  printf 'put -r %s %s\n' "$local_dir" "$remote_dir" >"$work/batch"
  SSHPASS=$password measure openssh sshpass -e sftp -F /dev/null -P "$port" \
    -o BatchMode=no -o StrictHostKeyChecking=accept-new \
    -o UserKnownHostsFile="$work/openssh_known_hosts" -b "$work/batch" "$user@127.0.0.1"
}
