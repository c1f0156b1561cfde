#!/usr/bin/env bash
# Prints the check benchmarks as markdown tables: extraction and
# de-duplication beside rg and grep pipelines, then the status-query rate
# beside curl. Usage: bench/check/run.sh [build-dir] (default build/bench);
# the two programs are built there first when needed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/bench}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target check_extract_bench check_query_bench >/dev/null

echo "Extraction and de-duplication, all six suffixes ticked (best of 3; 1 run at 1,000,000):"
"$build/bench/check/check_extract_bench" --grep-up-to "${GREP_UP_TO:-100000}" 10000 100000 1000000
echo
echo "Status queries against the local stand-in, beside curl over the same URLs:"
"$build/bench/check/check_query_bench" 2000 20000
