#!/usr/bin/env bash
# Installs what is missing, builds Korvath (the window and korvath-cli, so that
# "cmake --install build" works right after) and opens its window.
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure-packages.sh build
options=(-DKORVATH_GUI=ON)
# A first configure needs no test packages; a later one keeps what test.sh set.
if [[ ! -f build/CMakeCache.txt ]]; then
  options+=(-DKORVATH_TESTS=OFF -DKORVATH_BENCH=OFF)
fi
cmake --preset default "${options[@]}" >/dev/null
cmake --build --preset default --target korvath korvath-cli
exec build/bin/korvath
