#!/usr/bin/env bash
# Memory of a long --watch: quorvel-check --watch over N names against the
# instant stand-in, with a new store, for R rounds (an interval of 3 s, a
# good deal longer than a round of 10,000 names takes). Between rounds (a
# moment after each round's summary line on standard error) the process's
# resident size is read from /proc: VmRSS and its parts (RssAnon: the heap,
# SQLite's page cache and the rest of the private memory; RssFile: the
# program and its libraries), and VmHWM, the most it has ever had resident,
# which takes in each round's own peak. Prints the figures round by round,
# then the last round's resident size against the second's (the first round
# fills the caches every round uses).
# Usage: bench/store/watch.sh BUILD_DIR [N] [R]   (defaults 10000, 50)
set -euo pipefail
build=${1:?build directory}
names=${2:-10000}
rounds=${3:-50}
check=$build/cli/quorvel-check
standin=$build/tools/quorvel-standin
work=$(mktemp -d)
standin_pid=
check_pid=
cleanup() {
  for pid in $check_pid $standin_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$standin" --block-every 3 >"$work/port" &
standin_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
export QUORVEL_CHECK_URL_PREFIX="http://127.0.0.1:$(sed 's/.*://' "$work/port")/4hq8tvwd/wxcheck?url="
seq 1 "$names" | sed 's/^/w/; s/$/x.com/' >"$work/pool.txt"

kib() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$check_pid/status"; }

mkfifo "$work/stderr"
LC_ALL=C LANGUAGE= QUORVEL_STORE=$work/s.sqlite "$check" -j 8 --watch 3s "$work/pool.txt" \
  >/dev/null 2>"$work/stderr" &
check_pid=$!
round=0
printf 'round\tVmRSS KiB\tRssAnon\tRssFile\tVmHWM KiB\tround took\n'
started=$(date +%s.%N)
while IFS= read -r line; do
  case $line in
    *" normal, "*" blocked, "*)
      round=$((round + 1))
      sleep 0.3
      rss=$(kib VmRSS)
      printf '%d\t%s\t%s\t%s\t%s\t%s\n' "$round" "$rss" "$(kib RssAnon)" "$(kib RssFile)" "$(kib VmHWM)" \
        "$(sed 's/.*(\([^)]*\)).*/\1/' <<<"$line")"
      [ "$round" -eq 2 ] && second=$rss && second_hwm=$(kib VmHWM)
      if [ "$round" -ge "$rounds" ]; then
        last=$rss
        last_hwm=$(kib VmHWM)
        kill -INT "$check_pid"
        break
      fi
      ;;
    *) echo "quorvel-check: $line" >&2 ;;
  esac
done <"$work/stderr"
wait "$check_pid" || true
check_pid=
elapsed=$(echo "$(date +%s.%N) - $started" | bc)
echo "$names names, $rounds rounds in ${elapsed} s; store $(stat -c %s "$work/s.sqlite") bytes"
echo "resident after round 2: $second KiB, after round $rounds: $last KiB," \
  "growth $(echo "scale=2; ($last - $second) * 100 / $second" | bc)%"
echo "peak by round 2: $second_hwm KiB, by round $rounds: $last_hwm KiB," \
  "growth $(echo "scale=2; ($last_hwm - $second_hwm) * 100 / $second_hwm" | bc)%"
