#!/usr/bin/env bash
# Installs what is missing, builds Korvath and opens its window.
set -euo pipefail
cd "$(dirname "$0")"
tools/ensure-packages.sh build
cmake --preset default -DKORVATH_TESTS=OFF -DKORVATH_BENCH=OFF >/dev/null
cmake --build --preset default
if [[ -x build/bin/korvath ]]; then exec build/bin/korvath "$@"; fi
exec build/bin/korvath-cli --help
