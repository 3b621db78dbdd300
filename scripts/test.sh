#!/usr/bin/env bash
# Installs what the tests need, builds, starts the real test servers and runs
# every test: the normal build, then the core again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Needs root (or sudo) for packages and the test user.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=PATH "$0" "$@"
fi

scripts/install-deps.sh test

# JavaScript test dependencies of the page tests, from the lock files.
for pkg in tests/*/package.json; do
  [ -f "$pkg" ] || continue
  (cd "$(dirname "$pkg")" && npm ci --no-audit --no-fund --loglevel=error)
done

jobs=$(nproc)
status=0
for preset in default asan; do
  echo "=== build: $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== tests: $preset ==="
  ctest --preset "$preset" -j "$jobs" || status=1
done
scripts/readme-commands.sh || status=1
exit $status
