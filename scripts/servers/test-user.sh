#!/usr/bin/env bash
# The system user the test servers log in: random password, home in the state folder.
set -euo pipefail
action=$1
state=$2
user=orvanetest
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
