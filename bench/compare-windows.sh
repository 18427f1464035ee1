#!/usr/bin/env bash
# Runs the rebuild benchmarks of the Linux build and of the Windows build
# (under Wine) one after the other on the same generated image, and gives the
# Windows/Linux ratio of each. Wine's start-up is outside the measured times.
# Builds what is missing: build/ (Linux) and build-windows-bench/ (Windows,
# with Google Benchmark from its Debian source package).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-packages.sh test windows

cmake --preset default -DKORVATH_BENCH=ON >/dev/null
cmake --build --preset default --target korvath_bench

bench=build-windows-bench
source_dir=$(find "$bench/src" -mindepth 1 -maxdepth 1 -type d -name 'benchmark-*' 2>/dev/null | sort | tail -n 1 || true)
if [[ -z "$source_dir" ]]; then
  source_dir=$(tools/debian-source.sh benchmark "$bench/src")
fi
source_dir=$(cd "$source_dir" && pwd)
# The same optimisation as the Linux build, so that the ratio compares systems.
cmake -S . -B "$bench" -G Ninja --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_GUI=OFF -DKORVATH_TESTS=OFF -DKORVATH_BENCH=ON \
  -DKORVATH_BENCHMARK_SOURCE="$source_dir" >/dev/null
cmake --build "$bench" --target korvath_bench

wine=(env WINEPREFIX="$PWD/$bench/wine" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY= LC_ALL=C.UTF-8
  /usr/lib/wine/wine64)
[[ -d "$bench/wine" ]] || "${wine[@]}" wineboot --init

filter='BM_DialogueRebuild|BM_DialoguePlanOnly|BM_WritePointerArea|BM_ReadTextAndPointerArea'
options=(--benchmark_filter="$filter" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
  --benchmark_format=csv)
# name -> median real time in nanoseconds
medians() {
  awk -F, '$1 ~ /_median"?$/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
      scale = ($5 ~ /ms/) ? 1e6 : ($5 ~ /us/) ? 1e3 : ($5 ~ /ns/) ? 1 : 1e9
      printf "%s %.0f\n", name, $3 * scale
    }'
}
linux=$(build/bin/korvath_bench "${options[@]}" 2>/dev/null | medians)
windows=$("${wine[@]}" "$bench/bin/korvath_bench.exe" "${options[@]}" 2>/dev/null | tr -d '\r' | medians)

printf '%-40s %14s %14s %8s\n' benchmark "Linux (ns)" "Wine (ns)" ratio
join <(sort <<<"$linux") <(sort <<<"$windows") |
  awk '{ printf "%-40s %14d %14d %8.2f\n", $1, $2, $3, $3 / $2 }'
