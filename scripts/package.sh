#!/usr/bin/env bash
# Builds the Debian package build/package/orvane_<version>_<arch>.deb from the
# `app` preset, then checks it with lintian (errors fail the build; warnings
# are printed). Installs what is missing first.
# Install the result with: sudo apt install ./build/package/orvane_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-app.sh package
rm -f build/package/orvane_*.deb
cpack --config build/app/CPackConfig.cmake -B build/package
rm -rf build/package/_CPack_Packages
deb=$(ls build/package/orvane_*.deb)
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"
# --fail-on error: warnings and notes are shown, not fatal.
lintian --fail-on error --info --display-info "$deb"
echo "lintian: no errors"
