#!/usr/bin/env bash
# Makes the Chinese man page of quorvel-check from its Chinese --help, the
# way help2man makes the English one: under a zh_CN locale built for the
# run (none needs to be installed), with the help's full-width section
# headings turned into the page's sections. Its output is kept beside the
# sources as quorvel-check.zh_CN.1 and installed from there.
# Usage: chinese_man_page.sh PROGRAM OUTPUT
# Exit status 77 when no zh_CN locale can be made here (Debian package: locales).
set -euo pipefail
program=$1
output=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if ! localedef -i zh_CN -f UTF-8 "$scratch/zh_CN.UTF-8" >/dev/null 2>&1; then
  echo "localedef cannot make a zh_CN locale here (Debian package: locales)" >&2
  exit 77
fi
# The name line comes from a file: help2man takes --name as bytes, not text.
printf '[名称]\nquorvel-check \\- 检测域名池中的域名是否被封\n' >"$scratch/name.h2m"
# A sanitizer build would add its leak report's talk on standard error to
# the page: leaks are the tests' business, not the help's.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
LOCPATH=$scratch LANGUAGE= help2man --locale=zh_CN.UTF-8 --no-info --no-discard-stderr \
  --include "$scratch/name.h2m" --output "$scratch/page.1" "$program"
# "用法：<synopsis>" opens the description: it becomes the synopsis section.
# A heading alone on its line ("选项：") after a paragraph break becomes a
# section (the parts a man page has anyway) or a subsection (the rest).
# Chinese has no spaces to stretch, so the page is set flush left.
awk '
  /^\.TH / { print; print ".ad l"; next }
  $0 == ".SH 描述" { describe = 1; next }
  describe && sub(/^用法：/, "") { print ".SH 概述"; print; print ".SH 描述"; describe = 0; next }
  $0 == ".PP" { held = 1; next }
  held && /^[^ .\\].*：$/ {
    heading = substr($0, 1, length($0) - length("："))
    if (heading == "选项" || heading == "环境变量" || heading == "示例") print ".SH " heading
    else print ".SS \"" heading "\""
    held = 0; next
  }
  held { print ".PP"; held = 0 }
  { print }
  END { if (held) print ".PP" }
' "$scratch/page.1" >"$scratch/sections.1"
# The help wraps Chinese where a line runs out, and the page would read each
# line break as a space: where a text line ends in a Chinese character and the
# next one starts with one, the two are one line. Between Chinese and Latin
# text the space stays, as Chinese typesetting has it. The line after .TP is
# an option's tag, a line of its own. Bytes, not characters: any byte of
# 0x80 and above is part of a non-ASCII character.
LC_ALL=C awk '
  function text(line) { return line !~ /^[.\047]/ }
  have && !tag && text(prev) && text($0) && prev ~ /[\200-\377]$/ && $0 ~ /^[\200-\377]/ {
    prev = prev $0; next
  }
  have { print prev }
  { tag = prev ~ /^\.TP/; prev = $0; have = 1 }
  END { if (have) print prev }
' "$scratch/sections.1" >"$output"
