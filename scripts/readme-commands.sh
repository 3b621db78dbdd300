#!/usr/bin/env bash
# Types, in a short form, the README's commands that the rest of
# scripts/test.sh does not run, so that none of them breaks unseen:
#   orvane-cli --help and one orvane-cli invoke (Headless driver),
#   the CI job of "Deploy from a pipeline" against the test sshd, twice: the
#     first run sends every file, the second (an update run) none,
#   tests/fuzz/run.sh over the seed corpora, about 30 s in all (Fuzzing),
#   bench/run.sh on 50 files and one 8 MiB file, one round (Benchmarks):
#     only that it runs and prints its table is checked, not the figures;
#   apt install of the package the default step built, then its removal (Install).
# Needs the `default` build and root (the benchmark starts the test servers).
# Exit status 1 when any of them fails; each prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=build/default/tools/orvane-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
# step NAME COMMAND...: runs one check, reports it and its time, keeps going.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "=== README command: $name ==="
  if "$@"; then
    echo "--- $name: ok ($((SECONDS - start)) s)"
  else
    echo "--- $name: FAILED ($((SECONDS - start)) s)" >&2
    status=1
  fi
}

cli_help() {
  "$cli" --help >"$work/help.txt"
  grep -q '^Usage: orvane-cli invoke <command>' "$work/help.txt" ||
    { echo "orvane-cli --help printed no usage:" >&2; cat "$work/help.txt" >&2; return 1; }
}

cli_invoke() {
  mkdir -p "$work/listed/sub"
  touch "$work/listed/sub/file.txt"
  local out
  out=$("$cli" invoke list_folder_contents "{\"path\":\"$work/listed\"}")
  [[ $out == '{"ok":'*'file.txt'* ]] ||
    { echo "orvane-cli invoke answered: $out" >&2; return 1; }
}

# The README's pipeline example with the test servers' URL, host key and
# password in place of www.example.com's.
pipeline_deploy() {
  local state=$work/servers status=0
  # The test user's home is in there: it must be able to reach it.
  chmod 755 "$work"
  scripts/test-servers.sh start "$state" >/dev/null || return 1
  (
    set -a
    # shellcheck source=/dev/null
    . "$state/servers.env"
    set +a
    mkdir -p "$work/site/css" "$work/home"
    echo '<html></html>' >"$work/site/index.html"
    echo 'body{}' >"$work/site/css/site.css"
    echo 'shop' >"$work/site/robots.txt"
    fingerprint=$(ssh-keygen -l -E sha256 -f "$ORVANE_TEST_SSH_HOST_KEY_PUB" | cut -d' ' -f2)
    deploy() {
      HOME=$work/home DEPLOY_PASSWORD=$ORVANE_TEST_PASSWORD sh -c '
        ORVANE_PASSWORD="$DEPLOY_PASSWORD" "$0" deploy \
          --url "$1" --trust-host-key "$2" --update changed --delete-stale "$3"' \
        "$cli" "sftp://$ORVANE_TEST_USER@127.0.0.1:$ORVANE_TEST_SFTP_PORT$ORVANE_TEST_HOME/shop" \
        "$fingerprint" "$work/site" | tee "$work/deploy.txt"
    }
    deploy && grep -q '^Done: 3 files in .*: 3 sent$' "$work/deploy.txt" ||
      { echo "the pipeline's first deploy did not send the 3 files" >&2; exit 1; }
    deploy && grep -q '^Done: 3 files in .*: 3 unchanged$' "$work/deploy.txt" ||
      { echo "the pipeline's update run did not leave the 3 files as they were" >&2; exit 1; }
  ) || status=1
  scripts/test-servers.sh stop "$state" >/dev/null 2>&1 || true
  return $status
}

fuzz_short() {
  FUZZ_SECONDS=${FUZZ_SECONDS:-10} tests/fuzz/run.sh "$work/fuzz"
}

bench_small() {
  ORVANE_BENCH_TREE_FILES=50 ORVANE_BENCH_BIG_MIB=8 ORVANE_BENCH_ROUNDS=1 \
    bench/run.sh | tee "$work/bench.txt"
  # Each part prints a row for Orvane in every case.
  local row missing=0
  for row in 'ftp +tree-50x4K +orvane' 'ftps +tree-50x4K +orvane' 'ftp +file-8M +orvane' \
    'ftps +file-8M +orvane' 'tree-50x4K +orvane' 'file-8M +orvane'; do
    grep -Eq "^$row " "$work/bench.txt" || { echo "bench: no row '$row'" >&2; missing=1; }
  done
  return $missing
}

# The README's Install section: the package the default step's package test
# made, installed with apt as a user would, its programs run from /usr/bin,
# then removed again.
package_install() {
  local deb
  deb=$(ls build/package/orvane_*.deb 2>/dev/null | head -n1)
  [ -n "$deb" ] || { echo "no package in build/package: run scripts/package.sh" >&2; return 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
  local status=0
  /usr/bin/orvane-cli --version | grep -q '^orvane-cli ' || { echo "installed orvane-cli has no --version" >&2; status=1; }
  [ -x /usr/bin/orvane ] || { echo "/usr/bin/orvane missing after install" >&2; status=1; }
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq orvane >/dev/null
  [ ! -e /usr/bin/orvane ] || { echo "/usr/bin/orvane left after removal" >&2; status=1; }
  return $status
}

step "orvane-cli --help" cli_help
step "orvane-cli invoke" cli_invoke
step "orvane-cli deploy (Deploy from a pipeline)" pipeline_deploy
step "tests/fuzz/run.sh" fuzz_short
step "bench/run.sh" bench_small
step "apt install ./build/package/orvane_*.deb" package_install
exit $status
