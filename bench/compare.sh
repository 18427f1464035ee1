#!/usr/bin/env bash
# Korvath against the crash-safe floor (bench/floor.cpp) and other
# yardsticks, as whole processes, in interleaved rounds: the median of each,
# and their ratio. Ratios measured in one run hold; absolute times depend on
# the machine and its load. On a loaded machine processor time and page
# faults are the steadier figures; wall time is printed beside them.
#
#   bench/compare.sh [ROUNDS]          Linux: every row below, the committed
#                                      run and find in the process, the Qt
#                                      window's start
#   KORVATH_WINDOWS=1 bench/compare.sh   also the Windows programs under Wine
#   bench/compare.sh ROUNDS build        only the translation's build
#   bench/compare.sh ROUNDS testo        only the text commands
#   KORVATH_CLI=PATH bench/compare.sh    another korvath-cli (an earlier
#                                      build) against the same yardsticks
#
# Before every timed round the image is restored and put on disk (sync),
# for Korvath and its yardstick alike, so that no round writes back the
# pages the restore left behind. Each run is timed by korvath_floor time:
# wall time, processor time, page faults and peak memory of the process.
#
# Uses build/ (./test.sh builds it) and, for Windows, build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-15}
only=${2:-}
root=$PWD
source bench/interleave.sh
programs korvath-cli korvath_floor korvath_nothing
cli=${KORVATH_CLI:-$bin/korvath-cli}

disk=$root/build/compare
shm=/dev/shm/korvath-compare-$$
rm -rf "$disk"
mkdir -p "$disk/state/korvath" "$disk/home" "$shm/state/korvath" "$shm/home"
trap 'rm -rf "$shm"' EXIT
"$bin/korvath_floor" images "$disk"
for image in range8 range1m range-1000 range-10000 range-100000 range-1000000 find32 findcode32; do
  cp "$disk/$image.gba" "$shm/$image.gba"
done

# A MEASURE for interleave: the caller's prepare (such as restoring the
# image, which it then puts on disk), not timed, then the command timed.
measured() {
  prepare
  "$bin/korvath_floor" time "$@" || { echo "non riuscito: $*" >&2; exit 1; }
}
# Restores FROM as TO and puts it on disk.
restore() {
  cp "$1" "$2"
  sync "$2"
}

echo "Macchina: $(nproc) core, carico $(cut -d' ' -f1-3 /proc/loadavg); $rounds giri alternati, mediane"
printf '%-46s %8s %8s %6s  %8s %8s %6s  %6s %6s  %7s %7s\n' misura "ms K" "ms rif" "" "CPU K" "CPU rif" "" \
  "pf K" "pf rif" "KiB K" "KiB rif"

