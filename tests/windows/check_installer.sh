#!/usr/bin/env bash
# Installs the Windows installer silently under Wine, in a fresh Wine prefix,
# and checks what a user gets: the files, the Start-menu entry, the entry in
# Windows' list of installed programs (version, publisher, size), the version
# resource, and korvath-cli from a new Command Prompt in another folder
# through the PATH. Then it uninstalls silently and checks that nothing of
# Korvath is left: files, folder, Start-menu entry, registry keys, PATH entry,
# temporary files, the journal folder when empty (never a journal in it).
# Runs: the default one (installed twice: the second replaces the first), one
# with /NOPATH, one with a system PATH too long for the installer, which must
# leave it whole, two with the folder already in the PATH by the user's hand,
# which must stay, and the uninstaller's window driven as a user would, on a
# private X server: cancelled, then run to the end with "Fine" pressed well
# after the removal; its copy in the temporary folder must go either way.
# Usage: check_installer.sh INSTALLER VERSION WORK_DIR WINEPREFIX WINE [PRESS_BUTTON_EXE]
# (without PRESS_BUTTON_EXE, as for a release built without its tests, the
# uninstaller's window is not driven: the silent runs are checked alone.)
set -euo pipefail
installer=$(realpath "$1") version=$2 work=$3 prefix=$4 wine=$5 press=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=,winemenubuilder.exe=d' DISPLAY= \
  LC_ALL=C.UTF-8

fail() {
  echo "$*" >&2
  [[ ! -s "$work/reg.err" ]] || echo "reg: $(cat "$work/reg.err")" >&2
  exit 1
}

[[ "$(basename "$installer")" == "korvath-$version-windows-x64.exe" ]] ||
  fail "l'installatore si chiama $(basename "$installer")"
"$here/../versions.sh" "$version" "$installer" >/dev/null

rm -rf "$work" "$prefix"
mkdir -p "$work"
"$wine" wineboot --init 2>/dev/null
# One Wine server for the whole check (once the one that made the prefix has
# ended), kept running between the commands: none of them starts while the
# last one's server is shutting down.
"$(dirname "$wine")/wineserver" -w
"$(dirname "$wine")/wineserver" -p </dev/null >/dev/null 2>&1
trap '"$(dirname "$wine")/wineserver" -k 2>/dev/null || true' EXIT

folder=korvath-installer-test
target=$prefix/drive_c/$folder
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvath'
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
temp=$(find "$prefix/drive_c/users" -mindepth 2 -maxdepth 2 -name Temp | head -n 1)
[[ -d "$temp" ]] || fail "cartella temporanea di Wine non trovata"
# Where korvath-cli keeps its journals (%LOCALAPPDATA%\Korvath).
journals=$(find "$prefix/drive_c/users" -mindepth 3 -maxdepth 3 -path '*/AppData/Local' | head -n 1)/Korvath

# One value of a registry key, as reg.exe shows it; nothing when missing.
value() {
  "$wine" reg query "$1" /v "$2" 2>"$work/reg.err" | tr -d '\r' | sed -nE 's/^ +[^ ]+ +REG_[A-Z_]+ +//p'
}
has_key() {
  "$wine" reg query "$1" >/dev/null 2>&1
}
start_menu_links() {
  find "$prefix/drive_c/ProgramData" "$prefix/drive_c/users" -path '*Start Menu*' -iname '*korvath*'
}
installed_cli() {
  (cd "$work" && "$wine" cmd /c korvath-cli --version 2>/dev/null | tr -d '\r')
}

path_before=$(value "$environment_key" Path)
temp_before=$(ls -A "$temp")
[[ -n "$path_before" ]] || fail "PATH di Wine vuoto"

install() {
  # /D= takes the rest of the command line: it comes last.
  "$wine" "$installer" /S "$@" "/D=C:\\$folder"
}

check_installed() {
  local listing expected size files_kib
  listing=$(cd "$target" && find . -type f | sort)
  expected=$(printf '%s\n' ./LEGGIMI.txt ./LICENSE.txt ./Uninstall.exe ./korvath-cli.exe ./korvath.exe)
  [[ "$listing" == "$expected" ]] || fail "installati file inattesi: $listing"
  [[ "$(start_menu_links)" == */Korvath.lnk ]] || fail "voce del menu Start: $(start_menu_links)"
  [[ "$(value "$uninstall_key" DisplayName)" == Korvath ]] || fail "DisplayName: $(value "$uninstall_key" DisplayName)"
  [[ "$(value "$uninstall_key" DisplayVersion)" == "$version" ]] || fail "DisplayVersion: $(value "$uninstall_key" DisplayVersion)"
  [[ "$(value "$uninstall_key" Publisher)" == "The Korvath developers" ]] || fail "Publisher: $(value "$uninstall_key" Publisher)"
  [[ "$(value "$uninstall_key" UninstallString)" == "\"C:\\$folder\\Uninstall.exe\"" ]] || fail "UninstallString: $(value "$uninstall_key" UninstallString)"
  [[ "$(value "$uninstall_key" DisplayIcon)" == "C:\\$folder\\korvath.exe" ]] || fail "DisplayIcon: $(value "$uninstall_key" DisplayIcon)"
  # The size Windows shows, in KiB: the installed files'.
  size=$(($(value "$uninstall_key" EstimatedSize)))
  files_kib=$(($(find "$target" -type f -printf '%s+') 0))
  files_kib=$((files_kib / 1024))
  ((size > 0 && size >= files_kib - 8 && size <= files_kib + 8)) ||
    fail "EstimatedSize $size KiB, i file ne occupano $files_kib"
}

