#!/usr/bin/env bash
# The README's test command, and what CI runs: installs what the tests need,
# builds the application exactly as scripts/run-app.sh does and checks that its
# window shows the page, then builds and runs every test of the `default`
# preset (the Debian package's test among them) and of the `asan` preset
# (core under AddressSanitizer + UndefinedBehaviorSanitizer) and of the `libcxx`
# preset (the GUI-free core with clang 16 and libc++, the standard library of Apple's toolchain).
# Needs root (or sudo) for packages and the test user.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=PATH "$0" "$@"
fi
jobs=$(nproc)
# Tests at once: the servers are shared, and their cases were written for a
# handful running side by side, not one per core of a large machine.
test_jobs=$((jobs < 8 ? jobs : 8))

step_install() {
  scripts/install-deps.sh test
  # JavaScript test dependencies of the page tests, from the lock files.
  local pkg
  for pkg in tests/*/package.json; do
    [ -f "$pkg" ] || continue
    (cd "$(dirname "$pkg")" && npm ci --no-audit --no-fund --loglevel=error)
  done
}

# The README's run command: the same build, its window must show the page.
step_run_command() {
  scripts/build-app.sh
  tests/shell/app_shows_page.sh build/app/shell/app/orvane
}

step_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$test_jobs"
}
step_default() { step_preset default; }
step_asan() { step_preset asan; }
step_libcxx() { step_preset libcxx; }
# The README's other commands, in a short form (needs the default build).
step_readme_commands() { scripts/readme-commands.sh; }

# One step after the other; a failed step is reported and the others still run.
steps=(install run_command default readme_commands asan libcxx)

# CPU seconds (user + system) of every process the script has waited for:
# a step's share tells its cost apart from the load of other work on the machine.
# (Fields 16 and 17 of /proc/PID/stat, in clock ticks; the name in field 2 has no blank.)
tick=$(getconf CLK_TCK)
children_cpu() { awk -v tick="$tick" '{ printf "%d", ($16 + $17) / tick }' "/proc/$$/stat"; }

failed=()
for step in "${steps[@]}"; do
  echo "=== $step ==="
  started=$SECONDS
  cpu_before=$(children_cpu)
  # In a subshell outside any condition, so that set -e stops the step at its
  # first failing command.
  set +e
  (set -e; "step_$step")
  status=$?
  set -e
  took="$((SECONDS - started)) s, CPU $(($(children_cpu) - cpu_before)) s"
  if [ "$status" -eq 0 ]; then
    echo "=== $step: ok ($took) ==="
  else
    echo "=== $step: FAILED ($took) ==="
    failed+=("$step")
  fi
done
# The failed tests of each preset, with the last lines each one printed: at the
# end of the run, where a view of only the log's tail still shows them.
failed_tests_digest() {
  local dir="build/$1/Testing/Temporary"
  [ -s "$dir/LastTestsFailed.log" ] || return 0
  echo "--- $1: failed tests"
  awk -v lines=40 '
    FNR == NR { sub(/^[0-9]+:/, ""); failed[$0] = 1; next }
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); next }
    /^Output:$/ { out = 1; n = 0; next }
    /^<end of output>$/ {
      out = 0
      if (name in failed) {
        print "--- " name
        for (i = (n > lines ? n - lines : 0); i < n; i++) print buf[i]
      }
      next
    }
    out && !/^-+$/ { buf[n++] = substr($0, 1, 300) }
  ' "$dir/LastTestsFailed.log" "$dir/LastTest.log"
}

if [ ${#failed[@]} -ne 0 ]; then
  for step in "${failed[@]}"; do
    case "$step" in default | asan | libcxx) failed_tests_digest "$step" ;; esac
  done
  echo "failed steps: ${failed[*]}"
  exit 1
fi
echo "all steps passed"
