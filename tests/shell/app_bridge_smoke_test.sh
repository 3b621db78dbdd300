#!/usr/bin/env bash
# The shipped application's bridge, end to end: the real `orvane` binary on a
# virtual X screen runs its test-only self-check (ORVANE_SELF_CHECK, see
# shell/app/self_check.hpp): the page calls load_profiles on a profiles.dat
# seeded by orvane-cli, list_folder_contents on a small folder and
# upload_folder to the test vsftpd while listening to its events, and exports
# what it saw; orvane-cli decodes the export and this script checks every step.
# Fails when the app's script messages, script evaluation, command handler,
# answers or event delivery break.
# With `keyring`, both find a system keyring of the test's own on a private
# session bus (scripts/servers/secret-service.sh), as on a desktop: the seed
# keeps the passwords there and none in profiles.dat, the page loads the
# profiles without them, and the upload names its profile instead of carrying
# the password, which the app then reads from the keyring.
# Usage: app_bridge_smoke_test.sh <orvane binary> <orvane-cli binary> [keyring]
# (ORVANE_TEST_SERVERS: the servers.env of the ctest fixture `servers`)
set -euo pipefail
app=$1
cli=$2
mode=${3:-file}
secret_service=$(dirname "$0")/../../scripts/servers/secret-service.sh
servers_env=${ORVANE_TEST_SERVERS:?run through ctest: ORVANE_TEST_SERVERS is not set}
work=$(mktemp -d)
chmod 755 "$work"
xvfb_pid=""
app_pid=""
remote=""
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  [ "$mode" = keyring ] && "$secret_service" stop "$work/keyring" >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$remote" ] && rm -rf "$remote"
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "FAIL: $*" >&2; exit 1; }
env_value() { sed -n "s/^$1=//p" "$servers_env" | tail -n1; }

# wait_for_file FILE SECONDS PID WHAT LOG: waits until FILE has content while
# process PID runs; fails naming WHAT and showing LOG otherwise.
wait_for_file() {
  local deadline=$((SECONDS + $2))
  while [ ! -s "$1" ]; do
    kill -0 "$3" 2>/dev/null || die "$4: the process ended first: $(cat "$5")"
    [ "$SECONDS" -lt "$deadline" ] || die "$4: nothing within $2 s: $(cat "$5")"
    sleep 0.1
  done
}

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for_file "$work/display" 10 "$xvfb_pid" "Xvfb's display number" "$work/xvfb.log"
export DISPLAY=":$(cat "$work/display")"

home=$work/home
folder=$work/site
mkdir -p "$home" "$folder/css"
printf '<p>smoke</p>\n' >"$folder/index.html"
printf 'body{}\n' >"$folder/css/site.css"

if [ "$mode" = keyring ]; then
  mkdir -p "$work/keyring"
  "$secret_service" start "$work/keyring" >/dev/null
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 's/^ORVANE_TEST_SECRET_BUS=//p' "$work/keyring/secret-service.env")
  export DBUS_SESSION_BUS_ADDRESS
else
  unset DBUS_SESSION_BUS_ADDRESS
fi
unset XDG_RUNTIME_DIR

# Three profiles in profiles.dat, written by the same dispatcher the app uses;
# the third is the test server's.
profiles=$(jq -c --arg user "$(env_value ORVANE_TEST_USER)" --arg password "$(env_value ORVANE_TEST_PASSWORD)" \
  --argjson port "$(env_value ORVANE_TEST_FTP_PORT)" \
  '. + [{id: "3", name: "Server", host: "127.0.0.1", username: $user, password: $password, port: $port,
         protocol: "ftp", basePath: "/", product: "", customPath: ""}]' <<<'[{"id":"1","name":"Cliente è \"quoted\"","host":"ftp.example.it","username":"mario","password":"p\\\\w\"d","port":21,"protocol":"ftps","basePath":"/www","product":"tallix","customPath":""},{"id":"2","name":"SFTP","host":"10.0.0.2","username":"u","password":"x","port":65535,"protocol":"sftp","basePath":"","product":"","customPath":""}]')
