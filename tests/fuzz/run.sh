#!/usr/bin/env bash
# Builds the profile-store fuzz target with clang + libFuzzer + AddressSanitizer
# and runs it (60 seconds unless FUZZ_SECONDS says otherwise). Not part of CI.
#   tests/fuzz/run.sh [work folder]
# Needs clang 16 (Debian: clang-16 libclang-rt-16-dev): older clang cannot
# compile std::expected from libstdc++ 12.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=${1:-/tmp/orvane-fuzz}
seconds=${FUZZ_SECONDS:-60}
clang=${CLANGXX:-clang++-16}
if ! command -v "$clang" >/dev/null; then
  echo "$clang not found: apt-get install clang-16 libclang-rt-16-dev" >&2
  exit 2
fi
key=$(sed -n 's/^set(ORVANE_PROFILE_FILE_KEY "\([^"]*\)".*/\1/p' "$repo/CMakeLists.txt")
key=${ORVANE_PROFILE_FILE_KEY:-$key}
mkdir -p "$work/corpus" "$work/artifacts"

# libstdc++ 12 offers <expected> only when the compiler announces C++20
# concepts in full; clang 16 implements what <expected> needs but says otherwise.
"$clang" -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined \
  -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$repo" -DORVANE_PROFILE_FILE_KEY="\"$key\"" \
  "$here/profile_store_fuzz.cpp" \
  "$repo"/profiles/base64.cpp "$repo"/profiles/json_reader.cpp "$repo"/profiles/json_text.cpp \
  "$repo"/profiles/profile_crypto.cpp "$repo"/profiles/profile_json.cpp \
  "$repo"/profiles/stored_profiles.cpp "$repo"/profiles/utf8_check.cpp \
  "$repo"/common/json_fields.cpp \
  -lcrypto -lfmt -o "$work/profile_store_fuzz"

# Seeds: a profile list, an envelope shape, and (when orvane-cli is built) a
# real encrypted export, so decryption and the inner list reader are reached.
printf '%s' '[{"id":"1","name":"n \"q\" \\ \u00e8","host":"h","username":"u","password":"p","port":21,"protocol":"ftp","basePath":"/","product":"","customPath":"","x":[1,{"y":null}]}]' >"$work/corpus/list.json"
printf '{\n  "version": 1,\n  "nonce": "AAAAAAAAAAAAAAAA",\n  "profiles": "Zm9vYmFy"\n}' >"$work/corpus/envelope.json"
cli=${ORVANE_CLI:-$repo/build/default/tools/orvane-cli}
if [ -x "$cli" ]; then
  "$cli" invoke export_profiles "{\"profiles\":$(cat "$work/corpus/list.json"),\"filePath\":\"$work/corpus/export.json\"}" >/dev/null || true
fi

cd "$work"
"$work/profile_store_fuzz" -max_total_time="$seconds" -max_len=4096 -dict="$here/json.dict" \
  -artifact_prefix="$work/artifacts/" "$work/corpus"
