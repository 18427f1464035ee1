#!/usr/bin/env bash
# Starts the unpacked korvath.exe under Wine on the private X server this
# script runs in, waits for its main window to appear with its caption, then
# ends it. Usage (inside xvfb-run): run_window.sh EXE WINEPREFIX WINE
set -euo pipefail
exe=$1 prefix=$2 wine=$3
caption="KORVATH PER ROM BOF GBA USA"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=C.UTF-8

cd "$(dirname "$exe")"
"$wine" "./$(basename "$exe")" &
program=$!
shown=0
for _ in $(seq 1 120); do
  if xwininfo -root -tree 2>/dev/null | grep -qF "\"$caption\""; then
    shown=1
    break
  fi
  if ! kill -0 "$program" 2>/dev/null; then
    break
  fi
  sleep 0.5
done
kill "$program" 2>/dev/null || true
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
wait "$program" 2>/dev/null || true
if [[ $shown != 1 ]]; then
  echo "korvath.exe non ha aperto la finestra \"$caption\"" >&2
  exit 1
fi
echo "La finestra di korvath.exe si apre."
