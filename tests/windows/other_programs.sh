#!/usr/bin/env bash
# korvath-cli.exe under Wine and Linux programs on one file: each refuses a
# file that the other holds locked, and the Windows program never follows a
# Unix symlink at its journal's place or its state folder's.
# Usage: other_programs.sh LINUX_CLI LINUX_HOLDER WINDOWS_CLI WINDOWS_HOLDER MAKE_IMAGES_EXE WORK_DIR RUNNER...
set -euo pipefail
linux_cli=$1 linux_holder=$2 windows_cli=$3 windows_holder=$4 make_images=$5 work=$6
shift 6
runner=("$@")
for program in "$linux_cli" "$linux_holder"; do
  [[ -x "$program" ]] || { echo "manca il programma di Linux: $program" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"
cd "$work"
"${runner[@]}" "$make_images" .
cp range.gba original.gba
range=(range range.gba 0x100 0x7FFF 0x8000)
failed=0
fail() {
  echo "ERRORE: $*" >&2
  failed=1
}

# Runs HOLDER... in the background until release; waits until it holds.
hold() {
  rm -f hold.in hold.out
  mkfifo hold.in
  "$@" <hold.in >hold.out 2>&1 &
  holder=$!
  exec 3>hold.in
  for _ in $(seq 1 600); do
    grep -q held hold.out 2>/dev/null && return 0
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
  cat hold.out >&2
  fail "il programma che tiene il file non è partito: $*"
  return 1
}
release() {
  exec 3>&-
  wait "$holder" || true
}

# Expects the command to be refused as a file another program holds.
refused() {
  local what=$1
  shift
  local code=0
  "$@" >run.out 2>&1 || code=$?
  if [[ $code != 3 ]] || ! grep -q "aperto da un altro programma" run.out; then
    cat run.out >&2
    fail "$what: uscita $code, non rifiutato"
  fi
  cmp -s range.gba original.gba || fail "$what: il file è cambiato"
}

if hold "$linux_holder" fcntl range.gba; then
  refused "un lock fcntl di Linux, korvath-cli.exe" "${runner[@]}" "$windows_cli" "${range[@]}"
  release
fi
if hold "$linux_holder" korvath range.gba; then
  refused "korvath-cli di Linux al lavoro, korvath-cli.exe" "${runner[@]}" "$windows_cli" "${range[@]}"
  release
fi
if hold "${runner[@]}" "$windows_holder" korvath range.gba; then
  refused "korvath-cli.exe al lavoro, korvath-cli di Linux" "$linux_cli" "${range[@]}"
  release
fi

# Expects korvath-cli.exe to refuse a link where its journal goes.
refused_as_link() {
  local code=0
  "${runner[@]}" "$windows_cli" "${range[@]}" >run.out 2>&1 || code=$?
  if [[ $code != 3 ]] || ! grep -q "collegamento" run.out; then
    cat run.out >&2
    fail "$1: uscita $code"
  fi
}

# A Unix symlink where the journal goes: Wine shows it as a plain file.
journal=$("${runner[@]}" "$windows_holder" journal range.gba | tr -d '\r')
journal_unix=$("${runner[@]}" winepath -u "$journal" | tr -d '\r')
state_unix=$(dirname "$journal_unix")
mkdir -p "$state_unix"
printf 'dati di un altro file\n' >target.txt
ln -sfn "$PWD/target.txt" "$journal_unix"
refused_as_link "un collegamento simbolico al posto del diario"
[[ "$(cat target.txt 2>/dev/null)" == "dati di un altro file" ]] || fail "il file a cui porta il collegamento è cambiato"
[[ -L "$journal_unix" ]] || fail "il collegamento è sparito"
cmp -s range.gba original.gba || fail "la ROM è cambiata"
rm -f "$journal_unix"

# A Unix symlink as the state folder itself.
mkdir -p elsewhere
mv "$state_unix" "$state_unix.kept"
ln -s "$PWD/elsewhere" "$state_unix"
refused_as_link "un collegamento simbolico al posto della cartella del diario"
[[ -z "$(ls -A elsewhere)" ]] || fail "qualcosa è stato scritto dove porta il collegamento"
rm "$state_unix"
mv "$state_unix.kept" "$state_unix"

# With everything in order the run goes through.
"${runner[@]}" "$windows_cli" "${range[@]}" >run.out 2>&1 || fail "la corsa finale non è riuscita: $(cat run.out)"
cmp -s range.gba original.gba && fail "la corsa finale non ha scritto nulla"
[[ $failed == 0 ]] && echo "I programmi di Windows e di Linux si rispettano a vicenda sullo stesso file."
exit "$failed"
