#!/usr/bin/env bash
# A throwaway CA and a server certificate for localhost / 127.0.0.1 / ::1, made at
# test time. Tests trust the CA through SSL_CERT_FILE with SSL_CERT_DIR pointed
# at an empty folder. A second, self-signed certificate is kept for the
# "untrusted certificate" cases.
set -euo pipefail
action=$1
state=$2
dir=$state/tls

# shellcheck source=scripts/servers/lib.sh
source "$(dirname "$0")/lib.sh"

case "$action" in
  start)
    rm -rf "$dir"
    mkdir -p "$dir/empty-cert-dir"
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvane Test CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
    printf '%s\n' "subjectAltName=$(localhost_names)" \
      "extendedKeyUsage=serverAuth" "basicConstraints=CA:FALSE" >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.pem 2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
      -keyout selfsigned.key -out selfsigned.pem 2>/dev/null
    chmod 600 ./*.key
    {
      echo "ORVANE_TEST_CA_FILE=$dir/ca.pem"
      echo "ORVANE_TEST_EMPTY_CERT_DIR=$dir/empty-cert-dir"
      echo "ORVANE_TEST_SERVER_CERT=$dir/server.pem"
      echo "ORVANE_TEST_SERVER_KEY=$dir/server.key"
      echo "ORVANE_TEST_SELFSIGNED_CERT=$dir/selfsigned.pem"
      echo "ORVANE_TEST_SELFSIGNED_KEY=$dir/selfsigned.key"
    } >>"$state/servers.env"
    ;;
  stop)
    rm -rf "$dir"
    ;;
esac
