#!/usr/bin/env bash
# Fails when a text marked Tr("...") in the program sources has no
# translation in a catalogue, or only a fuzzy one (run po/update.sh, then
# translate what it added).
# Usage: check_complete.sh SOURCE_DIR
set -euo pipefail
top=$1
. "$top/po/sources.sh"
mapfile -t sources < <(program_sources "$top")
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot"' EXIT
(cd "$top" && xgettext --language=C++ --keyword=Tr --from-code=UTF-8 --no-location -o "$pot" "${sources[@]}")
status=0
for po in "$top"/po/*.po; do
  # msgcmp counts an empty or fuzzy translation as none.
  msgcmp "$po" "$pot" || status=1
done
exit $status
