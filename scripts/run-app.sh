#!/usr/bin/env bash
# Installs what is missing, builds the desktop application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then
  scripts/install-deps.sh build
else
  sudo scripts/install-deps.sh build
fi
cmake --preset app >/dev/null
cmake --build --preset app -j "$(nproc)"
exec build/app/shell/app/orvane "$@"
