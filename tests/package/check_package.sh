#!/usr/bin/env bash
# Makes the Debian package from a built tree with CPack, reads its control
# fields and file list with dpkg-deb, unpacks it into a scratch root and runs
# the programs found there the way a user's shell would, without a display.
# lintian, where installed, must find no errors; its warnings are shown.
#
# Usage: check_package.sh --build DIR --source DIR --version VERSION --cli ON|OFF --sanitize ON|OFF
# Exit status 77: skipped (a sanitizer build, or no dpkg on this system).
set -euo pipefail

build='' source='' version='' cli=OFF sanitize=OFF
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2 ;;
    --source) source=$2 ;;
    --version) version=$2 ;;
    --cli) cli=$2 ;;
    --sanitize) sanitize=$2 ;;
    *) echo "check_package: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
if [ -z "$build" ] || [ -z "$source" ] || [ -z "$version" ]; then
  echo "check_package: --build, --source and --version are needed" >&2
  exit 2
fi

if [ "$sanitize" = ON ]; then
  echo "skipped: a sanitizer build is not packaged"
  exit 77
fi
if ! command -v dpkg-deb >/dev/null; then
  echo "skipped: no dpkg-deb here"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

scratch=$build/package-check
rm -rf "$scratch"
mkdir -p "$scratch"
trap '[ "$failures" -eq 0 ] && rm -rf "$scratch"' EXIT

# 1. The package, built beside the tree rather than into it.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack did not make the package"
  exit 1
fi
deb=$scratch/out/quorvel_${version}_amd64.deb
[ -f "$deb" ] || { ls "$scratch/out"; fail "no $(basename "$deb")"; exit 1; }

# 2. Control fields. The library packages come from dpkg-shlibdeps, so their
# presence shows it read the programs.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
echo "Depends: $depends"
for lib in libc6 'libstdc\+\+6' libqt6widgets6 libqt6gui6 libqt6core6 libqt6dbus6 libcurl4 libpcre2-16-0 'libicu[0-9]+' libsqlite3-0; do
  grep -qE "(^|, )$lib \(>= " <<<"$depends" || fail "Depends has no versioned $lib"
done
for pkg in fonts-wqy-microhei qt6-translations-l10n; do
  grep -q "$pkg" <<<"$(field Recommends)" || fail "Recommends has no $pkg"
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# A Homepage that leads nowhere is worse than none.
[ -z "$(field Homepage)" ] || fail "Homepage '$(field Homepage)' names a site the project does not have"

# 3. Contents: what must be there, and nothing outside the places a package
# of programs may write to (no headers, no static libraries of the build).
dpkg-deb -c "$deb" >"$scratch/contents"
files=$(awk '$1 !~ /^d/ {print $NF}' "$scratch/contents" | sed 's|^\./|/|')
want=(
  /usr/bin/quorvel
  /usr/lib/quorvel/quorvel-standin
  /usr/share/applications/quorvel.desktop
  /usr/share/icons/hicolor/scalable/apps/quorvel.svg
  /usr/share/man/man1/quorvel.1.gz
  /usr/share/man/zh_CN/man1/quorvel.1.gz
  /usr/share/doc/quorvel/copyright
  /usr/share/doc/quorvel/changelog.gz
  /usr/share/doc/quorvel/examples/interfaces.toml
  /usr/share/locale/zh_CN/LC_MESSAGES/quorvel.mo
)
if [ "$cli" = ON ]; then
  want+=(/usr/bin/quorvel-check /usr/share/man/man1/quorvel-check.1.gz /usr/share/man/zh_CN/man1/quorvel-check.1.gz)
