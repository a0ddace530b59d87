#!/usr/bin/env bash
# Leaving a world and entering another from the game menu, N times (20 by
# default), in the release game under Xvfb: prints the time from the menu
# click to the new world's first frame for each switch, their median, and the
# peak resident memory after the first switch and after the last.
# Usage: bench/world_switch.sh [build/vellmora] [switches]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
GAME="$(realpath "${1:-$ROOT/build/vellmora}")"
SWITCHES="${2:-20}"
OUT="$(mktemp -d)"
DATA="$OUT/data"
LOG="$OUT/game.log"
export XDG_DATA_HOME="$OUT/xdg"
GAME_PID=""
XVFB_PID=""
fail() {
    echo "world_switch: $*" >&2
    exit 1
}
cleanup() {
    [[ -n "$GAME_PID" ]] && kill -KILL "$GAME_PID" 2>/dev/null
    [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$OUT"
}
trap cleanup EXIT
# shellcheck source=../tests/e2e/lib/xsession.sh
source "$ROOT/tests/e2e/lib/xsession.sh"
# shellcheck source=../tests/e2e/lib/menu.sh
source "$ROOT/tests/e2e/lib/menu.sh"
alive() { kill -0 "$GAME_PID" 2>/dev/null; }
start_xvfb || fail "Xvfb did not start"

# Two worlds to go back and forth between, each with one change so both are kept.
mkdir -p "$DATA/worlds"
cd "$ROOT"
ALSOFT_DRIVERS=null VELLMORA_LOG=debug "$GAME" --data-dir "$DATA" --seed 7 >/dev/null 2>"$LOG" &
GAME_PID=$!
await_first_frame "$LOG"

entered() { grep -c "World entered" "$LOG" || true; }
# The world of the start gets a change (a block broken below the spawn), then a second one does.
xdotool mousemove --window "$WINDOW" 426 240 click 1
sleep 0.3
xdotool mousemove_relative -- 0 400
sleep 0.5
xdotool click 1
sleep 0.5
open_menu
click Worlds
click "New world"
click Create
for _ in $(seq 100); do (($(entered) >= 1)) && break; sleep 0.1; done
xdotool mousemove_relative -- 0 400
sleep 0.5
xdotool click 1
sleep 0.5

for i in $(seq "$SWITCHES"); do
    before="$(entered)"
    open_menu
    click Worlds
    # Back and forth between the start's world and the second one.
    if ((i % 2 == 1)); then pick "World 1"; else pick "World 2"; fi
    click Continue
    for _ in $(seq 200); do (($(entered) > before)) && break; sleep 0.05; done
    (($(entered) > before)) || fail "switch $i did not happen"
done
kill -TERM "$GAME_PID"
wait "$GAME_PID" || true
GAME_PID=""

grep "World entered" "$LOG" | tail -n "$SWITCHES" | sed -n 's/.*first frame \([0-9.]*\) ms.*peak RSS \([0-9.]*\) MB/\1 \2/p' >"$OUT/figures"
sort -n -k1,1 "$OUT/figures" | awk '{ print $1 }' >"$OUT/sorted"
read -r FIRST_RSS < <(head -n1 "$OUT/figures" | awk '{ print $2 }')
read -r LAST_RSS < <(tail -n1 "$OUT/figures" | awk '{ print $2 }')
awk -v n="$SWITCHES" -v first="$FIRST_RSS" -v last="$LAST_RSS" '
    { ms[NR] = $1 }
    END {
        printf "world switches: %d, menu click to first frame median %.1f ms (min %.1f, max %.1f); ", n, ms[int((n + 1) / 2)], ms[1], ms[n]
        printf "peak RSS after the first %.1f MB, after the last %.1f MB (%.3f x)\n", first, last, last / first
    }' "$OUT/sorted"
