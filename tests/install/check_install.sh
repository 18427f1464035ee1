#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree:
# every file in place, the desktop entry and the metadata valid, the programs
# runnable from there, the guide the Linux one. (The Debian package is checked by
# tests/release/check_deb.sh.)
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

expected=(
  bin/korvath
  bin/korvath-cli
  share/applications/io.korvath.Korvath.desktop
  share/metainfo/io.korvath.Korvath.metainfo.xml
  share/icons/hicolor/32x32/apps/io.korvath.Korvath.png
  share/icons/hicolor/128x128/apps/io.korvath.Korvath.png
  share/man/man1/korvath-cli.1
  share/man/man1/korvath.1
  share/doc/korvath/LEGGIMI
)
status=0
for f in "${expected[@]}"; do
  if [[ ! -f "$prefix/$f" ]]; then
    echo "missing: $f"
    status=1
  fi
done
for f in bin/korvath bin/korvath-cli; do
  [[ -x "$prefix/$f" ]] || { echo "not executable: $f"; status=1; }
done
[[ $status -eq 0 ]] || exit 1

desktop-file-validate "$prefix/share/applications/io.korvath.Korvath.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/io.korvath.Korvath.metainfo.xml"
desktop="$prefix/share/applications/io.korvath.Korvath.desktop"
metainfo="$prefix/share/metainfo/io.korvath.Korvath.metainfo.xml"
grep -qx 'Icon=io.korvath.Korvath' "$desktop"
# The launcher owns the window by its class; the program opens no file given
# to it, so it claims no file type.
grep -qx 'StartupWMClass=Korvath' "$desktop" || { echo "desktop entry: no StartupWMClass=Korvath"; exit 1; }
if grep -q '^MimeType=' "$desktop" || grep -q '<mediatype>' "$metainfo"; then
  echo "a file type is claimed"; exit 1
fi
grep -q '<project_license>MIT</project_license>' "$metainfo" || { echo "metainfo: no MIT licence"; exit 1; }
grep -q '<metadata_license>CC0-1.0</metadata_license>' "$metainfo" || { echo "metainfo: metadata licence"; exit 1; }
if grep -rIl 'example\.\(org\|com\|net\)' "$prefix"; then
  echo "placeholder addresses in the installed files"; exit 1
fi
file "$prefix/share/icons/hicolor/32x32/apps/io.korvath.Korvath.png" | grep -q '32 x 32'
file "$prefix/share/icons/hicolor/128x128/apps/io.korvath.Korvath.png" | grep -q '128 x 128'
sed -n 1p "$prefix/share/man/man1/korvath-cli.1" | grep -q '^\.TH KORVATH-CLI 1 '
sed -n 1p "$prefix/share/man/man1/korvath.1" | grep -q '^\.TH KORVATH 1 '
# The guide is the Linux one: UTF-8 with Unix line ends and no byte-order
# mark, the programs and the state folder by their Linux names, no line of the
# Windows guide and no mark of the template left.
guide="$prefix/share/doc/korvath/LEGGIMI"
iconv -f UTF-8 -t UTF-8 "$guide" >/dev/null || { echo "LEGGIMI: not UTF-8"; exit 1; }
[[ "$(head -c 3 "$guide" | od -An -tx1 | tr -d ' ')" != efbbbf ]] || { echo "LEGGIMI: byte-order mark"; exit 1; }
if grep -q $'\r' "$guide"; then echo "LEGGIMI: CRLF line ends"; exit 1; fi
version=$("$prefix/bin/korvath-cli" --version)
for text in "Korvath ${version#korvath-cli } per Linux" '~/.local/state/korvath' 'sudo apt-get install' 'man korvath-cli'; do
  grep -qF -- "$text" "$guide" || { echo "LEGGIMI: no \"$text\""; exit 1; }
done
if grep -nE '\.exe|LOCALAPPDATA|Prompt dei comandi|PowerShell|SmartScreen|@[A-Z_]+@|^\{[WL]\}' "$guide"; then
  echo "LEGGIMI: Windows words or marks in the Linux guide"; exit 1
fi
# Nothing else: the copyright file and the changelog are the Debian package's.
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[[ -z "$extra" ]] || { echo "installed but not expected: $extra"; exit 1; }

[[ "$version" == "korvath-cli "* ]] || { echo "unexpected version output: $version"; exit 1; }
echo "installed tree OK ($version)"
