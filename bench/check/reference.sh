#!/usr/bin/env bash
# The check run's extraction as the shell pipeline a user would write for
# it: one PCRE search per suffix with the same boundaries, then awk keeping
# the first spelling of each domain (letter case ignored) and dropping the
# public suffixes of the system's list (ICANN section).
#
#   reference.sh rules OUT         writes those public suffixes to OUT, lower
#                                  case, non-ASCII labels in punycode
#   reference.sh rg RULES POOL     the candidates of POOL (code page 936), via ripgrep
#   reference.sh rg8 RULES POOL    the same for a UTF-8 POOL, via ripgrep
#   reference.sh grep RULES POOL   the same for a UTF-8 POOL, via GNU grep
#
# The boundaries: no letter, digit, "-" or "_" before the label, nor a
# letter of Latin, Greek or Cyrillic script (full-width forms aside) or a
# combining mark; the label does not end with "-"; no letter, digit, "-" or
# "_" after the suffix, nor a dot that starts another label.
set -euo pipefail
list=/usr/share/publicsuffix/public_suffix_list.dat

if [ "$1" = rules ]; then
  python3 - "$list" > "$2" <<'PY'
import sys
icann = False
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.strip()
    if "===BEGIN ICANN DOMAINS===" in line: icann = True
    elif "===END ICANN DOMAINS===" in line: icann = False
    elif icann and line and not line.startswith("//"):
        mark = line[0] if line[0] in "*!" else ""
        rest = line[1:] if line[0] == "!" else line
        labels = [l if l == "*" else l.encode("idna").decode("ascii") for l in rest.split(".")]
        print(("!" if mark == "!" else "") + ".".join(labels).lower())
PY
  exit 0
fi

tool=$1 rules=$2 pool=$3
case $tool in
  rg) search=(rg -o -i -P -E gbk --no-filename --no-line-number --color never) ;;
  rg8) search=(rg -o -i -P --no-filename --no-line-number --color never) ;;
  grep) search=(env LC_ALL=C.UTF-8 grep -o -a -i -P) ;;
  *) echo "reference.sh: unknown tool '$tool'" >&2; exit 2 ;;
esac
for suffix in '\.com' '\.cn' '\.fun' '\.top' '\.net' '\.com\.cn'; do
  # A search without a match exits 1; that is not a failure here.
  "${search[@]}" "(?<![-a-zA-Z0-9_]|\\p{M}|(?![\\x{FF00}-\\x{FFEF}])(?=\\p{L})[\\p{Latin}\\p{Greek}\\p{Cyrillic}])[a-zA-Z0-9](?:[-a-zA-Z0-9]{0,61}[a-zA-Z0-9])?$suffix(?![-a-zA-Z0-9_]|\\.[a-zA-Z0-9])" "$pool" ||
    [ $? = 1 ]
done | LC_ALL=C awk -v rules="$rules" '
  BEGIN { while ((getline rule < rules) > 0) public[rule] = 1 }
  {
    key = tolower($0)
    if (seen[key]++) next
    rest = substr(key, index(key, ".") + 1)
    if ((key in public) || (("*." rest) in public && !(("!" key) in public))) next
    print
  }'
