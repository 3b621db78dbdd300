#!/usr/bin/env bash
# What the links of scripts/test-links.sh give on this machine: the time to
# make and to remove each, and the round trip and throughput of one TCP
# connection across it (bench/link_probe.py, from the client side to a
# listener on the server side). Needs root, as the links do.
#
#   bench/links.sh [MIB]
#
# MIB: MiB sent per link (default 32; the 5mbit links get an eighth). The
# lossy link's transfer stalls; it is given 20 s and reported as stalled.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
links=$here/../scripts/test-links.sh
mib=${1:-32}
name=bench$$
work=$(mktemp -d)
trap '"$links" destroy "$name" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

cases=(
  "offline"
  "throttled 40mbit"
  "throttled 5mbit"
  "lossy 40mbit"
  "delayed 20"
  "delayed 20 100mbit"
  "delayed 20 40mbit"
  "delayed 20 5mbit"
)

now() { date +%s.%N; }
since() { echo "$(now) $1" | awk '{ printf "%.3f", $1 - $2 }'; }

printf '%-20s %8s %10s %10s %8s %10s %9s\n' link make_s connect_ms rtt_ms MiB Mbit/s remove_s
for spec in "${cases[@]}"; do
  # shellcheck disable=SC2086
  set -- $spec
  size=$mib
  case "$spec" in *5mbit*) size=$(((mib + 7) / 8)) ;; esac
  started=$(now)
  "$links" "$1" "$name" "${@:2}"
  made=$(since "$started")
  address=$("$links" address "$name")
  rm -f "$work/port"
  "$links" exec "$name" --server python3 "$here/link_probe.py" sink "$address" "$work/port" &
  sink=$!
  for _ in $(seq 1 50); do
    [ -s "$work/port" ] && break
    sleep 0.1
  done
  if result=$(timeout 20 "$links" exec "$name" python3 "$here/link_probe.py" send "$address" \
    "$(cat "$work/port")" "$size" 2>/dev/null); then
    read -r connect_ms rtt_min _ _ mbit <<<"$result"
  else
    connect_ms=- rtt_min=- mbit=stalled
  fi
  kill "$sink" 2>/dev/null || true
  wait "$sink" 2>/dev/null || true
  started=$(now)
  "$links" destroy "$name"
  printf '%-20s %8s %10s %10s %8s %10s %9s\n' "$spec" "$made" "$connect_ms" "$rtt_min" "$size" \
    "$mbit" "$(since "$started")"
done
