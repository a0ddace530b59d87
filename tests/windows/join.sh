#!/usr/bin/env bash
# The Windows game joins a Linux server: the unpacked release archive under Wine
# and the Linux game, one after the other, join the same vellmora-server (Linux,
# loopback) and stand where the server puts a newcomer. Their pictures of the
# server's world match within the tolerance of two software renderers (Wine's
# Vulkan lavapipe against the Linux build's OpenGL ES llvmpipe): a few texels
# differ along edges, nothing else.
# Args: $1 the zip, $2 the Linux build folder (vellmora, vellmora-server, xclose),
# $3 output folder. Wine's environment comes from scripts/windows.
set -euo pipefail

ZIP="$(realpath "$1")"
BUILD="$(realpath "$2")"
OUT="$(mkdir -p "$3" && realpath "$3")"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
LIB="$ROOT/tests/e2e/lib"
WINE=/usr/lib/wine/wine64
rm -rf "${OUT:?}"/*
LOG=""
STEP="setup"
# Pixels differing by more than TOLERANCE in a channel, as a fraction of the
# picture outside the HUD's corner, may be at most MOST_DIFFERENT.
TOLERANCE=24
MOST_DIFFERENT=0.03

fail() {
    echo "windows join: FAIL in step '$STEP': $*" >&2
    if [[ -n "$LOG" && -f "$LOG" ]]; then
        echo "--- game log (tail) ---" >&2
        tail -n 20 "$LOG" | tr -d '\r' >&2
    fi
    echo "screenshots: $OUT" >&2
    exit 1
}
step() {
    STEP="$1"
    echo "windows join: $1 (at ${SECONDS} s)" >&2
}

XVFB_PID="" GAME_PID="" SERVER_PID=""
cleanup() {
    local pid
    for pid in "$GAME_PID" "$SERVER_PID" "$XVFB_PID"; do
        if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
    local shot
    for shot in "$OUT"/*.ppm; do [[ -f "$shot" ]] && { convert "$shot" "${shot%.ppm}.png" || true; }; done
    rm -f "$OUT"/*.ppm "$OUT/console"
}
trap cleanup EXIT

# shellcheck source=../e2e/lib/xsession.sh
source "$LIB/xsession.sh"
shots() { python3 -B "$LIB/shots.py" "$@"; }
shot() { import -window "$WINDOW" -depth 8 "ppm:$OUT/$1.ppm" || fail "screenshot $1 failed"; }

# entered: waits (up to 120 s: Wine on a busy machine is slow) for the game's
# first frame of the server's world, then for its picture to hold still.
entered() {
    await_first_frame "$LOG"
    for _ in $(seq 1200); do
        grep -q "World entered: first frame" "$LOG" && break
        kill -0 "$GAME_PID" 2>/dev/null || fail "the game exited while joining"
        sleep 0.1
    done
    grep -q "World entered: first frame" "$LOG" || fail "the game did not enter the server's world"
    local i
    for i in $(seq 60); do
        shot "$1"
        if ((i > 1)) && at_most "$(shots changed "$OUT/$1.ppm" "$OUT/$1.prev.ppm" --hud)" 0; then return 0; fi
        cp "$OUT/$1.ppm" "$OUT/$1.prev.ppm"
        sleep 0.5
    done
    fail "$1: the picture does not settle"
}

step "the Linux server"
cd "$ROOT"
mkfifo "$OUT/console"
exec 9<>"$OUT/console"
VELLMORA_LOG=info "$BUILD/vellmora-server" --world "$OUT/server.vmw" --seed 1234 --port 0 <&9 \
    >"$OUT/server.out" 2>"$OUT/server.log" &
SERVER_PID=$!
PORT=""
for _ in $(seq 300); do
    PORT="$(sed -n 's/^listening on UDP port \([0-9]*\)$/\1/p' "$OUT/server.out")"
    [[ -n "$PORT" ]] && break
    sleep 0.1
done
[[ -n "$PORT" ]] || fail "the server named no port"

step "the Windows game joins"
python3 -m zipfile -e "$ZIP" "$OUT/unpacked" || fail "could not unpack $ZIP"
start_xvfb || fail "Xvfb did not start"
cd "$OUT/unpacked/vellmora-windows-x64"
mkdir -p "$OUT/windows-data"
LOG="$OUT/windows-data/vellmora.log"
ALSOFT_DRIVERS=null VELLMORA_LOG=info "$WINE" vellmora.exe --join "127.0.0.1:$PORT" --name windows \
    --data-dir "Z:$OUT/windows-data" >"$OUT/windows.stdout" 2>"$OUT/windows.stderr" &
GAME_PID=$!
entered windows
close_game "$BUILD/xclose"

step "the Linux game joins"
cd "$ROOT"
LOG="$OUT/linux.log"
ALSOFT_DRIVERS=null VELLMORA_LOG=info "$BUILD/vellmora" --join "127.0.0.1:$PORT" --name linux \
    --data-dir "$OUT/linux-data" >"$OUT/linux.stdout" 2>"$LOG" &
GAME_PID=$!
entered linux
close_game "$BUILD/xclose"

step "the two pictures"
DIFFERENT="$(shots changed "$OUT/windows.ppm" "$OUT/linux.ppm" --hud --tol "$TOLERANCE")"
echo "windows join: $DIFFERENT of the picture differs by more than $TOLERANCE" >&2
at_most "$DIFFERENT" "$MOST_DIFFERENT" ||
    fail "the Windows game's picture differs from the Linux game's in $DIFFERENT of its pixels"
echo stop >&9
wait_exit "$SERVER_PID" 20
SERVER_PID=""
[[ "$EXIT_STATUS" == 0 ]] || fail "the server's exit status was '$EXIT_STATUS'"
echo "windows join: PASS" >&2
