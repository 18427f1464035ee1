#!/usr/bin/env bash
# Installs what is missing, builds Korvath and opens its window.
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure-packages.sh build
cmake --preset default -DKORVATH_GUI=ON -DKORVATH_TESTS=OFF -DKORVATH_BENCH=OFF >/dev/null
cmake --build --preset default
exec build/bin/korvath
