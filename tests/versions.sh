#!/usr/bin/env bash
# Every file that states Korvath's version states the project's version:
# the Debian changelog, the manual pages, the AppStream metadata, the Windows
# manifests and version resources (programs and installer), the release
# files' names and the Debian package, and what the programs print for
# --version. A file that states no version fails too.
# Usage: versions.sh VERSION FILE...
set -euo pipefail
version=$1
shift
windres=x86_64-w64-mingw32-windres

# The versions FILE states, one a line, as "what: version".
stated() {
  local file=$1 name
  name=$(basename "$file")
  case "$name" in
  changelog) sed -nE '1s/^korvath \(([^)]*)\).*/changelog: \1/p' "$file" ;;
  *.1) sed -nE '1s/^\.TH .*"Korvath ([^"]*)".*/.TH: \1/p' "$file" ;;
  *.metainfo.xml) grep -oE '<release version="[^"]*"' "$file" | head -n 1 | sed -E 's/.*"(.*)"/newest release: \1/' ;;
  *.manifest) manifest_version <"$file" ;;
  *.exe)
    exe_versions "$file"
    [[ "$name" != korvath-*-windows-x64.exe ]] || echo "$name" | sed -E 's/^korvath-(.*)-windows-x64\.exe$/name: \1/'
    ;;
  *.zip) echo "$name" | sed -nE 's/^korvath-(.*)-windows-x64\.zip$/name: \1/p' ;;
  *.tar.gz) echo "$name" | sed -nE 's/^korvath-(.*)\.tar\.gz$/name: \1/p' ;;
  *.deb)
    echo "$name" | sed -nE 's/^korvath_([^_]*)_[^_]*\.deb$/name: \1/p'
    echo "Version: $(dpkg-deb -f "$file" Version)"
    ;;
  *)
    [[ -x "$file" ]] || { echo "$file: non so che versione dica" >&2; return 1; }
    "$file" --version | sed -E 's/^[^ ]+ /--version: /'
    ;;
  esac
}

# The version of an application manifest (its first assemblyIdentity; the
# others name what it depends on), without its fourth number when 0.
manifest_version() {
  grep -aoE '<assemblyIdentity [^>]*version="[^"]*"' | head -n 1 | sed -E 's/.*version="([^"]*)"/manifest: \1/; s/\.0$//'
}

# What Explorer's Properties show of a Windows program: its version numbers
# and texts, which must all be there.
exe_versions() {
  local rc key
  rc=$("$windres" -i "$1" -O rc) || return 1
  sed -nE 's/^ *(FILEVERSION|PRODUCTVERSION) ([0-9]+), ([0-9]+), ([0-9]+), 0$/\1: \2.\3.\4/p' <<<"$rc"
  sed -nE 's/^ *VALUE "(FileVersion|ProductVersion)", "([^"]*)"$/\1: \2/p' <<<"$rc"
  for key in ProductName FileDescription LegalCopyright CompanyName; do
    grep -qE "^ *VALUE \"$key\", \"[^\"]+\"$" <<<"$rc" || echo "$key: mancante"
  done
  manifest_version <"$1" || true
}

status=0
for file in "$@"; do
  lines=$(stated "$file") || { status=1; continue; }
  if [[ -z "$lines" ]]; then
    echo "$file: nessuna versione trovata" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    if [[ "${line#*: }" != "$version" ]]; then
      echo "$file: $line, invece di $version" >&2
      status=1
    fi
  done <<<"$lines"
done
((status == 0)) && echo "Tutti dicono $version: $*"
exit $status
