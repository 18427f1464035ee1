#!/usr/bin/env bash
# The windows' start, until shown, against a minimal window of the same
# toolkit: the Qt window on Linux and, when built, the Win32 window under
# Wine. Runs inside an X server (bench/compare.sh starts a private one);
# prints one line per window as compare.sh does.
# Usage: window-start.sh ROUNDS
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=$1
root=$PWD
caption="KORVATH PER ROM BOF GBA USA"
# Qt's runtime folder, private to these runs (Qt warns at every start
# without one).
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

source bench/interleave.sh

# The time from a program's start until its window is shown, in ms.
shown() {
  "$root/build/bin/korvath_shown" "$caption" "$@"
}

if [[ -x $root/build/bin/korvath && -x $root/build/bin/korvath_minimal_window ]]; then
  interleave shown "$rounds" "Linux, finestra Qt fino a quando si vede" env QT_QPA_PLATFORM=xcb "$root/build/bin/korvath" -- \
    env QT_QPA_PLATFORM=xcb "$root/build/bin/korvath_minimal_window"
fi

windows=$root/build-windows/bin
if [[ ${KORVATH_WINDOWS:-0} == 1 && -x $windows/korvath.exe && -x $windows/korvath_minimal_window.exe ]]; then
  export WINEPREFIX=$root/build-windows/wine-gui WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=C.UTF-8
  wine=/usr/lib/wine/wine64
  [[ -d $WINEPREFIX ]] || "$wine" wineboot --init
  "$(dirname "$wine")/wineserver" -p 60 2>/dev/null || true
  interleave shown "$rounds" "Windows sotto Wine, finestra Win32 fino a quando si vede" "$wine" "$windows/korvath.exe" -- \
    "$wine" "$windows/korvath_minimal_window.exe"
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
fi
