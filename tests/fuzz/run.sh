#!/usr/bin/env bash
# Builds the fuzz targets with the `fuzz` preset (clang 16, libFuzzer,
# AddressSanitizer + UndefinedBehaviorSanitizer, linked with the product's own
# libraries) and runs each over its seed corpus (seeds/<target>/) and its
# dictionary (<target>.dict) for FUZZ_SECONDS seconds (default 60).
#
#   tests/fuzz/run.sh [work folder]
#
# New inputs go to <work folder>/corpus/<target>/ (default /tmp/orvane-fuzz),
# each run's log to <work folder>/<target>.log. A finding (crash, sanitizer
# report, broken property, hang) ends that target with its input kept in
# <work folder>/artifacts/<target>/ and makes the script exit 1; copy it into
# seeds/<target>/ once fixed, and the normal test run replays it from then on.
# FUZZ_TARGETS chooses the targets (default: every folder of seeds/).
# Needs clang 16 (Debian: clang-16 libclang-rt-16-dev): older clang cannot
# compile std::expected from libstdc++ 12.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=${1:-/tmp/orvane-fuzz}
seconds=${FUZZ_SECONDS:-60}
if ! command -v clang++-16 >/dev/null; then
  echo "clang++-16 not found: apt-get install clang-16 libclang-rt-16-dev" >&2
  exit 2
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)

cd "$repo"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

targets=${FUZZ_TARGETS:-$(cd "$here/seeds" && ls)}
status=0
for target in $targets; do
  binary=$repo/build/fuzz/tests/fuzz/$target
  [ -x "$binary" ] || { echo "run.sh: no fuzz target $target in build/fuzz" >&2; exit 2; }
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
  options=(-max_total_time="$seconds" -max_len=4096 -timeout=25 -print_final_stats=1
    -artifact_prefix="$work/artifacts/$target/")
  [ -f "$here/$target.dict" ] && options+=(-dict="$here/$target.dict")
  log=$work/$target.log
  # The first folder receives the new inputs; the seeds are only read.
  if "$binary" "${options[@]}" "$work/corpus/$target" "$here/seeds/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    last=$(grep -E '^#[0-9]+' "$log" | tail -n1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' || true)
    echo "fuzz $target: ${seconds}s, ${runs:-?} runs, ${last:-no coverage line}, no finding"
  else
    status=1
    tail -n 60 "$log" >&2
    echo "fuzz $target: FINDING, input kept in $work/artifacts/$target/ (log $log)" >&2
  fi
done
exit $status
