#!/usr/bin/env bash
# Runs a Windows program under Wine with the screen at DPI pixels per inch
# (96 is 100 %, 144 is 150 %, 192 is 200 %), told to it in KORVATH_DPI, and
# puts the prefix back to the default scale afterwards.
# Usage (inside xvfb-run, with WINEPREFIX set): at_dpi.sh DPI WINE PROGRAM [ARGS...]
set -euo pipefail
dpi=$1 wine=$2
shift 2
desktop='HKCU\Control Panel\Desktop'
trap '"$wine" reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1 || true' EXIT
"$wine" reg add "$desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
KORVATH_DPI=$dpi "$wine" "$@"