fi
icon_sizes=(16 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
  want+=("/usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png")
done
for f in "${want[@]}"; do
  grep -qxF "$f" <<<"$files" || fail "the package has no $f"
done
while read -r f; do
  case $f in
    /usr/bin/* | /usr/lib/quorvel/* | /usr/share/applications/* | /usr/share/icons/hicolor/* | /usr/share/man/man1/* | /usr/share/man/zh_CN/man1/* | /usr/share/locale/*/LC_MESSAGES/quorvel.mo | /usr/share/doc/quorvel/*) ;;
    *) fail "unexpected file in the package: $f" ;;
  esac
done <<<"$files"
awk '$2 != "root/root" {print "FAIL: not owned by root: " $NF; bad=1} END {exit bad}' "$scratch/contents" ||
  failures=$((failures + 1))

# 4. Unpacked into a scratch root, the programs answer --version and --help
# with no display to open a window on.
root=$scratch/root
dpkg -x "$deb" "$root"
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
programs=(quorvel)
[ "$cli" = ON ] && programs+=(quorvel-check)
for program in "${programs[@]}"; do
  exe=$root/usr/bin/$program
  if ! out=$(run "$exe" --version 2>&1); then
    fail "$program --version: exit status not 0: $out"
  elif ! grep -qF "$version" <<<"$out"; then
    fail "$program --version does not name $version: $out"
  fi
  if ! out=$(run "$exe" --help 2>&1); then
    fail "$program --help: exit status not 0: $out"
  elif ! grep -q "^Usage: $program" <<<"$out"; then
    fail "$program --help does not start with its usage line: $out"
  fi
done
# The example file the window's help (and its no-service message) names is
# one the package holds: the path is worked out from where the program lies.
example=$(run "$root/usr/bin/quorvel" --help 2>&1 | sed -n 's/^  An example file is \(.*\)\.$/\1/p')
if [ -z "$example" ]; then
  fail "quorvel --help names no example file"
elif ! grep -qxF "${example#"$root"}" <<<"$files"; then
  fail "quorvel --help names $example, which the package does not hold"
fi
# Icons: each PNG as large as its folder says (the PNG header's width and
# height), the scalable one an SVG drawing.
for size in "${icon_sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png
  [ -f "$png" ] || continue
  got=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done
# The 16 px icon is drawn for its size, in the drawing's four colours and
# transparency; a picture scaled down to it has dozens of blended ones.
if command -v identify >/dev/null; then
  colours=$(identify -format %k "$root/usr/share/icons/hicolor/16x16/apps/quorvel.png")
  [ "$colours" -le 5 ] || fail "the 16x16 icon has $colours colours: scaled down rather than drawn"
fi
svg=$root/usr/share/icons/hicolor/scalable/apps/quorvel.svg
[ -f "$svg" ] && { grep -q '<svg' "$svg" && grep -q 'viewBox=' "$svg"; } || fail "the scalable icon is not an SVG drawing"

# The man page tells where the service comes from and which setting wins,
# and no longer claims that answers must be UTF-8.
man=$(gzip -dc "$root/usr/share/man/man1/quorvel.1.gz")
for needle in QUORVEL_INTERFACES QUORVEL_CHECK_URL_PREFIX interfaces.toml 'it wins' GBK -demo; do
  grep -qF -- "$needle" <<<"$man" || fail "the quorvel man page does not mention $needle"
done
grep -qi 'must be UTF-8' <<<"$man" && fail "the quorvel man page still says answers must be UTF-8"
# Its Chinese translation tells the same, in Chinese, and so does the
# command line's Chinese page.
man=$(gzip -dc "$root/usr/share/man/zh_CN/man1/quorvel.1.gz")
for needle in QUORVEL_INTERFACES QUORVEL_CHECK_URL_PREFIX interfaces.toml 以它为准 GBK -demo; do
  grep -qF -- "$needle" <<<"$man" || fail "the Chinese quorvel man page does not mention $needle"
done
if [ "$cli" = ON ]; then
  man=$(gzip -dc "$root/usr/share/man/zh_CN/man1/quorvel-check.1.gz")
  for needle in '.SH 选项' '.SH 环境变量' 检测记录库 QUORVEL_STORE; do
    grep -qF -- "$needle" <<<"$man" || fail "the Chinese quorvel-check man page does not have $needle"
  done
fi

# The demo works from the package alone: the window program finds the
# stand-in installed beside it and starts it (the line on standard error
# names its port); killing the window program ends the stand-in too.
"$root/usr/lib/quorvel/quorvel-standin" --help >/dev/null || fail "quorvel-standin --help failed"
run env QT_QPA_PLATFORM=offscreen timeout 10 "$root/usr/bin/quorvel" --demo >"$scratch/demo" 2>&1 || true
grep -q "demo: a stand-in for the block-status service answers on 127.0.0.1:[0-9]" "$scratch/demo" ||
  fail "quorvel --demo did not start the packaged stand-in: $(cat "$scratch/demo")"
port=$(sed -n 's/.*answers on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/demo")
if [ -n "$port" ]; then
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
    sleep 0.1
  done
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && fail "the demo's stand-in outlived the window program"
fi
top=$(gzip -dc "$root/usr/share/doc/quorvel/changelog.gz" | head -1)
grep -qF "quorvel ($version)" <<<"$top" ||
  fail "the changelog's newest entry is '$top', not for $version (add one to packaging/changelog)"
# The licence: the copyright file in Debian's machine-readable form, our
# files under Expat (Debian's name for the MIT licence) with the very text of
# LICENSE, so the two cannot drift apart.
copyright=$root/usr/share/doc/quorvel/copyright
[ "$(head -1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format: $(head -1 "$copyright")"
files_licence=$(awk '/^Files: \*$/ {f=1} f && /^License:/ {print $2; exit}' "$copyright")
[ "$files_licence" = Expat ] || fail "the copyright file gives 'Files: *' the licence '$files_licence', not Expat"
grep -qx "Copyright: 2026 the Quorvel developers" "$copyright" || fail "the copyright file names no holder for our files"
# The paragraph's lines lose their leading blank; " ." stands for an empty line.
expat=$(awk 'prev == "" && /^License: Expat$/ {f=1; next} {prev = $0} f && !/^ / {exit} f {sub(/^ /, ""); if ($0 == ".") $0 = ""; print}' "$copyright")
licence=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")
[ -n "$expat" ] && [ "$expat" = "$licence" ] ||
  fail "the Expat text of the copyright file differs from LICENSE: $(diff <(echo "$licence") <(echo "$expat") | head -5)"
grep -qx "Copyright (c) 2026 the Quorvel developers" "$source/LICENSE" || fail "LICENSE names another holder"
if command -v desktop-file-validate >/dev/null; then
  report=$(desktop-file-validate "$root/usr/share/applications/quorvel.desktop" 2>&1) ||
    fail "desktop-file-validate: $report"
fi

# 5. lintian, the Debian policy checker: errors fail the test.
if command -v lintian >/dev/null; then
  if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1; then
    fail "lintian found errors"
  fi
  cat "$scratch/lintian.log"
else
  echo "note: lintian is not installed; the package was not checked against Debian policy"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; the package and its unpacked tree are in $scratch" >&2
  exit 1
fi
echo "ok: $(basename "$deb")"
