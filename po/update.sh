#!/usr/bin/env bash
# Gathers the texts marked Tr("...") in the sources and merges them into
# each catalogue: new texts arrive with an empty translation to fill in,
# texts no longer used are dropped. The test translations_complete fails
# while a text has no Chinese translation.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
. "$here/sources.sh"
mapfile -t sources < <(program_sources "$top")
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot"' EXIT
(cd "$top" && xgettext --language=C++ --keyword=Tr --from-code=UTF-8 --no-location --no-wrap \
   --package-name=quorvel -o "$pot" "${sources[@]}")
for po in "$here"/*.po; do
  msgmerge --quiet --update --backup=none --no-fuzzy-matching --no-location --no-wrap "$po" "$pot"
  msgattrib --no-obsolete --no-wrap -o "$po" "$po"
done