build_rows() {
  # A translation's build: the dialogue and 20 blocks in one run under one
  # journal, against the floor of the same reads and writes, and against the
  # same as 21 separate commands (each with its own journal and flushes).
  prepare() { restore "$disk/build.gba" "$disk/work.gba"; }
  sed 's/build.gba/work.gba/' "$disk/build.toml" >"$disk/work.toml"
  interleave measured "$rounds" "build: dialoghi e 20 blocchi, disco" \
    env HOME="$disk/home" XDG_STATE_HOME="$disk/state" "$cli" build "$disk/work.toml" -- \
    "$bin/korvath_floor" build "$disk/work.gba" "$disk/state/korvath"
  sed -e 's/build.gba/work.gba/' -e "s|korvath-cli|$cli|" "$disk/separate.sh" >"$disk/work.sh"
  interleave measured "$rounds" "build contro 21 comandi separati, disco" \
    env HOME="$disk/home" XDG_STATE_HOME="$disk/state" "$cli" build "$disk/work.toml" -- \
    env HOME="$disk/home" XDG_STATE_HOME="$disk/state" bash -c "cd '$disk' && bash work.sh"
}
text_rows() {
  # The dialogue's text dumped through a table, its Qs taken out (each later
  # string moves, so nearly every slot changes), put back in its place,
  # against the floor of the same writes: the new text (encoded beforehand)
  # and the pointer area, one region under one journal.
  {
    for c in {A..Z} {a..z}; do printf '%02X=%s\n' "'$c" "$c"; done
    printf '20= \n/00=<F>\n/09=<P>\n/07=<S>\n'
  } >"$disk/bof.tbl"
  local env_=(env HOME="$disk/home" XDG_STATE_HOME="$disk/state")
  "$cli" testo estrai "$disk/dialogue.gba" --tabella "$disk/bof.tbl" --dialoghi -o "$disk/dialogue.txt"
  # (A Q right after <S> is the byte that belongs to that end: it stays.)
  sed '/^[@#]/!s/\([^>]\)Q/\1/g' "$disk/dialogue.txt" >"$disk/edited.txt"
  cp "$disk/dialogue.gba" "$disk/inserted.gba"
  "${env_[@]}" "$cli" testo inserisci "$disk/inserted.gba" "$disk/edited.txt" --tabella "$disk/bof.tbl" >/dev/null
  dd if="$disk/inserted.gba" of="$disk/newtext.bin" iflag=skip_bytes,count_bytes skip=$((0x101237)) \
    count=$((0x117DD4 - 0x101237)) status=none
  prepare() { restore "$disk/dialogue.gba" "$disk/work.gba"; }
  interleave measured "$rounds" "testo inserisci --dialoghi, disco" \
    "${env_[@]}" "$cli" testo inserisci "$disk/work.gba" "$disk/edited.txt" --tabella "$disk/bof.tbl" -- \
    "$bin/korvath_floor" insert "$disk/work.gba" "$disk/state/korvath" "$disk/newtext.bin"
  # A 4 MiB block of about 100,000 strings dumped, against cat of the image.
  prepare() { rm -f "$shm/out.txt"; }
  interleave measured "$rounds" "testo estrai di 4 MiB (contro cat), tmpfs" \
    "$cli" testo estrai "$shm/range8.gba" --tabella "$disk/bof.tbl" 0x0 0x3FFFFF 0x900000 -o "$shm/out.txt" -- \
    cat "$shm/range8.gba"
}
if [[ $only == build || $only == testo ]]; then
  [[ $only == build ]] && build_rows
  [[ $only == testo ]] && text_rows
  rm -rf "$disk"
  exit 0
fi

# The dialogue, on disk: an image whose slots are up to date, and one whose
# words change (the generated image as it is).
cp "$disk/dialogue.gba" "$disk/current.gba"
env HOME="$disk/home" XDG_STATE_HOME="$disk/state" "$cli" dialogue "$disk/current.gba" >/dev/null
changing=$("$cli" dialogue --check --json "$disk/dialogue.gba" | grep -c '"offset"' || true)
prepare() { restore "$disk/current.gba" "$disk/work.gba"; }
interleave measured "$rounds" "dialogue, già aggiornato, disco" \
  env HOME="$disk/home" XDG_STATE_HOME="$disk/state" "$cli" dialogue "$disk/work.gba" -- \
  "$bin/korvath_floor" dialogue "$disk/work.gba" "$disk/state/korvath"
prepare() { restore "$disk/dialogue.gba" "$disk/work.gba"; }
interleave measured "$rounds" "dialogue, $changing parole cambiano, disco" \
  env HOME="$disk/home" XDG_STATE_HOME="$disk/state" "$cli" dialogue "$disk/work.gba" -- \
  "$bin/korvath_floor" dialogue "$disk/work.gba" "$disk/state/korvath"

# range on tmpfs: a block, its words in free space right after it.
range_row() { # NAME IMAGE LAST POINTERS (hex)
  range_image=$shm/$2.gba
  prepare() { restore "$range_image" "$shm/work.gba"; }
  interleave measured "$rounds" "$1" \
    env HOME="$shm/home" XDG_STATE_HOME="$shm/state" "$cli" range "$shm/work.gba" 0x0 "0x$3" "0x$4" -- \
    "$bin/korvath_floor" range "$shm/work.gba" "$shm/state/korvath" 0 "$3" "$4"
}
range_row "range 1 MiB, 20.000 frasi, tmpfs" range1m FFFFF 100000
for strings in 1000 10000 100000 1000000; do
  range_row "range $strings frasi in $((16 * strings / 1024)) KiB, tmpfs" "range-$strings" \
    "$(printf '%X' $((16 * strings - 1)))" "$(printf '%X' $((16 * strings)))"
