#!/usr/bin/env bash
# Making, checking and applying a BPS patch of two 32 MiB images that differ
# in 5 % of their bytes, as whole processes, against their floors
# (bench/floor.cpp), in interleaved rounds: making and checking against
# reading both inputs in 256 KiB pieces, applying against reading them so
# and writing the image's pieces as they come the crash-safe way (new file,
# flush, rename, folder flush). On tmpfs and on the disk of build/. Then the
# processor time and peak memory of one run of each, and the sizes of the
# patches: that case, and the route of a longer translation (4 MiB image
# enlarged to 16 MiB, the dialogue translated into the free space, eleven
# blocks changed), compact and linear.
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
"$bin/korvath_floor" patch-route "$shm"
cp "$shm"/*32.gba "$disk"

echo "Macchina: $(nproc) core, carico $(cut -d' ' -f1-3 /proc/loadavg); $rounds giri alternati, mediane in ms"
printf '%-52s %9s %9s %7s\n' misura Korvath floor rapporto
for place in "$shm" "$disk"; do
  where=$([[ $place == "$shm" ]] && echo tmpfs || echo disco)
  "$bin/korvath-cli" patch crea "$place/clean32.gba" "$place/translated32.gba" "$place/given.bps" >/dev/null
  prepare() { rm -f "$place/out.bps" "$place/out.gba"; }
  interleave prepared "$rounds" "patch crea, due immagini da 32 MiB, $where" \
    "$bin/korvath-cli" patch crea "$place/clean32.gba" "$place/translated32.gba" "$place/out.bps" -- \
    "$bin/korvath_floor" pieces "$place/clean32.gba" "$place/translated32.gba"
  interleave prepared "$rounds" "patch verifica, immagine da 32 MiB, $where" \
    "$bin/korvath-cli" patch verifica "$place/clean32.gba" "$place/given.bps" -- \
    "$bin/korvath_floor" pieces "$place/clean32.gba" "$place/given.bps"
  interleave prepared "$rounds" "patch applica, immagine da 32 MiB, $where" \
    "$bin/korvath-cli" patch applica "$place/clean32.gba" "$place/given.bps" "$place/out.gba" -- \
    "$bin/korvath_floor" pieces-copy "$place/clean32.gba" "$place/given.bps" "$place/out.gba"
done

# One run of each under /usr/bin/time: processor time (user + system) and
# the largest resident size.
usage() {
  rm -f "$shm/out.bps" "$shm/out.gba"
  /usr/bin/time -f '%U %S %M' "$@" 2>&1 >/dev/null | tail -1 |
    awk '{ printf "%8.0f ms CPU %8.1f MB\n", ($1 + $2) * 1000, $3 / 1000 }'
}
echo
echo "Una volta ciascuno, tmpfs: tempo di processore e memoria massima"
for line in "crea|patch crea $shm/clean32.gba $shm/translated32.gba $shm/out.bps|pieces $shm/clean32.gba $shm/translated32.gba" \
  "verifica|patch verifica $shm/clean32.gba $shm/given.bps|pieces $shm/clean32.gba $shm/given.bps" \
  "applica|patch applica $shm/clean32.gba $shm/given.bps $shm/out.gba|pieces-copy $shm/clean32.gba $shm/given.bps $shm/out.gba"; do
  IFS='|' read -r name korvath floor <<<"$line"
  # shellcheck disable=SC2086 # the arguments are split on purpose
  printf '%-10s Korvath %s   floor %s\n' "$name" "$(usage "$bin/korvath-cli" $korvath)" \
    "$(usage "$bin/korvath_floor" $floor)"
done

echo
echo "Dimensioni delle patch (byte): compatta, lineare"
size() {
  rm -f "$shm/size.bps"
  "$bin/korvath-cli" patch crea "$@" "$shm/size.bps" >/dev/null
  stat -c %s "$shm/size.bps"
}
for pair in "clean32 translated32 5 % dei byte, 32 MiB" "clean4 route16 4 -> 16 MiB, dialoghi nello spazio libero" \
  "clean4 route16-kept la stessa, un terzo delle stringhe spostate com'erano"; do
  read -r clean target name <<<"$pair"
  compact=$(size "$shm/$clean.gba" "$shm/$target.gba")
  linear=$(size "$shm/$clean.gba" "$shm/$target.gba" --lineare)
  printf '%-60s %10s %10s\n' "$name" "$compact" "$linear"
done
