#!/usr/bin/env bash
# The verdict store's costs, beside the sqlite3 shell doing the same work:
#  1. what recording costs a run: quorvel-check over N names against the
#     instant stand-in, with a new store and with --no-store;
#  2. --changes and --history on a store of M verdicts (made with the
#     sqlite3 shell in the store's own schema), against the shell running
#     the same queries on the same file;
#  3. the file's size per verdict, and which tables and indexes take it
#     (the sqlite3 shell's dbstat table);
#  4. the same for a second run over the same domains.
# Usage: bench/store/run.sh BUILD_DIR [N] [M]   (defaults 100000, 1000000)
set -euo pipefail
build=${1:?build directory}
names=${2:-100000}
verdicts=${3:-1000000}
check=$build/cli/quorvel-check
standin=$build/tools/quorvel-standin
work=$(mktemp -d)
trap 'kill "$standin_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

"$standin" --block-every 3 >"$work/port" &
standin_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
export QUORVEL_CHECK_URL_PREFIX="http://127.0.0.1:$(sed 's/.*://' "$work/port")/4hq8tvwd/wxcheck?url="
seq 1 "$names" | sed 's/^/n/; s/$/x.com/' >"$work/pool.txt"

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
best() { local best=999999 t; for _ in 1 2 3; do t=$("$@"); best=$(echo "if ($t < $best) $t else $best" | bc); done; echo "$best"; }

run_plain() { seconds "$check" -q -j 8 --no-store "$work/pool.txt"; }
run_store() { rm -f "$work"/s.sqlite*; QUORVEL_STORE=$work/s.sqlite seconds "$check" -q -j 8 "$work/pool.txt"; }
plain=$(best run_plain)
stored=$(best run_store)
echo "recording: $names names, --no-store ${plain} s, with a new store ${stored} s, ratio $(echo "scale=3; $stored / $plain" | bc)"

# A store of M verdicts: the schema as the program makes it, then rows made
# by the shell: M/10 domains with 10 verdicts each, every fifth a change.
store=$work/big.sqlite
QUORVEL_STORE=$store "$check" -q -j 8 <<<"seed.com" >/dev/null 2>&1 || true
domains=$((verdicts / 10))
sqlite3 "$store" >/dev/null <<SQL
PRAGMA journal_mode = WAL;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $domains)
INSERT INTO domains(name) SELECT 'd' || i || '.com' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $verdicts - 1)
INSERT INTO verdicts(time, interface, domain, seq, spelt, verdict, reason, status, ms, quote)
SELECT 1700000000000 + i * 1000, 1, 2 + i % $domains, 0, NULL, (i / $domains) % 2, '', 200, 12, 1 FROM n
ORDER BY 2 + i % $domains, i;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $verdicts / 5 - 1)
INSERT INTO changes(time, interface, domain, from_verdict, to_verdict)
SELECT 1700000000000 + i * 5000, 1, 2 + i % $domains, i % 2, 1 - i % 2 FROM n;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
since=$(date -u -d @$((1700000000 + verdicts - 3600)) +%Y-%m-%dT%H:%M:%SZ)
ours_changes=$(best seconds env QUORVEL_STORE="$store" "$check" --changes "$since")
ours_history=$(best seconds env QUORVEL_STORE="$store" "$check" --history d777.com)
shell_changes=$(best seconds sqlite3 "$store" "SELECT c.time, i.name, d.name, c.from_verdict, c.to_verdict FROM changes c JOIN interfaces i ON i.id = c.interface JOIN domains d ON d.id = c.domain WHERE c.time >= $(( (1700000000 + verdicts - 3600) * 1000 )) ORDER BY c.time, c.id")
shell_history=$(best seconds sqlite3 "$store" "SELECT v.time, i.name, d.name, v.verdict, v.reason, v.status, v.ms FROM verdicts v JOIN domains d ON d.id = v.domain JOIN interfaces i ON i.id = v.interface WHERE d.name = 'd777.com' ORDER BY v.time DESC")
echo "--changes on $verdicts verdicts: ours ${ours_changes} s, sqlite3 shell ${shell_changes} s"
echo "--history on $verdicts verdicts: ours ${ours_history} s, sqlite3 shell ${shell_history} s"
rm -f "$work"/s.sqlite*
QUORVEL_STORE=$work/s.sqlite "$check" -q -j 8 "$work/pool.txt" >/dev/null 2>&1 || true
size=$(stat -c %s "$work/s.sqlite")
echo "size: $names verdicts of $names new domains in $size bytes, $((size / names)) bytes a verdict"
where_the_bytes_go() {
  sqlite3 "$work/s.sqlite" "SELECT '  ' || name || ': ' || printf('%.1f', sum(pgsize) * 1.0 / $names) || ' bytes a verdict ('
    || printf('%.1f', sum(unused) * 1.0 / $names) || ' of them unused)' FROM dbstat GROUP BY name
    HAVING sum(pgsize) > 4096 ORDER BY sum(pgsize) DESC" 2>/dev/null ||
    echo "  (this sqlite3 shell has no dbstat table)"
}
where_the_bytes_go
QUORVEL_STORE=$work/s.sqlite "$check" -q -j 8 "$work/pool.txt" >/dev/null 2>&1 || true
again=$(stat -c %s "$work/s.sqlite")
echo "size: $names more verdicts of the same domains add $((again - size)) bytes, $(((again - size) / names)) bytes a verdict"
