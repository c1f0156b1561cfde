#!/usr/bin/env bash
# quorvel-check beside what a user could run instead, as markdown tables:
#  1. -n (extraction and de-duplication) on generated pools of 100,000 and
#     1,000,000 names, and on the machine's Debian changelogs (real text),
#     beside the ripgrep pipeline of bench/check/reference.sh; time and peak
#     memory from /usr/bin/time, outputs compared;
#  2. the whole job over 1,000 candidates against the stand-in answering
#     after 100 ms, -j 16, beside curl --parallel --parallel-max 16 fetching
#     the same URLs.
# Usage: bench/cli/run.sh [build-dir] (default build/bench)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target quorvel-check quorvel-standin cli_make_pool >/dev/null
check=$build/cli/quorvel-check
work=$(mktemp -d /tmp/quorvel-cli-bench.XXXXXX)
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# "seconds peak-KiB" of a command run by bash; peak is the largest process's.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" bash -o pipefail -c "$1" >/dev/null
  cat "$work/time"
}
# The best (fastest) of n runs, as "seconds peak-KiB".
best_of() {
  local n=$1 command=$2 best= line
  for _ in $(seq "$n"); do
    line=$(measure "$command")
    if [ -z "$best" ] || awk -v a="${line% *}" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
thousands() { echo "$1" | sed ':a; s/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta'; }

reference=$top/bench/check/reference.sh
bash "$reference" rules "$work/public-suffixes.txt"
rg_pipeline() {  # the pipeline of bench/check (reference.sh), on the code page 936 pool
  echo "bash '$reference' rg '$work/public-suffixes.txt' '$1' > '$2'"
}

echo "Extraction and de-duplication, all six suffixes (best of 3; 1 run at 1,000,000):"
echo
# What the process holds before it reads anything (mostly the shared
# libraries' pages), so the peak can be told apart from it.
start_kib=$(measure "$check --version")
start_kib=${start_kib#* }
echo "| names | pool (UTF-8) | quorvel-check -n | peak memory (x pool) | above start-up (x pool) | -n --encoding gbk | rg + awk | same output |"
echo "|---:|---:|---:|---:|---:|---:|---:|---|"
for names in 100000 1000000; do
  "$build/bench/cli/cli_make_pool" "$names" "$work/pool.gbk" "$work/pool.utf8"
  cat "$work/pool.gbk" "$work/pool.utf8" >/dev/null  # warm the page cache
  rounds=3; [ "$names" -ge 1000000 ] && rounds=1
  pool_bytes=$(stat -c %s "$work/pool.utf8")
  ours=$(best_of $rounds "$check -n -q $work/pool.utf8 > $work/ours.txt")
  ours_gbk=$(best_of $rounds "$check -n -q --encoding gbk $work/pool.gbk > $work/ours.gbk.txt")
  rg=$(best_of $rounds "$(rg_pipeline "$work/pool.gbk" "$work/rg.txt")")
  same=no
  if cmp -s "$work/ours.txt" "$work/rg.txt" && cmp -s "$work/ours.gbk.txt" "$work/rg.txt"; then same=yes; fi
  above=$(( ${ours#* } - start_kib ))
  printf "| %s | %s | %s s | %s (%.1fx) | %s (%.1fx) | %s s, %s | %s s, %s | %s |\n" \
    "$(thousands "$names")" "$(mib $((pool_bytes / 1024)))" "${ours% *}" "$(mib "${ours#* }")" \
    "$(awk -v k="${ours#* }" -v b="$pool_bytes" 'BEGIN { print k * 1024 / b }')" \
    "$(mib "$above")" "$(awk -v k="$above" -v b="$pool_bytes" 'BEGIN { print k * 1024 / b }')" \
    "${ours_gbk% *}" "$(mib "${ours_gbk#* }")" "${rg% *}" "$(mib "${rg#* }")" "$same"
done


# Real text: the build machine's Debian changelogs, 20-30 MB of prose with
# few domains in it (generated here, never committed).
if compgen -G "/usr/share/doc/*/changelog.Debian.gz" >/dev/null; then
  zcat /usr/share/doc/*/changelog.Debian.gz > "$work/real.txt" 2>/dev/null || true
  real_bytes=$(stat -c %s "$work/real.txt")
  ours=$(best_of 3 "$check -n -q $work/real.txt > $work/ours.real.txt")
  rg=$(best_of 3 "bash '$reference' rg8 '$work/public-suffixes.txt' '$work/real.txt' > '$work/rg.real.txt'")
  same=no
  if cmp -s "$work/ours.real.txt" "$work/rg.real.txt"; then same=yes; fi
  above=$(( ${ours#* } - start_kib ))
  echo
  echo "Real text (Debian's changelogs of this machine, UTF-8; best of 3):"
  echo
  echo "| text | quorvel-check -n | peak memory | above start-up (x text) | rg + awk | same output |"
  echo "|---:|---:|---:|---:|---:|---|"
  printf "| %s, %s candidates | %s s | %s | %s (%.2fx) | %s s, %s | %s |\n" \
    "$(mib $((real_bytes / 1024)))" "$(wc -l < "$work/ours.real.txt")" "${ours% *}" "$(mib "${ours#* }")" \
    "$(mib "$above")" "$(awk -v k="$above" -v b="$real_bytes" 'BEGIN { print k * 1024 / b }')" \
    "${rg% *}" "$(mib "${rg#* }")" "$same"
fi

echo
echo "The whole job over 1,000 candidates, the stand-in answering after 100 ms, 16 requests in flight (best of 3):"
echo
"$build/tools/quorvel-standin" --port 0 --delay-ms 100 > "$work/standin.out" &
standin_pid=$!
for _ in $(seq 100); do grep -q listening "$work/standin.out" && break; sleep 0.05; done
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/standin.out")
prefix="http://127.0.0.1:$port/4hq8tvwd/wxcheck?url="
: > "$work/pool"; : > "$work/urls.cfg"
for i in $(seq 1000); do
  echo "q$i.com" >> "$work/pool"
  printf 'url = "%sq%d.com"\noutput = "/dev/null"\n' "$prefix" "$i" >> "$work/urls.cfg"
done
ours=$(best_of 3 "$check -q -p '$prefix' -j 16 $work/pool > $work/normal.txt")
curl=$(best_of 3 "curl -s --no-progress-meter --parallel --parallel-max 16 -K $work/urls.cfg")
echo "| candidates | quorvel-check -j 16 | curl --parallel --parallel-max 16 | curl time / ours |"
echo "|---:|---:|---:|---:|"
printf "| 1,000 | %s s (%s normal) | %s s | %s |\n" "${ours% *}" "$(wc -l < "$work/normal.txt")" "${curl% *}" \
  "$(awk -v a="${curl% *}" -v b="${ours% *}" 'BEGIN { printf "%.2fx", a / b }')"
