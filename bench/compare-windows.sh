#!/usr/bin/env bash
# Runs the rebuild benchmarks of the Linux build and of the Windows build
# (under Wine) one after the other on the same generated image, and gives the
# Windows/Linux ratio of each. Wine's start-up is outside the measured times.
# Uses build/ and build-windows/ as ./test.sh leaves them (the Windows preset
# builds the benchmarks, with Google Benchmark from its Debian source package).
set -euo pipefail
cd "$(dirname "$0")/.."
for program in build/bin/korvath_bench build-windows/bin/korvath_bench.exe; do
  [[ -x $program ]] || { echo "manca $program: esegui prima ./test.sh" >&2; exit 1; }
done

wine=(env WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY= LC_ALL=C.UTF-8
  /usr/lib/wine/wine64)
[[ -d build-windows/wine ]] || "${wine[@]}" wineboot --init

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
windows=$("${wine[@]}" build-windows/bin/korvath_bench.exe "${options[@]}" 2>/dev/null | tr -d '\r' | medians)

printf '%-40s %14s %14s %8s\n' benchmark "Linux (ns)" "Wine (ns)" ratio
join <(sort <<<"$linux") <(sort <<<"$windows") |
  awk '{ printf "%-40s %14d %14d %8.2f\n", $1, $2, $3, $3 / $2 }'
