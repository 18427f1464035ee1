#!/usr/bin/env bash
# Takes data/screenshot-windows.png: korvath.exe from the Windows build under
# Wine, in a private X server with openbox for the window's frame. With a
# screen scale in pixels per inch (144 is 150 %), the screen is set to it and
# the picture is data/screenshot-windows-150.png.
# Usage: tools/screenshot-windows.sh [DPI] (after the Windows build)
set -euo pipefail
cd "$(dirname "$0")/.."
dpi=${1:-96}
out=data/screenshot-windows.png
[[ $dpi == 96 ]] || out=data/screenshot-windows-$((dpi * 100 / 96)).png
build=$PWD/build-windows
[[ -x $build/bin/korvath.exe ]] || { echo "manca $build/bin/korvath.exe: compila prima il preset windows" >&2; exit 1; }
shot=$(mktemp --suffix=.png)
export WINEPREFIX=$build/wine-gui WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=C.UTF-8 KORVATH_SHOT=$shot KORVATH_EXE=$build/bin/korvath.exe
desktop='HKCU\Control Panel\Desktop'
trap 'rm -f "$shot"; /usr/lib/wine/wine64 reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1 || true' EXIT
[[ $dpi == 96 ]] || /usr/lib/wine/wine64 reg add "$desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  openbox >/dev/null 2>&1 &
  sleep 1
  /usr/lib/wine/wine64 "$KORVATH_EXE" &
  pid=$!
  sleep 8
  import -window root "$KORVATH_SHOT"
  kill $pid'
# The desktop is black: what is left after trimming it is the window.
convert "$shot" -trim +repage "$out"
echo "$out"
