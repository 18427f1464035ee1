#!/usr/bin/env bash
# Makes the Windows zip, unpacks it into a fresh folder and runs the unpacked
# korvath-cli.exe there: --version, then one dialogue rebuild and a check.
# Usage: check_zip.sh CPACK BUILD_DIR VERSION MAKE_IMAGES_EXE WORK_DIR RUNNER...
set -euo pipefail
cpack=$1 build=$2 version=$3 make_images=$4 work=$5
shift 5
runner=("$@")
name=korvath-$version-windows-x64

rm -rf "$work"
mkdir -p "$work/unpacked"
"$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" || { cat "$work/cpack.log"; exit 1; }
zip=$work/$name.zip
[[ -f "$zip" ]] || { echo "manca $zip" >&2; ls "$work" >&2; exit 1; }
(cd "$work/unpacked" && "$(dirname "$cpack")/cmake" -E tar xf "$zip")

listing=$(cd "$work/unpacked" && find . -type f | sort)
expected=$(printf '%s\n' "./$name/LEGGIMI.txt" "./$name/LICENSE.txt" "./$name/korvath-cli.exe")
if [[ "$listing" != "$expected" ]]; then
  printf 'contenuto dello zip inatteso:\n%s\n' "$listing" >&2
  exit 1
fi
folder=$work/unpacked/$name
grep -q "Codici di uscita" "$folder/LEGGIMI.txt"
grep -q "MIT License" "$folder/LICENSE.txt"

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
