#!/usr/bin/env bash
# The timedemo in a real X server (Xvfb): `vellmora --timedemo` flies its path
# over the world of the fixed seed at the window's size, prints exactly one report
# line on stdout with consistent figures and ends with status 0 by itself.
# Args: $1 the vellmora binary, $2 output folder for logs.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=lib/prelude.sh
source "$ROOT/tests/e2e/lib/prelude.sh"
e2e_begin test_timedemo "$@"
LIMIT=400  # seconds; a software renderer on a busy CI machine is slow

XVFB_PID=""
GAME_PID=""
cleanup() {
    if [[ -n "$GAME_PID" ]]; then kill "$GAME_PID" 2>/dev/null || true; fi
    if [[ -n "$XVFB_PID" ]]; then kill "$XVFB_PID" 2>/dev/null || true; fi
    wait 2>/dev/null || true
}
trap cleanup EXIT

# shellcheck source=lib/xsession.sh
source "$LIB/xsession.sh"
start_xvfb || fail "Xvfb did not start"

cd "$ROOT"
ALSOFT_DRIVERS=null VELLMORA_LOG=info "$GAME" --timedemo >"$OUT/stdout.log" 2>"$LOG" &
GAME_PID=$!
wait_exit "$GAME_PID" "$LIMIT"
[[ -n "$EXIT_STATUS" ]] || fail "the timedemo did not end within $LIMIT s"
GAME_PID=""
[[ "$EXIT_STATUS" == 0 ]] || fail "the timedemo ended with status $EXIT_STATUS"

LINES="$(wc -l <"$OUT/stdout.log")"
[[ "$LINES" == 1 ]] || fail "stdout holds $LINES lines, expected the one report line: $(cat "$OUT/stdout.log")"
REPORT="$(cat "$OUT/stdout.log")"
NUM='([0-9]+(\.[0-9]+)?)'
PATTERN="^timedemo: 300 frames 853x480 seed 1: frame median $NUM ms, p95 $NUM ms, p99 $NUM ms; cpu update\+record median $NUM ms; first frame $NUM ms; peak RSS $NUM MB$"
[[ "$REPORT" =~ $PATTERN ]] || fail "report line not in the expected form: $REPORT"
MEDIAN="${BASH_REMATCH[1]}" P95="${BASH_REMATCH[3]}" P99="${BASH_REMATCH[5]}" CPU="${BASH_REMATCH[7]}"
FIRST="${BASH_REMATCH[9]}" RSS="${BASH_REMATCH[11]}"

# Consistent figures: frames take time, percentiles rise, the CPU part of a frame
# is part of it, and memory was measured.
at_least "$MEDIAN" 0.01 || fail "median frame time $MEDIAN ms"
at_least "$P95" "$MEDIAN" || fail "p95 $P95 below the median $MEDIAN"
at_least "$P99" "$P95" || fail "p99 $P99 below p95 $P95"
at_most "$CPU" "$MEDIAN" || fail "update+record $CPU ms exceeds the whole frame's median $MEDIAN ms"
at_least "$FIRST" 1 || fail "first frame after $FIRST ms"
at_least "$RSS" 1 || fail "peak RSS $RSS MB"

grep -q "World seed: 1$" "$LOG" || fail "the log does not name the timedemo's fixed seed"
if grep -q "\[error\]" "$LOG"; then fail "the game logged errors: $(grep -m1 "\[error\]" "$LOG")"; fi
echo "test_timedemo: PASS ($REPORT)"
