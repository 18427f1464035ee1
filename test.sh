#!/usr/bin/env bash
# Installs what is missing, builds Korvath with its tests and runs them all:
# the Linux build, then the Windows build (cross-built, tests under Wine).
# KORVATH_SKIP_WINDOWS=1 leaves the Windows part out, for quick local loops.
set -euo pipefail
cd "$(dirname "$0")"
windows=1
[[ "${KORVATH_SKIP_WINDOWS:-0}" == 1 ]] && windows=0

packages=(test)
((windows)) && packages+=(windows)
tools/ensure-packages.sh "${packages[@]}"

SECONDS=0
cmake --preset default -DKORVATH_GUI=ON -DKORVATH_TESTS=ON -DKORVATH_BENCH=ON
cmake --build --preset default
QT_QPA_PLATFORM=offscreen ctest --preset default -j "$(nproc)"
echo "== Linux: ${SECONDS} s"

if ((windows)); then
  SECONDS=0
  cmake --preset windows -DKORVATH_TESTS=ON -DKORVATH_LINUX_CLI="$PWD/build/bin/korvath-cli" \
    -DKORVATH_LINUX_LOCK_HOLDER="$PWD/build/bin/korvath_lock_holder"
  cmake --build --preset windows
  ctest --preset windows -j "$(nproc)"
  echo "== Windows: ${SECONDS} s"
else
  echo "== Windows: skipped (KORVATH_SKIP_WINDOWS=1)"
fi