# Uninstalls and checks that all of it is gone and the PATH is as given.
# (A second argument: the uninstaller has been run already.)
uninstall_leaves() {
  local path=$1
  [[ $# -gt 1 ]] || "$wine" "C:\\$folder\\Uninstall.exe" /S
  # The uninstaller works on from its copy in the temporary folder, which is
  # deleted a little after it ends.
  for _ in $(seq 1 60); do
    [[ -e "$target" || "$(ls -A "$temp")" != "$temp_before" ]] || break
    sleep 0.5
  done
  [[ ! -e "$target" ]] || fail "dopo la disinstallazione resta $target: $(ls -A "$target")"
  [[ -z "$(start_menu_links)" ]] || fail "la voce del menu Start è rimasta: $(start_menu_links)"
  ! has_key "$uninstall_key" || fail "la voce nei programmi installati è rimasta"
  ! has_key 'HKLM\Software\Korvath' || fail "la chiave HKLM\\Software\\Korvath è rimasta"
  ! has_key 'HKCU\Software\Korvath' || fail "la chiave HKCU\\Software\\Korvath è rimasta"
  [[ "$(value "$environment_key" Path)" == "$path" ]] || fail "PATH dopo la disinstallazione: $(value "$environment_key" Path)"
  [[ "$(ls -A "$temp")" == "$temp_before" ]] || fail "file temporanei rimasti: $(ls -A "$temp")"
}

# The default: the folder goes into the system PATH, once. The journal
# folder, empty, goes with the rest.
install
install
check_installed
mkdir -p "$journals"
[[ "$(value "$environment_key" Path)" == "$path_before;C:\\$folder" ]] ||
  fail "PATH dopo l'installazione: $(value "$environment_key" Path)"
[[ "$(installed_cli)" == "korvath-cli $version" ]] || fail "korvath-cli dal PATH: $(installed_cli)"
uninstall_leaves "$path_before"
[[ "$(installed_cli)" != "korvath-cli $version" ]] || fail "korvath-cli si trova ancora"
[[ ! -e "$journals" ]] || fail "la cartella vuota dei diari è rimasta"

# Unticked: the PATH stays as it was. A journal set aside stays, with its
# folder.
install /NOPATH
check_installed
[[ "$(value "$environment_key" Path)" == "$path_before" ]] || fail "PATH cambiato con /NOPATH"
mkdir -p "$journals"
echo diario >"$journals/1-2.accantonato"
uninstall_leaves "$path_before"
[[ -f "$journals/1-2.accantonato" ]] || fail "la disinstallazione ha tolto un diario"
rm -r "$journals"

# A PATH longer than the installer can hold whole is left whole.
long_path=$path_before$(printf ';C:\\cartella-%04d' $(seq 1 80))
"$wine" reg add "$environment_key" /v PATH /t REG_EXPAND_SZ /d "$long_path" /f >/dev/null
install
check_installed
[[ "$(value "$environment_key" Path)" == "$long_path" ]] || fail "PATH lungo cambiato dall'installazione"
uninstall_leaves "$long_path"

"$wine" reg add "$environment_key" /v PATH /t REG_EXPAND_SZ /d "$path_before" /f >/dev/null

# The folder in the PATH by the user's own hand: the installation finds it
# there and adds nothing, with the box ticked or with /NOPATH, and the
# uninstallation leaves it.
own_path="$path_before;C:\\$folder"
for option in "" /NOPATH; do
  "$wine" reg add "$environment_key" /v PATH /t REG_EXPAND_SZ /d "$own_path" /f >/dev/null
  install $option
  check_installed
  [[ "$(value "$environment_key" Path)" == "$own_path" ]] || fail "PATH cambiato ($option): $(value "$environment_key" Path)"
  uninstall_leaves "$own_path"
done
"$wine" reg add "$environment_key" /v PATH /t REG_EXPAND_SZ /d "$path_before" /f >/dev/null

if [[ -z $press ]]; then
  echo "L'installatore funziona (senza la finestra di disinstallazione)."
  exit 0
fi

# The uninstaller's window. The Wine server goes down first so that the one
# started on the X server gives the programs a screen.
wineserver=$(dirname "$wine")/wineserver
with_window() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  local status=0
  xvfb-run -a -s "-screen 0 1024x768x24" env wine="$wine" press="$press" wineserver="$wineserver" \
    uninstaller="C:\\$folder\\Uninstall.exe" bash -c "$1" || status=$?
  "$wineserver" -p </dev/null >/dev/null 2>&1
  return $status
}
install
check_installed
# Cancelled on its first page: Korvath stays, the copy goes.
with_window '
  "$wine" "$uninstaller" &
  "$wine" "$press" Korvath Annulla 60
  status=$?
  timeout 120 "$wineserver" -w
  exit $status' || fail "la finestra di disinstallazione non si è chiusa con Annulla"
check_installed
[[ "$(ls -A "$temp")" == "$temp_before" ]] || fail "file temporanei rimasti dopo Annulla: $(ls -A "$temp")"
# Run to the end, and "Fine" pressed five seconds after the removal.
with_window '
  "$wine" "$uninstaller" &
  "$wine" "$press" Korvath Disinstalla 60 && "$wine" "$press" Korvath Fine 120 5000
  status=$?
  timeout 120 "$wineserver" -w
  exit $status' || fail "la disinstallazione con la finestra non è arrivata a Fine"
uninstall_leaves "$path_before" nothing-to-run

echo "L'installatore funziona."
