#!/usr/bin/env bash
# Fetches and unpacks the Debian source package PACKAGE into DEST, with the
# same archives as the system's apt but a private apt configuration and state
# inside DEST: the system's apt set-up is left as it is.
# Usage: tools/debian-source.sh PACKAGE DEST
# Prints the unpacked source folder. Needs dpkg-dev (dpkg-source).
set -euo pipefail
[[ $# -eq 2 ]] || { echo "uso: $0 PACCHETTO CARTELLA" >&2; exit 2; }
package=$1
mkdir -p "$2"
dest=$(cd "$2" && pwd)
apt=$dest/.apt
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/state"
: >"$apt/sources.list"

# The system's archives, as source archives.
rm -f "$apt/sources.list.d/"*
for file in /etc/apt/sources.list.d/*.sources; do
  [[ -f "$file" ]] || continue
  sed -E 's/^Types:.*\<deb\>.*$/Types: deb-src/' "$file" >"$apt/sources.list.d/$(basename "$file")"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f "$file" ]] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$file" >"$apt/sources.list.d/$(basename "$file")"
done

options=(
  -o "Dir::Etc::SourceList=$apt/sources.list"
  -o "Dir::Etc::SourceParts=$apt/sources.list.d"
  -o "Dir::State=$apt/state"
  -o "Dir::State::Lists=$apt/lists"
  -o "Dir::State::status=/var/lib/dpkg/status"
  -o "Dir::Cache=$apt/cache"
  -o "APT::Sandbox::User=root"
  -q
)
apt-get "${options[@]}" update >&2
cd "$dest"
apt-get "${options[@]}" source "$package" >&2
found=$(find "$dest" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | sort | tail -n 1)
[[ -n "$found" ]] || { echo "sorgente di $package non trovato in $dest" >&2; exit 1; }
echo "$found"
