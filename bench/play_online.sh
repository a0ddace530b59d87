#!/usr/bin/env bash
# The game on a server, over loopback, with real processes (the game in Xvfb):
#   1. join: a server world of 100,000 stored changes; from the join asked for
#      (--join) to the first frame of the server's world, five joins;
#   2. others: the game joined and standing at the spawn for PLAY seconds: alone,
#      with BOTS headless players (vellmora-bot, no edits) walking around it, and
#      with BOTS standing in a block ahead of it in view: the game's network CPU
#      per frame and its frames per 5 s, from its own frame report (medians of
#      the report periods after the first).
#
#   bench/play_online.sh [BUILD_DIR]      (default: build; BOTS=31 PLAY=30)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
BOTS="${BOTS:-31}"
PLAY="${PLAY:-30}"
OUT="$(mktemp -d /tmp/vellmora-online-bench.XXXXXX)"
cd "$ROOT"
say() { echo "online: $*"; }

cleanup() {
  jobs -p | xargs -r kill 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# shellcheck source=lib/server.sh
source "$ROOT/bench/lib/server.sh"

Xvfb :93 -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
export DISPLAY=:93
sleep 1

# run_game LOG SECONDS: the game joined to the server for SECONDS, then closed.
run_game() {
  VELLMORA_LOG=info ALSOFT_DRIVERS=null "$BUILD/vellmora" --join "127.0.0.1:$PORT" --name "player" --data-dir "$OUT/data" \
    >/dev/null 2>"$1" &
  local game=$!
  sleep "$2"
  kill "$game" 2>/dev/null || true
  wait "$game" 2>/dev/null || true
}

say "machine load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# --- 1. Join with 100,000 stored changes --------------------------------------------------------
WORLD="$OUT/join.vmw"
make_join_world "$WORLD"
start_server "$WORLD" "$OUT/server-join.txt"
for i in 1 2 3 4 5; do
  run_game "$OUT/join$i.log" 6
  sed -n 's/.*World entered: first frame \([0-9.]*\) ms.*/\1/p' "$OUT/join$i.log" >>"$OUT/join-ms.txt"
done
stop_server
say "join -> first frame of the server's world (100,000 changes), ms: $(sort -n "$OUT/join-ms.txt" | tr '\n' ' ')"

# --- 2. Alone, then with the others -------------------------------------------------------------
# medians LOG: the medians over the report periods after the first of the
# network CPU and of the frames per 5 s.
medians() {
  grep "frame cpu:" "$1" | tail -n +2 | python3 -c '
import re, statistics, sys
net, frames = [], []
for line in sys.stdin:
    m = re.search(r"network cpu ([0-9.]+) ms", line)
    if m: net.append(float(m.group(1)))
    m = re.search(r"median over ([0-9]+) frames in ([0-9.]+) s", line)
    if m: frames.append(int(m.group(1)) * 5.0 / float(m.group(2)))
print("network cpu %s ms per frame, %s frames per 5 s" % (
    "%.4f" % statistics.median(net) if net else "n/a", "%.0f" % statistics.median(frames) if frames else "n/a"))
'
}
start_server "$OUT/others.vmw" "$OUT/server-others.txt"
run_game "$OUT/alone.log" "$PLAY"
say "alone: $(medians "$OUT/alone.log")"
bots=()
for i in $(seq "$BOTS"); do
  nice -n 5 "$BUILD/vellmora-bot" --server "127.0.0.1:$PORT" --name "walker$i" --seed "$i" --seconds $((PLAY + 20)) \
    --edits-per-second 0 --linger 0 >"$OUT/walker$i.txt" 2>&1 &
  bots+=($!)
done
sleep 5
run_game "$OUT/walking.log" "$PLAY"
say "with $BOTS others walking around: $(medians "$OUT/walking.log")"
kill "${bots[@]}" 2>/dev/null || true
wait "${bots[@]}" 2>/dev/null || true
# Eight columns 6 to 13 blocks ahead (+x, where the game looks), four rows across.
for i in $(seq 0 $((BOTS - 1))); do
  nice -n 5 "$BUILD/vellmora-bot" --server "127.0.0.1:$PORT" --name "stander$i" --seconds $((PLAY + 20)) \
    --edits-per-second 0 --linger 0 --stand-at "$((6 + i % 8)),$(((i / 8) * 3 / 2 - 2))" >"$OUT/stander$i.txt" 2>&1 &
done
sleep 8
run_game "$OUT/standing.log" "$PLAY"
say "with $BOTS others standing in view: $(medians "$OUT/standing.log")"
stop_server
say "raw output in $OUT"
