#!/usr/bin/env bash
# Fails when desktop-file-validate has anything to say about the entry, hints
# included (two main categories, for one, make menus list the program twice).
# Usage: check_desktop_entry.sh DESKTOP-FILE-VALIDATE ENTRY
set -euo pipefail
report=$("$1" "$2" 2>&1) || true
if [ -n "$report" ]; then
  echo "$report"
  exit 1
fi
# The window speaks Chinese; so does its menu entry.
for key in 'Name[zh_CN]' 'Comment[zh_CN]'; do
  grep -qF "$key=" "$2" || { echo "$2: no $key" >&2; exit 1; }
done
# The demo is one menu action away, for those who installed only the package.
grep -qx 'Exec=quorvel --demo' "$2" || { echo "$2: no demo action" >&2; exit 1; }
