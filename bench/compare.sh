#!/usr/bin/env bash
# Korvath against the crash-safe floor (bench/floor.cpp), as whole processes,
# in interleaved rounds: the median of each, and their ratio. Ratios measured
# in one run hold; absolute times depend on the machine and its load.
#
#   bench/compare.sh [ROUNDS]          Linux: dialogue run on disk, 8 MiB range
#                                      run on tmpfs, find on 32 MiB against
#                                      cat, the committed run in the process,
#                                      the Qt window's start
#   KORVATH_WINDOWS=1 bench/compare.sh   also the Windows programs under Wine
#   bench/compare.sh ROUNDS build        only the translation's build
#   bench/compare.sh ROUNDS testo        only the text commands
#
# Uses build/ (./test.sh builds it) and, for Windows, build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-15}
only=${2:-}
root=$PWD
source bench/interleave.sh
programs korvath-cli korvath_floor

disk=$root/build/compare
shm=/dev/shm/korvath-compare-$$
rm -rf "$disk"
mkdir -p "$disk/state" "$disk/home" "$shm/state" "$shm/home"
trap 'rm -rf "$shm"' EXIT
"$bin/korvath_floor" images "$disk"
cp "$disk/range8.gba" "$shm/range8.gba"

echo "Macchina: $(nproc) core, carico $(cut -d' ' -f1-3 /proc/loadavg); $rounds giri alternati, mediane in ms"
printf '%-52s %9s %9s %7s\n' misura Korvath floor rapporto

build_rows() {
  # A translation's build: the dialogue and 20 blocks in one run under one
  # journal, against the floor of the same reads and writes, and against the
  # same as 21 separate commands (each with its own journal and flushes).
  prepare() { cp "$disk/build.gba" "$disk/work.gba"; }
  sed 's/build.gba/work.gba/' "$disk/build.toml" >"$disk/work.toml"
  interleave prepared "$rounds" "Linux, build: dialoghi e 20 blocchi, su disco" \
    env HOME="$disk/home" XDG_STATE_HOME="$disk/state" "$bin/korvath-cli" build "$disk/work.toml" -- \
    "$bin/korvath_floor" build "$disk/work.gba" "$disk/state/korvath"
  sed -e 's/build.gba/work.gba/' -e "s|korvath-cli|$bin/korvath-cli|" "$disk/separate.sh" >"$disk/work.sh"
  interleave prepared "$rounds" "Linux, build contro 21 comandi separati, su disco" \
    env HOME="$disk/home" XDG_STATE_HOME="$disk/state" "$bin/korvath-cli" build "$disk/work.toml" -- \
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
  local cli=("$bin/korvath-cli")
  local env_=(env HOME="$disk/home" XDG_STATE_HOME="$disk/state")
  "${cli[@]}" testo estrai "$disk/dialogue.gba" --tabella "$disk/bof.tbl" --dialoghi -o "$disk/dialogue.txt"
  # (A Q right after <S> is the byte that belongs to that end: it stays.)
  sed '/^[@#]/!s/\([^>]\)Q/\1/g' "$disk/dialogue.txt" >"$disk/edited.txt"
  cp "$disk/dialogue.gba" "$disk/inserted.gba"
  "${env_[@]}" "${cli[@]}" testo inserisci "$disk/inserted.gba" "$disk/edited.txt" --tabella "$disk/bof.tbl" >/dev/null
  dd if="$disk/inserted.gba" of="$disk/newtext.bin" iflag=skip_bytes,count_bytes skip=$((0x101237)) \
    count=$((0x117DD4 - 0x101237)) status=none
  prepare() { cp "$disk/dialogue.gba" "$disk/work.gba"; }
  interleave prepared "$rounds" "Linux, testo inserisci --dialoghi, su disco" \
    "${env_[@]}" "${cli[@]}" testo inserisci "$disk/work.gba" "$disk/edited.txt" --tabella "$disk/bof.tbl" -- \
    "$bin/korvath_floor" insert "$disk/work.gba" "$disk/state/korvath" "$disk/newtext.bin"
  # A 4 MiB block of about 100,000 strings dumped, against cat of the image.
  prepare() { rm -f "$shm/out.txt"; }
  interleave prepared "$rounds" "Linux, testo estrai di 4 MiB (contro cat), tmpfs" \
    "${cli[@]}" testo estrai "$shm/range8.gba" --tabella "$disk/bof.tbl" 0x0 0x3FFFFF 0x900000 -o "$shm/out.txt" -- \
    cat "$shm/range8.gba"
}
if [[ $only == build || $only == testo ]]; then
  mkdir -p "$disk/state/korvath"
  [[ $only == build ]] && build_rows
  [[ $only == testo ]] && text_rows
  rm -rf "$disk"
  exit 0
