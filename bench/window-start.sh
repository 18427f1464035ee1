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
shown=$root/build/bin/korvath_shown
caption="KORVATH PER ROM BOF GBA USA"
# Qt's runtime folder, private to these runs (Qt warns at every start
# without one).
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

median() {
  sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# start NAME KORVATH... -- MINIMAL...: alternating rounds of both starts.
start() {
  local name=$1
  shift
  local korvath=() minimal=()
  while [[ $1 != -- ]]; do
    korvath+=("$1")
    shift
  done
  shift
  minimal=("$@")
  local k=() m=()
  "$shown" "$caption" "${korvath[@]}" >/dev/null
  "$shown" "$caption" "${minimal[@]}" >/dev/null
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2)); then
      m+=("$("$shown" "$caption" "${minimal[@]}")")
      k+=("$("$shown" "$caption" "${korvath[@]}")")
    else
      k+=("$("$shown" "$caption" "${korvath[@]}")")
      m+=("$("$shown" "$caption" "${minimal[@]}")")
    fi
  done
  local km mm
  km=$(printf '%s\n' "${k[@]}" | median)
  mm=$(printf '%s\n' "${m[@]}" | median)
  awk -v n="$name" -v k="$km" -v f="$mm" 'BEGIN { printf "%-52s %9.2f %9.2f %6.2fx\n", n, k, f, k / f }'
}

if [[ -x $root/build/bin/korvath && -x $root/build/bin/korvath_minimal_window ]]; then
  start "Linux, finestra Qt fino a quando si vede" env QT_QPA_PLATFORM=xcb "$root/build/bin/korvath" -- \
    env QT_QPA_PLATFORM=xcb "$root/build/bin/korvath_minimal_window"
fi

windows=$root/build-windows/bin
if [[ ${KORVATH_WINDOWS:-0} == 1 && -x $windows/korvath.exe && -x $windows/korvath_minimal_window.exe ]]; then
  export WINEPREFIX=$root/build-windows/wine-gui WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=C.UTF-8
  wine=/usr/lib/wine/wine64
  [[ -d $WINEPREFIX ]] || "$wine" wineboot --init
  "$(dirname "$wine")/wineserver" -p 60 2>/dev/null || true
  start "Windows sotto Wine, finestra Win32 fino a quando si vede" "$wine" "$windows/korvath.exe" -- \
    "$wine" "$windows/korvath_minimal_window.exe"
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
fi
