#!/usr/bin/env bash
# The system user the test servers log in: random password, home in the state folder.
# The name is derived from the state folder, so test runs from different build
# folders on one machine each have their own user and never log each other out.
set -euo pipefail
action=$1
state=$2
user=orvt$(printf '%s' "$state" | sha256sum | cut -c1-8)
home=$state/home

case "$action" in
  start)
    password=$(openssl rand -hex 12)
    if id "$user" >/dev/null 2>&1; then
      userdel "$user" >/dev/null 2>&1 || true
    fi
    rm -rf "$home"
    useradd --home-dir "$home" --create-home --shell /bin/bash "$user"
    echo "$user:$password" | chpasswd
    chmod 755 "$home"
    {
      echo "ORVANE_TEST_USER=$user"
      echo "ORVANE_TEST_PASSWORD=$password"
      echo "ORVANE_TEST_HOME=$home"
    } >>"$state/servers.env"
    ;;
  stop)
    if id "$user" >/dev/null 2>&1; then
      pkill -u "$user" >/dev/null 2>&1 || true
      userdel "$user" >/dev/null 2>&1 || true
    fi
    rm -rf "$home"
    ;;
esac
