#!/usr/bin/env bash
# korvath.exe --help and --version: their text where the program was started
# from (a pipe, then a console: a pseudo-terminal, which Wine turns into a
# Windows console), exit code 0, and no window: no screen is given, so a
# window would never show the text.
# Usage: window_program_text.sh KORVATH_EXE VERSION WORK_DIR RUNNER...
set -euo pipefail
exe=$1 version=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
unset DISPLAY WAYLAND_DISPLAY
fail() {
  echo "$1" >&2
  cat "$2" >&2
  exit 1
}
timeout 120 "$@" "$exe" --version >version.txt || fail "--version: uscita $?" version.txt
[[ $(tr -d '\r' <version.txt) == "korvath $version" ]] || fail "--version non dice la versione" version.txt
timeout 120 "$@" "$exe" --help >help.txt || fail "--help: uscita $?" help.txt
grep -qF "Uso: korvath [--help | --version]" help.txt || fail "--help non dice l'uso" help.txt
grep -qF "korvath-cli --help" help.txt || fail "--help non nomina korvath-cli" help.txt
printf -v command '%q ' timeout 120 "$@" "$exe" --version
script -qec "$command" /dev/null >console.txt || fail "--version in console: uscita $?" console.txt
grep -qF "korvath $version" console.txt || fail "la console non mostra la versione" console.txt
echo "--help e --version scrivono il loro testo e non aprono finestre."