HOME=$home "$cli" invoke save_profiles - <<<"{\"profiles\":$profiles}" >"$work/seed.out" ||
  die "orvane-cli could not seed profiles.dat: $(cat "$work/seed.out")"
# What the page is to load: with a keyring, every password is there, none in the page.
loaded=$profiles
if [ "$mode" = keyring ]; then
  loaded=$(jq -c 'map(.password = "" | .passwordKept = "store")' <<<"$profiles")
  file=$(DBUS_SESSION_BUS_ADDRESS= HOME=$home "$cli" invoke load_profiles | jq -c '.ok')
  [ "$file" = "$loaded" ] || die "profiles.dat still holds passwords: $file"
fi

name=smoke-$$-$RANDOM
remote=$(env_value ORVANE_TEST_HOME)/$name
report=$home/self-check.json
jq -n --arg folder "$folder" --arg report "$report" --arg user "$(env_value ORVANE_TEST_USER)" \
  --arg password "$(env_value ORVANE_TEST_PASSWORD)" --argjson port "$(env_value ORVANE_TEST_FTP_PORT)" \
  --arg remote_path "/$name/www" \
  --arg mode "$mode" \
  '{folder: $folder, report: $report,
    upload: ({host: "127.0.0.1", username: $user, password: $password, port: $port,
              protocol: "ftp", remote_path: $remote_path, local_path: $folder}
             + if $mode == "keyring" then {password: "", password_from_profile: "3"} else {} end)}' \
  >"$work/request.json"

HOME=$home ORVANE_SELF_CHECK=$work/request.json NO_AT_BRIDGE=1 "$app" >"$work/app.out" 2>&1 &
app_pid=$!
wait_for_file "$report" 60 "$app_pid" "the self-check report" "$work/app.out"

HOME=$home "$cli" invoke import_profiles "$(jq -n --arg p "$report" '{filePath: $p}')" >"$work/report.out" ||
  die "the report does not load: $(cat "$work/report.out")"
imported=$(jq -c '.ok' "$work/report.out")
outcome=$(jq -r '.[-1].host' <<<"$imported")
echo "self-check outcome: $outcome"

check() {  # check DESCRIPTION JQ_FILTER(outcome) EXPECTED_JSON
  local got
  got=$(jq -c "$2" <<<"$outcome")
  [ "$got" = "$(jq -c . <<<"$3")" ] || die "$1: got $got, expected $3"
}
check "errors of the steps" '.errors' '[]'
check "load_profiles answer" '.profiles' "$loaded"
# The self-check's export asks for no stored password: with a keyring, the file holds none.
exported=$profiles
[ "$mode" = keyring ] && exported=$(jq -c 'map(.password = "")' <<<"$profiles")
[ "$(jq -c '.[:-1]' <<<"$imported")" = "$(jq -c . <<<"$exported")" ] ||
  die "export_profiles did not write the loaded profiles back: $imported"
check "list_folder_contents answer" '.folder | sort' '["css/site.css","index.html"]'
check "upload_folder answer" '.upload' 'null'
check "events" '[.events[] | [.[0], .[1].current, .[1].total, .[1].status, .[1].total_files, .[1].remote_path]]' \
  "[[\"upload-progress\",1,2,\"success\",null,null],[\"upload-progress\",2,2,\"success\",null,null],[\"upload-complete\",null,null,null,2,\"/$name/www\"]]"
cmp -s "$folder/index.html" "$remote/www/index.html" || die "index.html did not arrive on the server"
cmp -s "$folder/css/site.css" "$remote/www/css/site.css" || die "css/site.css did not arrive on the server"

kill -TERM "$app_pid"
status=0
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && die "the app did not quit within 10 s of SIGTERM"
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || die "exit status $status after SIGTERM"
echo "PASS ($mode): the app's bridge answered every call and delivered the upload's events"
