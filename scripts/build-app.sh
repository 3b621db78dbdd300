#!/usr/bin/env bash
# Builds the desktop application and orvane-cli as users and the Debian package
# get them: the `app` preset (Release, warnings stay warnings) in build/app.
# Installs what is missing first. Used by run-app.sh, package.sh and test.sh.
# Usage: scripts/build-app.sh [install-deps mode, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh "${1:-build}"
cmake --preset app >/dev/null
cmake --build --preset app -j "$(nproc)"
