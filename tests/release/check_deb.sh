#!/usr/bin/env bash
# Checks the Debian package as a user gets it: lintian finds no errors or
# warnings (its output is shown), and none of the hardening tags; it holds
# exactly Korvath's files, with the copyright file carrying the licence of
# LICENSE, the changelog of this version and the Linux guide; it depends on what the window
# needs; its korvath-cli, unpacked, rebuilds a generated image. With the
# -dbgsym package: it holds the debug symbols of both programs.
# Usage: check_deb.sh DEB VERSION LICENSE MAKE_IMAGES WORK_DIR [DBGSYM_DEB]
set -euo pipefail
deb=$1 version=$2 license=$3 make_images=$4 work=$5 dbgsym=${6:-}
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "$*" >&2
  exit 1
}

"$here/../versions.sh" "$version" "$deb" >/dev/null

echo "== lintian $(basename "$deb") ${dbgsym:+$(basename "$dbgsym")}"
code=0
lintian_output=$(lintian --display-info --show-overrides --fail-on error,warning "$deb" ${dbgsym:+"$dbgsym"} 2>&1) ||
  code=$?
lintian_output=$(grep -v '^running with root privileges' <<<"$lintian_output" || true)
echo "${lintian_output:-(nessuna segnalazione)}"
((code == 0)) || fail "lintian trova errori o avvertimenti"
if grep -E 'hardening-no-(bindnow|fortify-functions|relro|pie)' <<<"$lintian_output"; then
  fail "i programmi non hanno tutte le protezioni di Debian"
fi

depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libjpeg62-turbo libc6 qt6-qpa-plugins qt6-translations-l10n fonts-liberation2; do
  [[ "$depends" == *"$package"* ]] || fail "il pacchetto non dipende da $package: $depends"
done

rm -rf "$work"
mkdir -p "$work/root"
dpkg-deb -x "$deb" "$work/root"
files=$(cd "$work/root" && find . -type f | sort)
expected=$(printf '%s\n' \
  ./usr/bin/korvath \
  ./usr/bin/korvath-cli \
  ./usr/share/applications/io.korvath.Korvath.desktop \
  ./usr/share/doc/korvath/changelog.gz \
  ./usr/share/doc/korvath/copyright \
  ./usr/share/doc/korvath/LEGGIMI.gz \
  ./usr/share/icons/hicolor/128x128/apps/io.korvath.Korvath.png \
  ./usr/share/icons/hicolor/32x32/apps/io.korvath.Korvath.png \
  ./usr/share/lintian/overrides/korvath \
  ./usr/share/man/man1/korvath-cli.1.gz \
  ./usr/share/man/man1/korvath.1.gz \
  ./usr/share/metainfo/io.korvath.Korvath.metainfo.xml | sort)
[[ "$files" == "$expected" ]] || fail "file del pacchetto inattesi: $(diff <(echo "$expected") <(echo "$files") || true)"

# The copyright file in Debian's format, with the licence text of LICENSE.
doc=$work/root/usr/share/doc/korvath
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
  fail "copyright: non nel formato di Debian"
grep -qx 'License: Expat' "$doc/copyright" || fail "copyright: manca License: Expat"
licence_text() { tr -s ' \n' '  ' | sed -E 's/^ //; s/ $//'; }
# (The text is the paragraph after the last "License: Expat", the stand-alone one.)
packaged=$(tac "$doc/copyright" | sed '/^License: Expat$/q' | tac | tail -n +2 | sed -E 's/^ \.?//' | licence_text)
original=$(sed -n '/^Permission is hereby granted/,$p' "$license" | licence_text)
[[ "$packaged" == "$original" ]] || fail "copyright: la licenza non è quella di $license"
zcat "$doc/LEGGIMI.gz" | grep -qF '~/.local/state/korvath' || fail "LEGGIMI: non è la guida per Linux"
zcat "$doc/changelog.gz" >"$work/changelog"
"$here/../versions.sh" "$version" "$work/changelog" >/dev/null

# The unpacked korvath-cli works.
cli=$work/root/usr/bin/korvath-cli
[[ "$("$cli" --version)" == "korvath-cli $version" ]] || fail "--version: $("$cli" --version)"
mkdir -p "$work/images"
"$make_images" "$work/images"
output=$(XDG_STATE_HOME=$work/state "$cli" dialogue "$work/images/dialogue.gba") ||
  fail "dialogue: $output"
[[ "$output" == "Operazione Terminata con Successo!! 2602 terminatori, "* ]] || fail "dialogue: $output"
XDG_STATE_HOME=$work/state "$cli" dialogue "$work/images/dialogue.gba" --check >/dev/null ||
  fail "--check dopo il ripuntamento: i puntatori non sono aggiornati"

# The debug symbols: one file for each program, found by its build ID.
if [[ -n "$dbgsym" ]]; then
  mkdir -p "$work/dbgsym"
  dpkg-deb -x "$dbgsym" "$work/dbgsym"
  for program in korvath korvath-cli; do
    id=$(readelf -n "$work/root/usr/bin/$program" | sed -n 's/^ *Build ID: //p')
    [[ -f "$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ]] ||
      fail "mancano i simboli di debug di $program ($id)"
  done
fi
echo "Il pacchetto Debian va bene: $(basename "$deb")"
