#!/usr/bin/env bash
# Korvath against the crash-safe floor (bench/floor.cpp), as whole processes,
# in interleaved rounds: the median of each, and their ratio. Ratios measured
# in one run hold; absolute times depend on the machine and its load.
#
#   bench/compare.sh [ROUNDS]          Linux: dialogue run on disk, 8 MiB range
#                                      run on tmpfs, the Qt window's start
#   KORVATH_WINDOWS=1 bench/compare.sh   also the Windows programs under Wine
#
# Uses build/ (./test.sh builds it) and, for Windows, build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-15}
root=$PWD
bin=$root/build/bin
for program in korvath-cli korvath_floor; do
  [[ -x $bin/$program ]] || { echo "manca $bin/$program: esegui prima ./test.sh" >&2; exit 1; }
done

# The time of one command, in microseconds, its output discarded.
elapsed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "non riuscito: $*" >&2; exit 1; }
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./})))
}

median() {
  sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# compare NAME PREPARE KORVATH... -- FLOOR...: rounds of both, alternating
# which goes first, PREPARE before each; prints the medians and the ratio.
results=()
compare() {
  local name=$1 prepare=$2
  shift 2
  local korvath=() floor=()
  while [[ $1 != -- ]]; do
    korvath+=("$1")
    shift
  done
  shift
  floor=("$@")
  local k=() f=()
  # One of each first, not counted: caches, and the state folder made.
  $prepare
  elapsed "${korvath[@]}" >/dev/null
  $prepare
  elapsed "${floor[@]}" >/dev/null
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2)); then
      $prepare
      f+=("$(elapsed "${floor[@]}")")
      $prepare
      k+=("$(elapsed "${korvath[@]}")")
    else
      $prepare
      k+=("$(elapsed "${korvath[@]}")")
      $prepare
      f+=("$(elapsed "${floor[@]}")")
    fi
  done
  local km fm
  km=$(printf '%s\n' "${k[@]}" | median)
  fm=$(printf '%s\n' "${f[@]}" | median)
  results+=("$(awk -v n="$name" -v k="$km" -v f="$fm" 'BEGIN { printf "%-52s %9.2f %9.2f %6.2fx", n, k / 1000, f / 1000, k / f }')")
  echo "${results[-1]}"
}

disk=$root/build/compare
shm=/dev/shm/korvath-compare-$$
rm -rf "$disk"
mkdir -p "$disk/state" "$disk/home" "$shm/state" "$shm/home"
trap 'rm -rf "$shm"' EXIT
"$bin/korvath_floor" images "$disk"
cp "$disk/range8.gba" "$shm/range8.gba"

echo "Macchina: $(nproc) core, carico $(cut -d' ' -f1-3 /proc/loadavg); $rounds giri alternati, mediane in ms"
printf '%-52s %9s %9s %7s\n' misura Korvath floor rapporto

prepare_dialogue() { cp "$disk/dialogue.gba" "$disk/work.gba"; }
compare "Linux, dialoghi, ROM e diario su disco" prepare_dialogue \
  env HOME="$disk/home" XDG_STATE_HOME="$disk/state" "$bin/korvath-cli" dialogue "$disk/work.gba" -- \
  "$bin/korvath_floor" dialogue "$disk/work.gba" "$disk/state/korvath"

prepare_range() { cp "$shm/range8.gba" "$shm/work.gba"; }
compare "Linux, blocco di 8 MiB (200.000 frasi), tmpfs" prepare_range \
  env HOME="$shm/home" XDG_STATE_HOME="$shm/state" "$bin/korvath-cli" range "$shm/work.gba" 0x0 0x7FFFFF 0x900000 -- \
  "$bin/korvath_floor" range "$shm/work.gba" "$shm/state/korvath" 0 7FFFFF 900000

rm -rf "$disk"
