#!/usr/bin/env bash
# The Windows korvath-cli.exe and the Linux korvath-cli, given the same
# generated images and the same commands, leave byte-identical files and say
# the same things with the same exit codes.
# Usage: compare_with_linux.sh LINUX_CLI WINDOWS_CLI MAKE_IMAGES_EXE WORK_DIR RUNNER...
# (RUNNER: the command that runs a Windows program, e.g. Wine.)
set -euo pipefail
linux_cli=$1 windows_cli=$2 make_images=$3 work=$4
shift 4
runner=("$@")
[[ -x "$linux_cli" ]] || { echo "manca il korvath-cli di Linux: $linux_cli" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/linux" "$work/windows" "$work/original"
(cd "$work/original" && "${runner[@]}" "$make_images" .)
cp "$work/original/dialogue.gba" "$work/original/città è già.gba"
cp "$work/original/dialogue.gba" "$work/original/pulita.gba"
cp "$work/original/range.gba" "$work/original/progetto.gba"
cp "$work/original/find.gba" "$work/original/lunga.gba"
printf '%s\n' 'rom = "progetto.gba"  # the build' '[[blocco]]' 'nome = "Testo"' 'inizio = 0x100' \
  'fine = "0x7FFF"' 'puntatori = [0x8000, 0xC000]' >"$work/original/progetto.toml"
printf '%s\n' 'rom = "progetto.gba"' '[[blocco]]' 'nome = "Testo"' 'inizio = 0x100' 'fine = 0x7FFF' \
  'puntatori = [0x8000, 0xC000]' '[[blocco]]' 'nome = "Testo"' >"$work/original/doppio.toml"
cp "$work/original/range.gba" "$work/original/testo.gba"
# A character table as Notepad saves it (a byte-order mark, CRLF), an
# Italian letter of two UTF-8 bytes, and a script no table can take.
{
  printf '\xEF\xBB\xBF# tabella\r\n/00=<F>\r\n8A=\xC3\xA0\r\n20= \r\n'
  for c in {a..z}; do printf '%02X=%s\r\n' "'$c" "$c"; done
} >"$work/original/bof.tbl"
printf '%s\n' '#! korvath testo 1' '#! blocco 0x100 0x7FFF' '#! puntatori 0x8000' '@inizio 0x100' 'ß<F>' \
  >"$work/original/rotto.txt"
cp "$work/original/"*.tbl "$work/original/"*.txt "$work/linux/"
cp "$work/original/"*.tbl "$work/original/"*.txt "$work/windows/"
cp "$work/original/"*.toml "$work/linux/"
cp "$work/original/"*.toml "$work/windows/"
cp "$work/original/"*.gba "$work/linux/"
cp "$work/original/"*.gba "$work/windows/"

commands=(
  "dialogue dialogue.gba --check"
  "dialogue dialogue.gba --check --json"
  "dialogue dialogue.gba"
  "dialogue dialogue.gba --check"
  "dialogue città?è?già.gba --json"
  "range range.gba 0x100 0x7FFF 0x8000 --check --json"
  "range range.gba 0x100 0x7FFF 0x4000"
  "range range.gba 0x100 0x7FFF 0x4000 --check --json"
  "range range.gba 0x100 0x7FFF 0x4000 --force --check"
  "range range.gba 0x100 0x7FFF 0x8000 0xC000 --check --json"
  "range range.gba 0x100 0x7FFF 0x8000"
  "range range.gba 0x100 0x7FFF 0x8000 --check"
  "range range.gba 0x100 0x7FFF 0xFFFF"
  "range range.gba 0x100 0x12G4 0x8000"
  "dialogue missing.gba --json"
  "find find.gba 0x20400 0x2043B"
  "find find.gba 0x20400 0x2043B --json"
  "find find.gba 0x20401 0x20432"
  "find find.gba 0x100 0x1FF"
  "find find.gba 0x100 0x1FF --json"
  "find find.gba 0x20 0x10 --json"
  "find find.gba 10 0x"
  "find città?è?già.gba 0x101237 0x117DD3 --json"
  "find missing.gba 0x0 0x1"
  "patch crea pulita.gba dialogue.gba dialoghi.bps --nome Prova?di?traduzione"
  "patch verifica pulita.gba dialoghi.bps"
  "patch applica pulita.gba dialoghi.bps nuova.gba"
  "patch verifica dialogue.gba dialoghi.bps"
  "patch applica find.gba dialoghi.bps altra.gba"
  "patch applica pulita.gba dialoghi.bps pulita.gba"
  "build progetto.toml --check --json"
  "build progetto.toml"
  "build progetto.toml --check"
  "build doppio.toml"
  "build manca.toml --json"
  "dialogue dialogue.gba --testo 0x101237 0x117DD3 --check --json"
  "dialogue dialogue.gba --testo 0x117000 0x118000"
  "spazio find.gba --min 64"
  "spazio range.gba --json"
  "espandi lunga.gba 8 --json"
  "espandi lunga.gba 4"
  "spazio lunga.gba"
  "testo estrai testo.gba --tabella bof.tbl 0x100 0x7FFF 0x8000 -o testo.txt"
  "testo estrai testo.gba --tabella bof.tbl 0x100 0x7FFF 0x8000 --originale"
  "testo estrai dialogue.gba --tabella bof.tbl --dialoghi -o dialoghi.txt"
  "testo estrai testo.gba --tabella bof.tbl 0x100 0x7FFF 0x8000 -o testo.txt"
  "testo inserisci testo.gba testo.txt --tabella bof.tbl --check --json"
  "testo inserisci testo.gba rotto.txt --tabella bof.tbl"
  "testo inserisci dialogue.gba dialoghi.txt --tabella bof.tbl --json"
)
# After those: the dumped script edited the same way on both sides (every a
# an à, every e gone: the strings move), put back, then checked again.
later=(
  "testo inserisci testo.gba testo.txt --tabella bof.tbl --check"
  "testo inserisci testo.gba testo.txt --tabella bof.tbl --json"
  "testo inserisci testo.gba testo.txt --tabella bof.tbl --check --json"
  "testo estrai testo.gba --tabella bof.tbl 0x100 0x7FFF 0x8000 -o ancora.txt"
)
failed=0
run() {
  local i=$1 line=$2
  # '?' stands for a space inside one argument.
  read -r -a args <<<"$line"
  args=("${args[@]//\?/ }")
  linux_code=0
  (cd "$work/linux" && "$linux_cli" "${args[@]}" >"out$i" 2>"err$i") || linux_code=$?
  windows_code=0
  (cd "$work/windows" && "${runner[@]}" "$windows_cli" "${args[@]}" >"out$i" 2>"err$i") || windows_code=$?
  if [[ $linux_code != "$windows_code" ]]; then
    echo "DIVERSO: $line: uscita $linux_code su Linux, $windows_code su Windows" >&2
    failed=1
  fi
  for stream in out err; do
    if ! cmp -s "$work/linux/$stream$i" "$work/windows/$stream$i"; then
      echo "DIVERSO: $line: $stream" >&2
      diff "$work/linux/$stream$i" "$work/windows/$stream$i" | head -n 10 >&2 || true
      failed=1
    fi
  done
}
for i in "${!commands[@]}"; do
  run "$i" "${commands[$i]}"
done
for side in linux windows; do
  sed -i '/^[@#]/!{s/a/à/g;s/e//g}' "$work/$side/testo.txt"
done
for i in "${!later[@]}"; do
  run "later$i" "${later[$i]}"
done

for image in dialogue.gba range.gba "città è già.gba" progetto.gba lunga.gba testo.gba; do
  if ! cmp "$work/linux/$image" "$work/windows/$image"; then
    echo "DIVERSO: $image" >&2
    failed=1
  fi
  # The runs must have changed something, or the comparison says nothing.
  if cmp -s "$work/original/$image" "$work/linux/$image"; then
    echo "INVARIATO: $image non è stato riscritto" >&2
    failed=1
  fi
done
# The patch, and the image it makes: the same on both, and the translated one.
# The scripts too, byte for byte.
for file in dialoghi.bps nuova.gba testo.txt dialoghi.txt ancora.txt; do
  if ! cmp "$work/linux/$file" "$work/windows/$file"; then
    echo "DIVERSO: $file" >&2
    failed=1
  fi
done
cmp -s "$work/linux/nuova.gba" "$work/linux/dialogue.gba" || { echo "DIVERSO: nuova.gba non è dialogue.gba" >&2; failed=1; }
# find only reads.
for side in linux windows; do
  if ! cmp "$work/original/find.gba" "$work/$side/find.gba"; then
    echo "CAMBIATO: find.gba ($side)" >&2
    failed=1
  fi
done
[[ $failed == 0 ]] && echo "Linux e Windows danno gli stessi file e le stesse risposte."
exit "$failed"
