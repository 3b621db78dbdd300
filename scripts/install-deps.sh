#!/usr/bin/env bash
# Installs the Debian packages Orvane needs. Idempotent: only what is missing
# is installed. Usage: scripts/install-deps.sh [build|package|test]
#   build    what the application needs to build and run
#   package  build + what the Debian package needs to be made and checked
#   test     package + what the tests and benchmarks need (real servers, Xvfb, WebKit driver)
set -euo pipefail
mode=${1:-build}

build_pkgs=(
  cmake g++ make pkg-config ninja-build
  libssl-dev libssh2-1-dev nlohmann-json3-dev zlib1g-dev libfmt-dev
  libsecret-1-dev  # passwords in the Secret Service
  libwxgtk3.2-dev libwxgtk-webview3.2-dev
  xdg-utils
)
package_pkgs=(
  dpkg-dev file lintian appstream desktop-file-utils
)
test_pkgs=(
  googletest libgtest-dev clang-format clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  libc++-16-dev libc++abi-16-dev  # the `libcxx` preset: the core on the standard library of Apple's toolchain
  lld  # the developer presets link with it: many test programs with debug information
  vsftpd openssh-server openssh-client sshpass lftp curl openssl
  dropbear-bin openssh-sftp-server  # dropbear runs OpenSSH's sftp-server for SFTP
  systemd  # systemd-socket-activate: the inetd-style listener of the BSD ftpds
  xvfb xauth imagemagick x11-utils xdotool
  libgtk-3-dev libwebkit2gtk-4.0-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  nodejs npm
  iproute2 procps psmisc util-linux passwd time
  vde2  # scripts/test-links.sh: the delaying hub between two network namespaces (no netem here)
  python3 python3-cryptography  # the profile file format written independently (stored-file tests)
  gnome-keyring dbus-daemon dbus-bin  # a private Secret Service (scripts/servers/secret-service.sh)
)

# The libraries of ProFTPD, Pure-FTPd and the BSD ftpds, whose own packages
# conflict with vsftpd's: scripts/servers/proftpd.sh, pure-ftpd.sh and
# bsd-ftpd.sh run them unpacked.
test_server_libs=(libwrap0 libsodium23 libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3
  libpam0g libpam-modules libcrypt1 libssl3)

case "$mode" in
  build) pkgs=("${build_pkgs[@]}") ;;
  package) pkgs=("${build_pkgs[@]}" "${package_pkgs[@]}") ;;
  test) pkgs=("${build_pkgs[@]}" "${package_pkgs[@]}" "${test_pkgs[@]}" "${test_server_libs[@]}") ;;
  *) echo "usage: $0 [build|package|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from elsewhere than Debian (a preinstalled toolchain): keep it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/#nodejs/}"); missing=("${missing[@]/#npm/}")
fi
read -r -a missing <<<"${missing[*]:-}"

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