done
prepare() { restore "$shm/range8.gba" "$shm/work.gba"; }
interleave measured "$rounds" "range 8 MiB, 200.000 frasi, tmpfs" \
  env HOME="$shm/home" XDG_STATE_HOME="$shm/state" "$cli" range "$shm/work.gba" 0x0 0x7FFFFF 0x900000 -- \
  "$bin/korvath_floor" range "$shm/work.gba" "$shm/state/korvath" 0 7FFFFF 900000

build_rows

# find on 32 MiB images in the page cache against one plain read of the
# file by cat, the least any search of the whole file must do: one of
# random bytes with few words that look like pointers, one of code with
# literal pools and pointer tables; the first on disk as well.
prepare() { :; }
interleave measured "$rounds" "find su 32 MiB, pochi puntatori, tmpfs (cat)" \
  "$cli" find "$shm/find32.gba" 0x1000000 0x100FFFF -- cat "$shm/find32.gba"
interleave measured "$rounds" "find su 32 MiB, codice e tabelle, tmpfs (cat)" \
  "$cli" find "$shm/findcode32.gba" 0x1000000 0x100FFFF -- cat "$shm/findcode32.gba"
interleave measured "$rounds" "find su 32 MiB, disco in cache (cat)" \
  "$cli" find "$disk/find32.gba" 0x1000000 0x100FFFF -- cat "$disk/find32.gba"
# spazio against one read of the file.
interleave measured "$rounds" "spazio su 32 MiB, tmpfs (cat)" \
  "$cli" spazio "$shm/findcode32.gba" -- cat "$shm/findcode32.gba"
# The start of the process: --version against a C program that does nothing.
interleave measured "$rounds" "--version (programma C che non fa nulla)" \
  "$cli" --version -- "$bin/korvath_nothing"

# In this process, with Google Benchmark: the committed dialogue run against
# the floor's steps (the median of 9 repetitions each, in one run).
if [[ -x $bin/korvath_bench ]]; then
  in_process=$(cd "$disk" && "$bin/korvath_bench" --benchmark_filter='BM_DiskCommittedRun|BM_FloorDialogueRun' \
    --benchmark_repetitions=9 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"?$/ { scale = ($5 == "us") ? 1e-3 : ($5 == "ns") ? 1e-6 : 1
        if ($1 ~ /DiskCommitted/) k = $3 * scale; else f = $3 * scale }
      END { printf "%.3f %.3f", k, f }')
  read -r k f <<<"$in_process"
  result "dialoghi nel processo (piano, diario, scrittura)" "$k" "$f"
  # find on 32 MiB against one plain read, and the least any search of every
  # offset costs: the read with the first test of each offset.
  find_ratios=$("$bin/korvath_bench" --benchmark_filter='BM_FindPointers' --benchmark_repetitions=9 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ { for (i = 1; i <= NF; i++) { split($i, kv, "=")
        if (kv[1] == "read_ratio") r = kv[2]; if (kv[1] == "tested_ratio") t = kv[2] } }
      END { printf "%.2f %.2f", r, t }')
  read -r r t <<<"$find_ratios"
  printf '%-46s %8s %8s %5sx  (lettura e primo test: %sx)\n' "find su 32 MiB nel processo (1 lettura)" - - "$r" "$t"
fi

# The Windows programs under Wine, in the Windows build's Wine prefix, with
# its server kept running so that every start costs the same.
windows=$root/build-windows/bin
if [[ ${KORVATH_WINDOWS:-0} == 1 && -x $windows/korvath-cli.exe && -x $windows/korvath_floor.exe ]]; then
  export WINEPREFIX=$root/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY= LC_ALL=C.UTF-8
  wine=/usr/lib/wine/wine64
  "$(dirname "$wine")/wineserver" -p 60 2>/dev/null || true # kept running; one may be already
  mkdir -p "$disk/journals"
  prepare() { restore "$disk/dialogue.gba" "$disk/work.gba"; }
  cd "$disk"
  interleave prepared "$rounds" "Windows sotto Wine, dialoghi, su disco" \
    "$wine" "$windows/korvath-cli.exe" dialogue work.gba -- \
    "$wine" "$windows/korvath_floor.exe" dialogue work.gba journals
  cd "$root"
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
fi

# The windows' start, in a private X server.
if [[ -x $bin/korvath_shown ]] && command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1024x768x24" bench/window-start.sh "$rounds"
fi

rm -rf "$disk"
