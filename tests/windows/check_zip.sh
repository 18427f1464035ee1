#!/usr/bin/env bash
# Unpacks the Windows zip into a fresh folder and runs the unpacked
# korvath-cli.exe there: --version, then one dialogue rebuild and a check.
# The texts must show right in Notepad; the window's korvath.exe must be a GUI
# program and korvath-cli.exe a console one, both needing only Windows' own
# DLLs.
# Usage: check_zip.sh ZIP VERSION MAKE_IMAGES_EXE WORK_DIR RUNNER...
set -euo pipefail
zip=$(realpath "$1") version=$2 make_images=$3 work=$4
shift 4
runner=("$@")
name=korvath-$version-windows-x64

[[ "$(basename "$zip")" == "$name.zip" ]] || { echo "lo zip si chiama $(basename "$zip"), non $name.zip" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")

listing=$(cd "$work/unpacked" && find . -type f | sort)
expected=$(printf '%s\n' "./$name/LEGGIMI.txt" "./$name/LICENSE.txt" "./$name/korvath-cli.exe" "./$name/korvath.exe")
if [[ "$listing" != "$expected" ]]; then
  printf 'contenuto dello zip inatteso:\n%s\n' "$listing" >&2
  exit 1
fi
folder=$work/unpacked/$name
grep -q "Codici di uscita" "$folder/LEGGIMI.txt"
grep -q "MIT License" "$folder/LICENSE.txt"
# Notepad on every Windows: CRLF line ends, and LEGGIMI.txt in UTF-8 with
# its byte-order mark.
[[ "$(head -c 3 "$folder/LEGGIMI.txt" | od -An -tx1 | tr -d ' ')" == efbbbf ]] ||
  { echo "LEGGIMI.txt non comincia con il BOM UTF-8" >&2; exit 1; }
iconv -f UTF-8 -t UTF-8 "$folder/LEGGIMI.txt" >/dev/null || { echo "LEGGIMI.txt non è UTF-8" >&2; exit 1; }
grep -q "più" "$folder/LEGGIMI.txt" || { echo "LEGGIMI.txt: manca \"più\"" >&2; exit 1; }
# The Windows guide: korvath.exe and the journal folder of Windows, no line
# of the Linux guide and no mark of the template.
for text in "per Windows" "korvath.exe" '%LOCALAPPDATA%\Korvath'; do
  grep -qF -- "$text" "$folder/LEGGIMI.txt" || { echo "LEGGIMI.txt: manca \"$text\"" >&2; exit 1; }
done
if grep -nE '\.local/state|apt-get|^\{[WL]\}' "$folder/LEGGIMI.txt"; then
  echo "LEGGIMI.txt: righe della guida per Linux" >&2
  exit 1
fi
for text in LEGGIMI.txt LICENSE.txt; do
  if grep -q $'[^\r]$\|^$' "$folder/$text"; then
    echo "$text ha righe che non finiscono con CRLF" >&2
    exit 1
  fi
done

# Both programs, of their kind, need only Windows' own DLLs.
for program in "korvath.exe:Windows GUI" "korvath-cli.exe:Windows CUI"; do
  exe=${program%%:*}
  headers=$(x86_64-w64-mingw32-objdump -p "$folder/$exe")
  grep -q "Subsystem.*(${program#*:})" <<<"$headers" || { echo "$exe non è un programma ${program#*:}" >&2; exit 1; }
  others=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' |
    grep -vxE 'kernel32\.dll|user32\.dll|gdi32\.dll|comctl32\.dll|comdlg32\.dll|msvcrt\.dll|shell32\.dll|advapi32\.dll|uxtheme\.dll' || true)
  [[ -z "$others" ]] || { printf '%s chiede DLL non di sistema:\n%s\n' "$exe" "$others" >&2; exit 1; }
done

# Run from a folder of its own, as a user would after unpacking.
cd "$folder"
output=$("${runner[@]}" ./korvath-cli.exe --version)
[[ "$output" == "korvath-cli $version" ]] || { echo "--version: $output" >&2; exit 1; }
"${runner[@]}" "$make_images" .
code=0
output=$("${runner[@]}" ./korvath-cli.exe dialogue dialogue.gba) || code=$?
[[ $code == 0 && "$output" == "Operazione Terminata con Successo!! 2602 terminatori, "* ]] ||
  { echo "dialogue: uscita $code: $output" >&2; exit 1; }
code=0
"${runner[@]}" ./korvath-cli.exe dialogue dialogue.gba --check || code=$?
[[ $code == 0 ]] || { echo "--check dopo il ripuntamento: uscita $code" >&2; exit 1; }
echo "Lo zip funziona."
