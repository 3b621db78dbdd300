# Shared by the benchmark parts (bench/ftp.sh, bench/sftp.sh); sourced, not run.
# Expects $work (the work folder) to be set by the caller.

# make_bench_data: $tree (2,000 files of 4 KiB in 10 x 10 folders of 20) and
# $big (one 512 MiB file), made once per work folder. The ".complete" marker is
# uploaded too: 2,000 data files plus one empty marker.
make_bench_data() {
  tree=$work/tree
  big=$work/big
  if [ ! -f "$tree/.complete" ]; then
    rm -rf "$tree"
    for a in $(seq -w 1 10); do
      for b in $(seq -w 1 10); do
        local dir=$tree/d$a/e$b
        mkdir -p "$dir"
        for c in $(seq -w 1 20); do
          head -c 4096 /dev/urandom >"$dir/f$c.bin"
        done
      done
    done
    touch "$tree/.complete"
  fi
  if [ ! -f "$big/.complete" ]; then
    mkdir -p "$big"
    head -c $((512 * 1024 * 1024)) /dev/urandom >"$big/big.bin"
    touch "$big/.complete"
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
