#!/usr/bin/env bash
# Makes the Windows installer, installs it silently under Wine into a folder of
# its own, checks the installed files and the Start menu entry, then
# uninstalls it silently and checks that all of it is gone.
# Usage: check_installer.sh CPACK BUILD_DIR VERSION WORK_DIR WINEPREFIX RUNNER...
set -euo pipefail
cpack=$1 build=$2 version=$3 work=$4 prefix=$5
shift 5
runner=("$@")
installer=$work/korvath-$version-windows-x64.exe

rm -rf "$work"
mkdir -p "$work"
"$cpack" -G NSIS --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" || { cat "$work/cpack.log"; exit 1; }
[[ -f "$installer" ]] || { echo "manca $installer" >&2; ls "$work" >&2; exit 1; }

folder=korvath-installer-test
target=$prefix/drive_c/$folder
rm -rf "$target"
"${runner[@]}" "$installer" /S "/D=C:\\$folder"
listing=$(cd "$target" && find . -type f | sort)
expected=$(printf '%s\n' ./LEGGIMI.txt ./LICENSE.txt ./Uninstall.exe ./korvath-cli.exe ./korvath.exe)
[[ "$listing" == "$expected" ]] || { printf 'installati file inattesi:\n%s\n' "$listing" >&2; exit 1; }
link=$(find "$prefix/drive_c/ProgramData" "$prefix/drive_c/users" -path '*Start Menu*' -name Korvath.lnk 2>/dev/null | head -n 1)
[[ -n "$link" ]] || { echo "nessuna voce Korvath nel menu Start" >&2; exit 1; }
output=$("${runner[@]}" "C:\\$folder\\korvath-cli.exe" --version)
[[ "$output" == "korvath-cli $version" ]] || { echo "--version: $output" >&2; exit 1; }

# The uninstaller copies itself elsewhere and returns at once: wait for it.
"${runner[@]}" "C:\\$folder\\Uninstall.exe" /S
for _ in $(seq 1 60); do
  [[ -e "$target/korvath.exe" || -e "$link" ]] || break
  sleep 0.5
done
[[ ! -e "$target/korvath.exe" && ! -e "$target/korvath-cli.exe" ]] || { echo "i programmi sono rimasti" >&2; exit 1; }
[[ ! -e "$link" ]] || { echo "la voce del menu Start è rimasta" >&2; exit 1; }
echo "L'installatore funziona."
