#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree:
# every file in place, the desktop entry and the metadata valid, the programs
# runnable from there.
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
grep -qx 'Icon=io.korvath.Korvath' "$prefix/share/applications/io.korvath.Korvath.desktop"
grep -qx 'MimeType=application/x-gba-rom;' "$prefix/share/applications/io.korvath.Korvath.desktop"
file "$prefix/share/icons/hicolor/32x32/apps/io.korvath.Korvath.png" | grep -q '32 x 32'
file "$prefix/share/icons/hicolor/128x128/apps/io.korvath.Korvath.png" | grep -q '128 x 128'
head -n 1 "$prefix/share/man/man1/korvath-cli.1" | grep -q '^\.TH KORVATH-CLI 1 '

version=$("$prefix/bin/korvath-cli" --version)
[[ "$version" == "korvath-cli "* ]] || { echo "unexpected version output: $version"; exit 1; }
echo "installed tree OK ($version)"

# The Debian package, when the tools to make one are here.
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  out=$(mktemp -d)
  trap 'rm -rf "$prefix" "$out"' EXIT
  cpack -G DEB -B "$out" --config "$build_dir/CPackConfig.cmake" >/dev/null
  deb=$(ls "$out"/korvath_*.deb)
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libqt6widgets6 libjpeg62-turbo libc6 qt6-qpa-plugins; do
    [[ "$depends" == *"$lib"* ]] || { echo "package does not depend on $lib: $depends"; exit 1; }
  done
  contents=$(dpkg-deb -c "$deb")
  for f in ./usr/bin/korvath ./usr/bin/korvath-cli ./usr/share/applications/io.korvath.Korvath.desktop; do
    [[ "$contents" == *" $f"* ]] || { echo "package lacks $f"; exit 1; }
  done
  echo "package OK: $(basename "$deb")"
fi
