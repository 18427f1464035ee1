#!/usr/bin/env bash
# Installs the Debian packages Korvath needs that are not installed yet.
# Usage: tools/ensure-packages.sh build|test|windows...
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libjpeg62-turbo-dev fonts-liberation2 fonts-dejavu-core
  libcli11-dev nlohmann-json3-dev libxxhash-dev
)
test_packages=(
  libgtest-dev libbenchmark-dev libx11-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-utils
  desktop-file-utils appstream shared-mime-info dpkg-dev file lintian
)
# The Windows build: the MinGW-w64 cross compiler, Wine for its tests, GoogleTest's
# sources, what fetches Debian source packages and makes the zip, an X server
# for the window's tests under Wine and NSIS for the installer.
windows_packages=(
  g++-mingw-w64-x86-64-posix wine wine64 googletest dpkg-dev
  xvfb xauth nsis imagemagick
)

packages=("${build_packages[@]}")
for part in "${@:-build}"; do
  case "$part" in
  build) ;;
  test) packages+=("${test_packages[@]}") ;;
  windows) packages+=("${windows_packages[@]}") ;;
  *)
    echo "uso: $0 build|test|windows..." >&2
    exit 2
    ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "Installo i pacchetti mancanti: ${missing[*]}"
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
