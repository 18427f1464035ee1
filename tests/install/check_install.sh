#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree:
# every file in place, the desktop entry and the metadata valid, the programs
# runnable from there; then the Debian package, through lintian.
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
  share/man/man1/korvath-cli.1.gz
  share/man/man1/korvath.1.gz
  share/doc/korvath/copyright
  share/doc/korvath/changelog.gz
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
grep -qx 'License: Expat' "$prefix/share/doc/korvath/copyright"
grep -q 'Permission is hereby granted' "$prefix/share/doc/korvath/copyright"
file "$prefix/share/icons/hicolor/32x32/apps/io.korvath.Korvath.png" | grep -q '32 x 32'
file "$prefix/share/icons/hicolor/128x128/apps/io.korvath.Korvath.png" | grep -q '128 x 128'
zcat "$prefix/share/man/man1/korvath-cli.1.gz" | sed -n 1p | grep -q '^\.TH KORVATH-CLI 1 '
zcat "$prefix/share/man/man1/korvath.1.gz" | sed -n 1p | grep -q '^\.TH KORVATH 1 '
zcat "$prefix/share/doc/korvath/changelog.gz" | sed -n 1p | grep -q '^korvath ('"$("$prefix/bin/korvath-cli" --version | cut -d' ' -f2)"') '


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
  for lib in libqt6widgets6 libjpeg62-turbo libc6 qt6-qpa-plugins qt6-translations-l10n; do
    [[ "$depends" == *"$lib"* ]] || { echo "package does not depend on $lib: $depends"; exit 1; }
  done
  contents=$(dpkg-deb -c "$deb")
  for f in ./usr/bin/korvath ./usr/bin/korvath-cli ./usr/share/applications/io.korvath.Korvath.desktop \
           ./usr/share/doc/korvath/copyright ./usr/share/doc/korvath/changelog.gz; do
    [[ "$contents" == *" $f"* ]] || { echo "package lacks $f"; exit 1; }
  done
  # No errors and no warnings; what lintian says below that is shown.
  lintian --fail-on error,warning "$deb" 2>&1 \
    || { echo "lintian finds errors or warnings in the package"; exit 1; }
  echo "package OK: $(basename "$deb")"
fi
