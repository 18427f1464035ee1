#!/usr/bin/env bash
#!/usr/bin/env bash
# Installs the Debian packages Korvath needs that are not installed yet.
# Usage: tools/ensure-packages.sh build|test|windows|release...
set -euo pipefail
control=$(dirname "$0")/../debian/control
[[ -f "$control" ]] || { echo "manca $control" >&2; exit 1; }

# What builds Korvath is the Debian package's Build-Depends (debian/control):
# those marked <!nocheck> are what its tests need besides. Prints one group's
# names: "build", "test", or "debhelper" (what dpkg-buildpackage needs).
build_depends() {
  awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
       on && /^[ \t]/ { print; next }
       { on = 0 }' "$control" | tr ',' '\n' | while read -r entry; do
    [[ -n "$entry" ]] || continue
    name=${entry%% *}
    name=${name%%:*}
    case "$1:$name:$entry" in
    debhelper:debhelper-compat:*) echo debhelper ;;
    *:debhelper-compat:*) ;;
    test:*'<!nocheck>'*) echo "$name" ;;
    build:*'<!nocheck>'*) ;;
    build:*) echo "$name" ;;
    esac
  done
}

# Besides the Build-Depends: the compiler (Debian counts it as build-essential),
# and what the window needs to open from the build tree.
mapfile -t build_packages < <(build_depends build)
build_packages+=(g++ qt6-qpa-plugins qt6-translations-l10n fonts-liberation2 fonts-dejavu-core)
mapfile -t test_packages < <(build_depends test)
test_packages+=(
  libbenchmark-dev libx11-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-utils
  shared-mime-info
)
# The Windows build: the MinGW-w64 cross compiler, Wine for its tests, GoogleTest's
# sources, what fetches Debian source packages and makes the zip, an X server
# for the window's tests under Wine and NSIS for the installer.
windows_packages=(
  g++-mingw-w64-x86-64-posix wine wine64 googletest dpkg-dev
  xvfb xauth nsis imagemagick
)
# A release (tools/release.sh): the Debian package's build tools, git for
# the source archive, lintian for the checks of what it made.
mapfile -t release_packages < <(build_depends debhelper)
release_packages+=(build-essential dpkg-dev git lintian)

packages=("${build_packages[@]}")
for part in "${@:-build}"; do
  case "$part" in
  build) ;;
  test) packages+=("${test_packages[@]}") ;;
  windows) packages+=("${windows_packages[@]}") ;;
  release) packages+=("${release_packages[@]}") ;;
  *)
    echo "uso: $0 build|test|windows|release..." >&2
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
