#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh (lintian must report no
# errors), unpacks it into a temporary root and checks what a user's system
# gets: both programs, the desktop entry and the icon it names, the AppStream
# metadata, manual pages, copyright and changelog, and Depends as
# dpkg-shlibdeps computes it. Then starts the unpacked usr/bin/orvane on a
# virtual X screen until its window shows the page.
# Usage: package_test.sh <source folder> <version>
set -euo pipefail
source_dir=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$source_dir/scripts/package.sh" || { echo "FAIL: scripts/package.sh failed" >&2; exit 1; }
deb=$source_dir/build/package/orvane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $deb" >&2; exit 1; }
root=$work/root
dpkg-deb -x "$deb" "$root"
app_id=com.dravik.orvane

# The programs.
for program in orvane orvane-cli; do
  [ -x "$root/usr/bin/$program" ] || fail "no executable usr/bin/$program"
  page=$root/usr/share/man/man1/$program.1.gz
  if [ -s "$page" ]; then
    grep -q "\"orvane $version\"" <<<"$(zcat "$page")" || fail "$program.1 is not for version $version"
  else
    fail "no manual page for $program"
  fi
done
grep -q "Usage: orvane-cli invoke" <<<"$("$root/usr/bin/orvane-cli" --help)" || fail "orvane-cli --help"
[ "$("$root/usr/bin/orvane-cli" --version)" = "orvane-cli $version" ] || fail "orvane-cli --version"

# Desktop entry: valid, starts a program of the package, names an icon that
# the hicolor theme of the package holds at every size.
desktop=$root/usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not a program of the package"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 32 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
  if [ -f "$png" ]; then
    [ "$(identify -format %wx%h "$png")" = "${size}x${size}" ] || fail "$png is not ${size}x${size}"
  else
    fail "icon $icon missing at ${size}x${size}"
  fi
done
svg=$root/usr/share/icons/hicolor/scalable/apps/$icon.svg
[ -f "$svg" ] && grep -q "<svg" "$svg" || fail "no scalable icon $icon.svg"

# AppStream metadata: valid, with a screenshot and notes for this release.
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate: $metainfo"
grep -q "<screenshot" "$metainfo" || fail "no screenshot in $metainfo"
newest_release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1)
[ "$newest_release" = "<release version=\"$version\"" ] || fail "newest release is $newest_release, not $version"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not name the desktop entry"

# Copyright (machine-readable) and changelog for this version.
doc=$root/usr/share/doc/orvane
head -1 "$doc/copyright" | grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "copyright is not in the machine-readable format"
[ "$(zcat "$doc/changelog.gz" | head -1 | sed -n 's/^orvane (\([^)]*\)).*/\1/p')" = "$version" ] ||
  fail "the changelog's newest entry is not $version"

# Depends: what dpkg-shlibdeps finds for the two programs, not a hand-written list.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "Depends is empty"
mkdir -p "$work/shlibs/debian"
: >"$work/shlibs/debian/control"
expected=$(cd "$work/shlibs" &&
  dpkg-shlibdeps -O "$root/usr/bin/orvane" "$root/usr/bin/orvane-cli" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ "$depends" = "$expected" ] || fail "Depends '$depends' is not dpkg-shlibdeps' '$expected'"
grep -q "libwxgtk-webview3.2" <<<"$depends" || fail "Depends lacks the web view library: $depends"

# The installed application starts and shows the page, in a window whose
# class is the entry's StartupWMClass (so the desktop matches the two).
if "$source_dir/tests/shell/app_shows_page.sh" "$root/usr/bin/orvane" >"$work/run.out" 2>&1; then
  class=$(sed -n 's/^window class: //p' "$work/run.out")
  [ "$class" = "$(sed -n 's/^StartupWMClass=//p' "$desktop")" ] ||
    fail "window class '$class' is not the desktop entry's StartupWMClass"
else
  cat "$work/run.out" >&2
  fail "the packaged orvane did not show its page"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "package $deb: ok"
