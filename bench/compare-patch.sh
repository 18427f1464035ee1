#!/usr/bin/env bash
# Making and applying a BPS patch of two 32 MiB images, as whole processes,
# against their floors (bench/floor.cpp), in interleaved rounds: making
# against reading both images whole, applying against reading the clean
# image and writing as many bytes the crash-safe way (new file, flush,
# rename, folder flush). On tmpfs and on the disk of build/.
#
#   bench/compare-patch.sh [ROUNDS]
#
# Uses build/ (./test.sh builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/interleave.sh
programs korvath-cli korvath_floor
rounds=${1:-15}

shm=/dev/shm/korvath-patch-$$
disk=$PWD/build/compare-patch
rm -rf "$disk"
mkdir -p "$shm" "$disk"
trap 'rm -rf "$shm" "$disk"' EXIT
"$bin/korvath_floor" patch-images "$shm"
cp "$shm"/*.gba "$disk"

echo "Macchina: $(nproc) core, carico $(cut -d' ' -f1-3 /proc/loadavg); $rounds giri alternati, mediane in ms"
printf '%-52s %9s %9s %7s\n' misura Korvath floor rapporto
for place in "$shm" "$disk"; do
  where=$([[ $place == "$shm" ]] && echo tmpfs || echo disco)
  "$bin/korvath-cli" patch crea "$place/clean32.gba" "$place/translated32.gba" "$place/given.bps" >/dev/null
  prepare() { rm -f "$place/out.bps" "$place/out.gba"; }
  interleave prepared "$rounds" "patch crea, due immagini da 32 MiB, $where" \
    "$bin/korvath-cli" patch crea "$place/clean32.gba" "$place/translated32.gba" "$place/out.bps" -- \
    "$bin/korvath_floor" read "$place/clean32.gba" "$place/translated32.gba"
  interleave prepared "$rounds" "patch applica, immagine da 32 MiB, $where" \
    "$bin/korvath-cli" patch applica "$place/clean32.gba" "$place/given.bps" "$place/out.gba" -- \
    "$bin/korvath_floor" copy "$place/clean32.gba" "$place/out.gba"
done
echo "Patch (lineare): $(stat -c %s "$shm/given.bps") byte"
