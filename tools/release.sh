#!/usr/bin/env bash
# Makes the files of a Korvath release in dist/: the Debian package, the
# Windows zip and installer, the source archive of the commit (git archive)
# and SHA256SUMS over them, and prints what it made. Installs what is
# missing, like ./test.sh.
#
# The Debian package is built by dpkg-buildpackage from the source archive
# itself, unpacked in a fresh folder (build-release/deb/, where its -dbgsym
# package stays); the Windows files come from build-windows/, made if missing
# and brought up to date otherwise. The tests are ./test.sh's: the package's
# own build skips them (DEB_BUILD_OPTIONS=nocheck).
#
# Refuses a tree with uncommitted changes; with --allow-dirty it goes on, and
# the source archive and the Debian package then hold the working tree's
# changes to tracked files too.
# Usage: tools/release.sh [--allow-dirty]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "uso: $0 [--allow-dirty]"; }
allow_dirty=0
for argument in "$@"; do
  case "$argument" in
  --allow-dirty) allow_dirty=1 ;;
  -h | --help) usage && exit 0 ;;
  *) usage >&2 && exit 2 ;;
  esac
done

SECONDS=0
commit=HEAD
if [[ -n "$(git status --porcelain)" ]]; then
  if ((!allow_dirty)); then
    echo "Ci sono modifiche non salvate in un commit:" >&2
    git status --short >&2
    echo "Fate prima un commit (o usate --allow-dirty)." >&2
    exit 1
  fi
  echo "Attenzione: la release comprende modifiche non salvate in un commit."
  # A commit of the working tree that touches neither the tree nor the stash.
  commit=$(git stash create)
  commit=${commit:-HEAD}
fi
commit=$(git rev-parse --verify "$commit^{commit}")

tools/ensure-packages.sh build windows release

work=build-release
rm -rf "$work" dist
mkdir -p "$work/deb" dist

# The Windows programs, zip and installer. A new build-windows/ gets no tests
# (./test.sh turns them on); the version is the project's, from CMake.
echo "== Windows"
windows=(-DKORVATH_GUI=ON)
[[ -f build-windows/CMakeCache.txt ]] || windows+=(-DKORVATH_TESTS=OFF)
cmake --preset windows "${windows[@]}" >"$work/windows-configure.log" ||
  { cat "$work/windows-configure.log" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
[[ -n "$version" ]] || { echo "versione del progetto non trovata" >&2; exit 1; }
cmake --build --preset windows
cpack --config build-windows/CPackConfig.cmake -B "$work/windows" >"$work/windows-cpack.log" ||
  { cat "$work/windows-cpack.log" >&2; exit 1; }
cp "$work/windows/korvath-$version-windows-x64.zip" "$work/windows/korvath-$version-windows-x64.exe" dist/

echo "== Sorgenti e pacchetto Debian"
source=korvath-$version
git archive --format=tar.gz --prefix="$source/" -o "dist/$source.tar.gz" "$commit"
tar -C "$work/deb" -xzf "dist/$source.tar.gz"
changelog=$(dpkg-parsechangelog -l "$work/deb/$source/debian/changelog" -S Version)
if [[ "$changelog" != "$version" ]]; then
  echo "debian/changelog dice $changelog, il progetto $version: aggiungete una voce al changelog" >&2
  exit 1
fi
if ! (cd "$work/deb/$source" &&
  DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -b -us -uc -Pnocheck) >"$work/deb/build.log" 2>&1; then
  tail -n 60 "$work/deb/build.log" >&2
  echo "dpkg-buildpackage non è riuscito: $work/deb/build.log" >&2
  exit 1
fi
cp "$work/deb/korvath_${version}_$(dpkg --print-architecture).deb" dist/

(cd dist && sha256sum -- korvath* >SHA256SUMS)

echo "== Fatto in $SECONDS s, dal commit $commit, in dist/:"
(cd dist && for file in *; do printf '%10s  %s\n' "$(stat -c %s "$file")" "$file"; done)
echo "(i simboli di debug: $(ls "$work"/deb/korvath-dbgsym_*.deb))"
