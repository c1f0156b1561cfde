#!/usr/bin/env bash
# Runs the commands the README gives a user to build, start and install
# Quorvel, in the README's order, in a fresh copy of the source tree: every
# indented command line that starts scripts/run (with --version added, so
# it builds everything and answers without opening a window) or
# cmake --install (with HOME pointing into the scratch folder, so ~/.local
# stays there). Then the installed programs must run, and the installed
# window program must find its demo's stand-in.
#
# Usage: check_readme_commands.sh --source DIR --scratch DIR --sanitize ON|OFF
# Exit status 77: skipped (a sanitizer build: the copy would build without it).
set -euo pipefail

source='' scratch='' sanitize=OFF
while [ $# -gt 0 ]; do
  case $1 in
    --source) source=$2 ;;
    --scratch) scratch=$2 ;;
    --sanitize) sanitize=$2 ;;
    *) echo "check_readme_commands: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
if [ "$sanitize" = ON ]; then
  echo "skipped: the sanitizer build runs this in the plain build"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch/home"
copy=$scratch/quorvel
# The files a fresh clone has: the tracked ones where there is git, else the
# tree without build folders.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mkdir -p "$copy"
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    (cd "$source" && xargs -0 cp --parents -t "$copy")
else
  mkdir -p "$copy"
  tar -C "$source" --exclude=./build -cf - . | tar -C "$copy" -xf -
fi

mapfile -t commands < <(sed -nE 's/^    (([A-Z_]+=[^ ]+ )*(scripts\/run|cmake --install)( [^#]*)?)(#.*)?$/\1/p' "$copy/README.md" |
                         sed -E 's/ +$//')
[ ${#commands[@]} -gt 0 ] || { echo "FAIL: the README gives no scripts/run or cmake --install line" >&2; exit 1; }
installed=0
for command in "${commands[@]}"; do
  case $command in
    *scripts/run*) command="$command --version" ;;
    *cmake\ --install*) installed=1 ;;
  esac
  echo "\$ $command"
  if ! (cd "$copy" && env HOME="$scratch/home" bash -c "$command") >"$scratch/out" 2>&1; then
    tail -30 "$scratch/out"
    fail "'$command' failed"
    break
  fi
  tail -3 "$scratch/out"
done
[ "$installed" = 1 ] || fail "the README never says how to install"

prefix=$scratch/home/.local
if [ "$failures" -eq 0 ]; then
  for program in quorvel quorvel-check; do
    "$prefix/bin/$program" --version >/dev/null 2>&1 || fail "the installed $program does not run"
  done
  [ -x "$prefix/lib/quorvel/quorvel-standin" ] || fail "the demo's stand-in is not installed"
  # The installed window program starts its installed stand-in: the demo's
  # line on standard error names the stand-in's port.
  env QT_QPA_PLATFORM=offscreen timeout 10 "$prefix/bin/quorvel" --demo >"$scratch/demo" 2>&1 || true
  grep -q "demo: a stand-in for the block-status service answers on 127.0.0.1:[0-9]" "$scratch/demo" ||
    fail "the installed quorvel --demo did not start its stand-in: $(cat "$scratch/demo")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; the copy is in $scratch" >&2
  exit 1
fi
rm -rf "$scratch"
echo "ok: the README's commands work in their order"
