#!/usr/bin/env bash
# Installs what is missing, builds Korvath with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure-packages.sh test
cmake --preset default -DKORVATH_GUI=ON -DKORVATH_TESTS=ON -DKORVATH_BENCH=ON
cmake --build --preset default
QT_QPA_PLATFORM=offscreen ctest --preset default -j "$(nproc)"
