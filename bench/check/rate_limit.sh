#!/usr/bin/env bash
# A service that answers 10 requests a second and says so in the body of
# every other answer ("请求过于频繁，请稍后再试", status 200): quorvel-check
# with retry_marker, retries and parallel = 4, beside the curl pipeline a
# user would write for the same job (4 at a time, again after a second while
# the answer says "too many"). Both must answer every domain; the goal is a
# run time within 1.3x of the limit's ideal, pool / 10 s.
# Usage: bench/check/rate_limit.sh [build-dir] [domains] (default build/bench, 200)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench}
count=${2:-200}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target quorvel-check quorvel-standin >/dev/null

work=$(mktemp -d)
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

for i in $(seq 1 "$count"); do echo "rate$i.com"; done > "$work/pool.txt"

# A fresh stand-in per run, so one run's requests do not count against the next.
start_standin() {
  "$build/tools/quorvel-standin" --shape rate-limit --rate 10 > "$work/port" &
  standin_pid=$!
  for _ in $(seq 1 50); do
    grep -q listening "$work/port" 2>/dev/null && break
    sleep 0.1
  done
  prefix="http://127.0.0.1:$(sed 's/.*://' "$work/port")/4hq8tvwd/wxcheck?url="
}
stop_standin() {
  kill "$standin_pid"
  wait "$standin_pid" 2>/dev/null || true
  standin_pid=
}
seconds() { date +%s.%N; }

start_standin
cat > "$work/interfaces.toml" <<TOML
[[interface]]
name = "rate"
prefix = "$prefix"
blocked_marker = "域名被封"
retry_marker = "请求过于频繁"
retries = 10
parallel = 4
TOML
t0=$(seconds)
QUORVEL_INTERFACES="$work/interfaces.toml" "$build/cli/quorvel-check" -q --format tsv "$work/pool.txt" > "$work/ours.tsv" || true
t1=$(seconds)
stop_standin
ours_answered=$(grep -cP '\t(normal|blocked)\t' "$work/ours.tsv" || true)

start_standin
t2=$(seconds)
# What a user would write: 4 at a time; while the body says "too many", wait a second and ask again.
xargs -P 4 -I{} sh -c '
  while :; do
    r=$(curl -s "$1{}")
    case "$r" in
      *请求过于频繁*) sleep 1 ;;
      *) printf "%s\t%s\n" "{}" "$r"; break ;;
    esac
  done' sh "$prefix" < "$work/pool.txt" > "$work/curl.tsv"
t3=$(seconds)
stop_standin
curl_answered=$(grep -cE '域名正常|域名被封' "$work/curl.tsv" || true)

ideal=$(awk -v n="$count" 'BEGIN { printf "%.1f", n / 10 }')
awk -v n="$count" -v ideal="$ideal" -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" \
    -v oa="$ours_answered" -v ca="$curl_answered" 'BEGIN {
  printf "| run | domains answered | time | vs the ideal %s s |\n|---|---:|---:|---:|\n", ideal
  printf "| quorvel-check, retry_marker, retries = 10, parallel = 4 | %d of %d | %.1f s | %.2fx |\n", oa, n, b - a, (b - a) / ideal
  printf "| xargs -P 4 + curl, again after 1 s while \"too many\" | %d of %d | %.1f s | %.2fx |\n", ca, n, d - c, (d - c) / ideal
}'