fi

prepare() { cp "$disk/dialogue.gba" "$disk/work.gba"; }
interleave prepared "$rounds" "Linux, dialoghi, ROM e diario su disco" \
  env HOME="$disk/home" XDG_STATE_HOME="$disk/state" "$bin/korvath-cli" dialogue "$disk/work.gba" -- \
  "$bin/korvath_floor" dialogue "$disk/work.gba" "$disk/state/korvath"

prepare() { cp "$shm/range8.gba" "$shm/work.gba"; }
interleave prepared "$rounds" "Linux, blocco di 8 MiB (200.000 frasi), tmpfs" \
  env HOME="$shm/home" XDG_STATE_HOME="$shm/state" "$bin/korvath-cli" range "$shm/work.gba" 0x0 0x7FFFFF 0x900000 -- \
  "$bin/korvath_floor" range "$shm/work.gba" "$shm/state/korvath" 0 7FFFFF 900000

build_rows

# find on a 32 MiB image in the page cache (tmpfs, then disk) against one
# plain read of the file by cat, the least any search of the whole file must do.
cp "$disk/find32.gba" "$shm/find32.gba"
timed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "non riuscito: $*" >&2; exit 1; }
  local end=$EPOCHREALTIME
  local us=$((${end/./} - ${start/./}))
  printf '%d.%03d\n' $((us / 1000)) $((us % 1000))
}
interleave timed "$rounds" "Linux, find su 32 MiB, tmpfs (contro cat)" \
  "$bin/korvath-cli" find "$shm/find32.gba" 0x1000000 0x100FFFF -- \
  cat "$shm/find32.gba"
# The same file on disk, in the system's file cache.
interleave timed "$rounds" "Linux, find su 32 MiB, disco in cache (contro cat)" \
  "$bin/korvath-cli" find "$disk/find32.gba" 0x1000000 0x100FFFF -- \
  cat "$disk/find32.gba"

# In this process, with Google Benchmark: the committed dialogue run against
# the floor's steps (the median of 9 repetitions each, in one run).
if [[ -x $bin/korvath_bench ]]; then
  in_process=$(cd "$disk" && "$bin/korvath_bench" --benchmark_filter='BM_DiskCommittedRun|BM_FloorDialogueRun' \
    --benchmark_repetitions=9 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"?$/ { scale = ($5 == "us") ? 1e-3 : ($5 == "ns") ? 1e-6 : 1
        if ($1 ~ /DiskCommitted/) k = $3 * scale; else f = $3 * scale }
      END { printf "%.3f %.3f", k, f }')
  read -r k f <<<"$in_process"
  result "Linux, dialoghi nel processo (piano, diario, scrittura)" "$k" "$f"
  # find on 32 MiB against one plain read, and the least any search of every
  # offset costs: the read with the first test of each offset.
  find_ratios=$("$bin/korvath_bench" --benchmark_filter='BM_FindPointers' --benchmark_repetitions=9 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ { for (i = 1; i <= NF; i++) { split($i, kv, "=")
        if (kv[1] == "read_ratio") r = kv[2]; if (kv[1] == "tested_ratio") t = kv[2] } }
      END { printf "%.2f %.2f", r, t }')
  read -r r t <<<"$find_ratios"
  printf '%-52s %9s %9s %6sx  (lettura e primo test: %sx)\n' "Linux, find su 32 MiB nel processo (contro 1 lettura)" - - "$r" "$t"
fi

# The Windows programs under Wine, in the Windows build's Wine prefix, with
# its server kept running so that every start costs the same.
windows=$root/build-windows/bin
if [[ ${KORVATH_WINDOWS:-0} == 1 && -x $windows/korvath-cli.exe && -x $windows/korvath_floor.exe ]]; then
  export WINEPREFIX=$root/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY= LC_ALL=C.UTF-8
  wine=/usr/lib/wine/wine64
  "$(dirname "$wine")/wineserver" -p 60 2>/dev/null || true # kept running; one may be already
  mkdir -p "$disk/journals"
  prepare() { cp "$disk/dialogue.gba" "$disk/work.gba"; }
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
