#!/usr/bin/env bash
# Installs what is missing, builds the desktop application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-app.sh
exec build/app/shell/app/orvane "$@"
