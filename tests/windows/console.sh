#!/usr/bin/env bash
# korvath-cli.exe writing to a console (a pseudo-terminal here, which Wine
# turns into a Windows console): names in any script come out unchanged,
# whatever the console's code page. (No emoji here: Wine's console shows the
# two halves of a surrogate pair as two unknown characters.)
# Usage: console.sh WINDOWS_CLI WORK_DIR RUNNER...
set -euo pipefail
cli=$1 work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
name='città Привет.gba'
printf -v command '%q ' "$@" "$cli" dialogue "$name" --json
code=0
script -qec "$command" /dev/null >console.txt || code=$?
[[ $code == 3 ]] || { echo "uscita $code invece di 3" >&2; cat console.txt >&2; exit 1; }
# Short lines only: the console wraps long ones.
for expected in "\"file\": \"$name\"" "Nulla è stato scritto."; do
  if ! grep -qF "$expected" console.txt; then
    echo "manca nella console: $expected" >&2
    cat console.txt >&2
    exit 1
  fi
done
echo "La console mostra i nomi come sono."
