#!/usr/bin/env bash
# Fails when a text marked Tr("...") in the sources has no translation in a
# catalogue (run po/update.sh, then translate what it added).
# Usage: check_complete.sh SOURCE_DIR
set -euo pipefail
top=$1
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot"' EXIT
(cd "$top" && xgettext --language=C++ --keyword=Tr --from-code=UTF-8 --no-location -o "$pot" \
   check/*.cpp cli/*.cpp app/*.cpp)
status=0
for po in "$top"/po/*.po; do
  msgcmp "$po" "$pot" || status=1
done
exit $status
