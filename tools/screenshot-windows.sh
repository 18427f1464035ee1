#!/usr/bin/env bash
# Takes data/screenshot-windows.png: korvath.exe from the Windows build under
# Wine, in a private X server with openbox for the window's frame.
# Usage: tools/screenshot-windows.sh (after the Windows build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build-windows
[[ -x $build/bin/korvath.exe ]] || { echo "manca $build/bin/korvath.exe: compila prima il preset windows" >&2; exit 1; }
shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot"' EXIT
export WINEPREFIX=$build/wine-gui WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=C.UTF-8 KORVATH_SHOT=$shot KORVATH_EXE=$build/bin/korvath.exe
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  openbox >/dev/null 2>&1 &
  sleep 1
  /usr/lib/wine/wine64 "$KORVATH_EXE" &
  pid=$!
  sleep 8
  import -window root "$KORVATH_SHOT"
  kill $pid'
# The desktop is black: what is left after trimming it is the window.
convert "$shot" -trim +repage data/screenshot-windows.png
echo data/screenshot-windows.png
