# Shared by the benchmark parts (bench/ftp.sh, bench/sftp.sh); sourced, not run.
# Expects $work (the work folder) to be set by the caller.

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
