#!/usr/bin/env bash
# The dedicated server's figures, over loopback, with real processes:
#   1. load: BOTS headless players (vellmora-bot) for PLAY seconds, each making 5
#      edits a second and sending 20 poses a second; the server's CPU over a
#      steady window inside the play, the bytes per second each bot received, the
#      edit round trip (ask -> own echo) per bot and over all edits, and whether every bot and the
#      server ended with the same world hash;
#   2. join: a world of 100,000 stored changes; the time from a bot's connect to
#      its world being ready (terrain generated, changes applied), five joins.
#
#   bench/network.sh [BUILD_DIR]      (default: build; BOTS=32 PLAY=60 by default)
#
# Run from anywhere; the programs run from the repo root (the content). Prints a
# summary; the raw lines are kept in the output folder it names.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
BOTS="${BOTS:-32}"
PLAY="${PLAY:-60}"
OUT="$(mktemp -d /tmp/vellmora-network-bench.XXXXXX)"
cd "$ROOT"
say() { echo "network: $*"; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# shellcheck source=lib/server.sh
source "$ROOT/bench/lib/server.sh"

say "machine load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# --- 1. Load -----------------------------------------------------------------------------------
start_server "$OUT/load.vmw" "$OUT/server-load.txt"
say "server on port $PORT; $BOTS bots for $PLAY s"
pids=()
for i in $(seq "$BOTS"); do
  nice -n 5 "$BUILD/vellmora-bot" --server "127.0.0.1:$PORT" --name "bot$i" --seed "$i" --seconds "$PLAY" \
    --edits-per-second 5 --linger 12 --round-trips "$OUT/round-trips$i.txt" >"$OUT/bot$i.txt" 2>"$OUT/bot$i.err" &
  pids+=($!)
done
# The server's CPU over a window that starts once every bot has joined and ends
# before the first one stops.
window=$((PLAY - 15))
sleep 10
cpu0="$(ticks "$SERVER")"
sleep "$window"
cpu1="$(ticks "$SERVER")"
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
stop_server
say "machine load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$OUT" "$BOTS" "$cpu0" "$cpu1" "$window" "$(getconf CLK_TCK)" "$failed" <<'PY'
import glob, re, statistics, sys
out, bots, cpu0, cpu1, window, hz, failed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
lines = [open(f).read() for f in sorted(glob.glob(out + "/bot*.txt"))]
rx = re.compile(r"joined in (\d+) ms.*?(\d+) edits asked, (\d+) applied, (\d+) refused.*?p50 ([\d.]+) ms, p99 ([\d.]+) ms; received (\d+) B/s; world hash (\w+)")
rows = [m.groups() for m in (rx.search(l) for l in lines) if m]
server = open(out + "/server-load.txt").read()
server_hash = re.search(r"world hash (\w+)", server).group(1)
report = re.search(r"stopped after .*", server).group(0)
cpu = 100.0 * (cpu1 - cpu0) / hz / window
received = sorted(int(r[6]) for r in rows)
p99 = sorted(float(r[5]) for r in rows)
hashes = {r[7] for r in rows}
print(f"server: {report}")
print(f"bots reporting: {len(rows)} of {bots} ({failed} failed)")
print(f"server CPU over {window} s with every bot playing: {cpu:.1f} % of one core")
print(f"bytes per second to one bot: median {statistics.median(received):.0f}, max {max(received)}")
print(f"edit round trip p99 per bot: median {statistics.median(p99):.2f} ms, max {max(p99):.2f} ms; "
      f"p50 median {statistics.median(float(r[4]) for r in rows):.2f} ms")
samples = sorted(float(v) for f in glob.glob(out + "/round-trips*.txt") for v in open(f).read().split())
if samples:
    at = lambda p: samples[min(len(samples) - 1, int(p * len(samples)))]
    print(f"edit round trip over all {len(samples)} edits: p50 {at(0.5):.2f} ms, p99 {at(0.99):.2f} ms, max {samples[-1]:.2f} ms")
print(f"edits applied {sum(int(r[2]) for r in rows)}, refused {sum(int(r[3]) for r in rows)}")
print(f"world hashes: server {server_hash}, bots {sorted(hashes)}: "
      + ("all the same" if hashes == {server_hash} and len(rows) == bots else "DIFFERENT"))
PY

# --- 2. Join with 100,000 stored changes ------------------------------------------------------------
JOIN_WORLD="$OUT/join.vmw"
make_join_world "$JOIN_WORLD"
start_server "$JOIN_WORLD" "$OUT/server-join.txt"
for i in 1 2 3 4 5; do
  "$BUILD/vellmora-bot" --server "127.0.0.1:$PORT" --name "joiner$i" --seconds 0 --linger 0 \
    >>"$OUT/join.txt" 2>>"$OUT/join.err"
done
stop_server
sed -n 's/.*\(joined in [0-9]* ms with [0-9]* changes\).*/network: join: \1/p' "$OUT/join.txt"
say "raw output in $OUT"
