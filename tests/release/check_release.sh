#!/usr/bin/env bash
# Checks what tools/release.sh made, as the people who download it will use
# it: dist/ holds the five files and SHA256SUMS verifies the other four; every
# name and version says the project's version; the source archive is the
# commit it names; the Debian package passes lintian and works
# (check_deb.sh); the zip, unpacked, runs both programs under Wine
# (check_zip.sh, run_window.sh); the installer installs and uninstalls
# silently under Wine (check_installer.sh). Each Wine prefix is new.
# Usage: check_release.sh DIST BUILD_DIR WINDOWS_BUILD_DIR WORK_DIR [DBGSYM_DEB]
# (the build folders: where the Linux and Windows korvath_make_images are.)
set -euo pipefail
dist=$(realpath "$1") build=$(realpath "$2") windows_build=$(realpath "$3") work=$4 dbgsym=${5:-}
tests=$(cd "$(dirname "$0")/.." && pwd)
wine=/usr/lib/wine/wine64

fail() {
  echo "$*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_build/CMakeCache.txt")
[[ -n "$version" ]] || fail "versione del progetto non trovata in $windows_build"
arch=$(dpkg --print-architecture)
deb=korvath_${version}_$arch.deb zip=korvath-$version-windows-x64.zip
installer=korvath-$version-windows-x64.exe source=korvath-$version.tar.gz
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")

echo "== dist/ e SHA256SUMS"
listing=$(cd "$dist" && ls -A)
[[ "$listing" == "$(printf '%s\n' SHA256SUMS "$deb" "$zip" "$installer" "$source" | sort)" ]] ||
  fail "dist/ contiene: $listing"
[[ "$(awk '{ print $2 }' "$dist/SHA256SUMS" | sort)" == "$(printf '%s\n' "$deb" "$zip" "$installer" "$source" | sort)" ]] ||
  fail "SHA256SUMS non elenca i quattro file: $(cat "$dist/SHA256SUMS")"
(cd "$dist" && sha256sum --check --strict SHA256SUMS)
"$tests/versions.sh" "$version" "$dist/$deb" "$dist/$zip" "$dist/$installer" "$dist/$source"

echo "== $source"
commit=$(git get-tar-commit-id < <(zcat "$dist/$source" 2>/dev/null) || true)
[[ -n "$commit" ]] || fail "l'archivio non dice da che commit viene"
(cd "$tests/.." && git archive --prefix="korvath-$version/" "$commit" | tar -t | sort) >"$work/expected-sources"
tar -tzf "$dist/$source" | sort >"$work/sources"
cmp -s "$work/expected-sources" "$work/sources" ||
  fail "l'archivio non è il commit $commit: $(diff "$work/expected-sources" "$work/sources" | head)"
grep -qx "korvath-$version/debian/control" "$work/sources" || fail "l'archivio non ha debian/control"
echo "L'archivio dei sorgenti è il commit $commit."

echo "== $deb"
"$tests/release/check_deb.sh" "$dist/$deb" "$version" "$tests/../LICENSE" "$build/bin/korvath_make_images" \
  "$work/deb" ${dbgsym:+"$(realpath "$dbgsym")"}

echo "== $zip"
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=,winemenubuilder.exe=d' DISPLAY=
"$wine" wineboot --init 2>/dev/null
"$tests/windows/check_zip.sh" "$dist/$zip" "$version" "$windows_build/bin/korvath_make_images.exe" "$work/zip" \
  env LC_ALL=C.UTF-8 "$wine"
# The window's prefix, made without a display: its Wine ends before the
# window starts on the X server.
WINEPREFIX=$work/wine-gui "$wine" wineboot --init 2>/dev/null
WINEPREFIX=$work/wine-gui "$(dirname "$wine")/wineserver" -w
xvfb-run -a -s "-screen 0 1024x768x24" "$tests/windows/run_window.sh" \
  "$work/zip/unpacked/korvath-$version-windows-x64/korvath.exe" "$work/wine-gui" "$wine"
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true

echo "== $installer"
"$tests/windows/check_installer.sh" "$dist/$installer" "$version" "$work/installer" "$work/wine-installer" "$wine"

echo "I file della release vanno bene."
