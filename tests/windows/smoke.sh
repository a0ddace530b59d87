#!/usr/bin/env bash
# The Windows release archive, unpacked and played under Wine in a real X server
# (Xvfb). The executable is a GUI program (no console) with an icon and a version
# resource. Started in its folder, the window "Vellmora" opens with an 853 x 480
# client area; the first frame shows terrain, the HUD labels and the crosshair;
# the capturing click changes nothing; looking down at a block, one instant left
# click (press and release at once) breaks it; a broken block definition added to
# the unpacked resources prints its "[Atlas] " line on stdout and the game plays
# on; closing the window ends the game with status 0; the log is vellmora.log in
# the data folder, with the previous run's kept as vellmora.log.1. Started from
# another folder, the game finds the resources beside itself; with no resources
# anywhere, it shows a message box naming both places and the log, and writes
# the log.
# Args: $1 the zip, $2 the xclose helper (a Linux program), $3 output folder.
# Wine's environment (WINEPREFIX, VK_ICD_FILENAMES, ...) comes from scripts/windows.
set -euo pipefail

ZIP="$(realpath "$1")"
XCLOSE="$(realpath "$2")"
OUT="$(mkdir -p "$3" && realpath "$3")"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
LIB="$ROOT/tests/e2e/lib"
WINE=/usr/lib/wine/wine64
rm -rf "${OUT:?}"/*
# The game's data folder (never the prefix's real one); the game writes its log there.
DATA="$OUT/data"
LOG="$DATA/vellmora.log"
STEP="setup"

fail() {
    echo "windows smoke: FAIL in step '$STEP': $*" >&2
    if [[ -f "$LOG" ]]; then
        echo "--- game log (tail) ---" >&2
        tail -n 20 "$LOG" | tr -d '\r' >&2
    fi
    echo "screenshots: $OUT" >&2
    exit 1
}
step() {
    STEP="$1"
    echo "windows smoke: $1 (at ${SECONDS} s)" >&2
}

XVFB_PID=""
GAME_PID=""
cleanup() {
    # Only this test's processes: other Wine programs may share the prefix.
    if [[ -n "$GAME_PID" ]]; then kill "$GAME_PID" 2>/dev/null || true; fi
    if [[ -n "$XVFB_PID" ]]; then kill "$XVFB_PID" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    local shot
    for shot in "$OUT"/*.ppm; do [[ -f "$shot" ]] && { convert "$shot" "${shot%.ppm}.png" || true; }; done
    rm -f "$OUT"/*.ppm
}
trap cleanup EXIT

# shellcheck source=../e2e/lib/xsession.sh
source "$LIB/xsession.sh"
shots() { python3 -B "$LIB/shots.py" "$@"; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# --- The archive, unpacked, with one broken block definition added -----------------------------
step "unpack"
python3 -m zipfile -e "$ZIP" "$OUT/unpacked" || fail "could not unpack $ZIP"
GAME_DIR="$OUT/unpacked/vellmora-windows-x64"
for f in vellmora.exe SDL2.dll OpenAL32.dll webgpu_wrapper.dll README.txt resources/data/vellmora/block; do
    [[ -e "$GAME_DIR/$f" ]] || fail "the archive has no $f"
done
# Sorted after every real block, so the ids of the others stay as shipped.
BROKEN="resources/data/vellmora/block/zz_broken.json"
printf '{ "solid": true,\n' >"$GAME_DIR/$BROKEN"

# --- The executable: GUI subsystem, icon, version ---------------------------------------------------
step "executable"
# The PE header's subsystem field: 2 is the Windows GUI, 3 the console.
SUBSYSTEM="$(python3 - "$GAME_DIR/vellmora.exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(4096)
pe = struct.unpack_from("<I", data, 0x3C)[0]
assert data[pe:pe + 4] == b"PE\0\0", "no PE signature"
optional = pe + 24
assert struct.unpack_from("<H", data, optional)[0] == 0x20B, "not a PE32+ image"
print(struct.unpack_from("<H", data, optional + 68)[0])
PY
)" || fail "cannot read the PE header of vellmora.exe"
[[ "$SUBSYSTEM" == 2 ]] || fail "vellmora.exe has PE subsystem $SUBSYSTEM, expected 2 (Windows GUI)"
RESOURCES_RC="$(x86_64-w64-mingw32-windres -i "$GAME_DIR/vellmora.exe" -O rc 2>&1)" || fail "windres cannot read the resources: $RESOURCES_RC"
grep -q 'VALUE "ProductName", "Vellmora"' <<<"$RESOURCES_RC" || fail "no version resource naming the product"
grep -q 'VALUE "OriginalFilename", "vellmora.exe"' <<<"$RESOURCES_RC" || fail "the version resource names another file"
grep -q "RT_GROUP_ICON" <<<"$RESOURCES_RC" && grep -q "Has 4 elements" <<<"$RESOURCES_RC" ||
    fail "no icon resource with its four sizes"

# --- Start ----------------------------------------------------------------------------------------
start_xvfb || fail "Xvfb did not start"
step "start"
cd "$GAME_DIR"
mkdir -p "$DATA"
printf 'the run before\n' >"$LOG"
ALSOFT_DRIVERS=null VELLMORA_LOG=info "$WINE" vellmora.exe --seed 1234 --data-dir "Z:$DATA" \
    >"$OUT/stdout.log" 2>"$OUT/stderr.log" &
GAME_PID=$!
await_first_frame "$LOG"
[[ "$(cat "$LOG.1")" == "the run before" ]] || fail "the previous log was not kept as vellmora.log.1"
sleep 1

client_size() { xwininfo -id "$WINDOW" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'; }
read -r W H <<<"$(client_size)"
[[ "$W $H" == "853 480" ]] || fail "client area is ${W}x${H}, expected 853x480"

shot() { import -window "$WINDOW" -depth 8 "ppm:$OUT/$1.ppm" || fail "screenshot $1 failed"; }

# Under Wine on a software renderer a busy machine draws 1 to 20 frames a second,
# and each screenshot question takes a second or two: waits poll, with room.
PATIENCE=20

# wait_for NAME REF LIMIT TIMEOUT [shots changed ARGS]: screenshots as NAME until
# at least LIMIT of the box differs from REF; prints the last fraction.
wait_for() {
    local name=$1 ref=$2 limit=$3 timeout=$4 fraction
    shift 4
    local deadline=$(($(now_ms) + timeout * 1000))
    while :; do
        kill -0 "$GAME_PID" 2>/dev/null || return 1
        shot "$name"
        fraction="$(shots changed "$OUT/$name.ppm" "$OUT/$ref.ppm" "$@")"
        if at_least "$fraction" "$limit"; then break; fi
        if (($(now_ms) >= deadline)); then
            echo "$fraction"
            return 1
        fi
        sleep 0.2
    done
    echo "$fraction"
}

# --- The first frame: terrain, HUD labels, crosshair --------------------------------------------
step "first frame"
SKY="179,202,240"  # the sky colour as an sRGB surface stores it
shot start
read -r SW SH <<<"$(shots size "$OUT/start.ppm")"
[[ "$SW $SH" == "853 480" ]] || fail "first screenshot is ${SW}x${SH}"
BLACK="$(shots black "$OUT/start.ppm")"
at_most "$BLACK" 0.01 || fail "the first frame has black areas (fraction $BLACK)"
# The spawn point is the top of its column, so the lower part of the view is ground.
GROUND_SKY="$(shots near "$OUT/start.ppm" 0 330 853 480 "$SKY" 3)"
at_most "$GROUND_SKY" 0.5 || fail "no terrain in the lower part of the first frame (sky fraction $GROUND_SKY)"
BANDS="$(shots bands "$OUT/start.ppm")"
read -r -a BAND_LIST <<<"$BANDS"
((${#BAND_LIST[@]} == 3)) || fail "expected three HUD text rows in the top-left corner, found '$BANDS'"
CROSS="$(shots bright "$OUT/start.ppm" 386 200 466 280)"
[[ "$CROSS" != none ]] || fail "no crosshair in the centre"
read -r CX0 CX1 CY0 CY1 <<<"$CROSS"
((CX0 + CX1 >= 850 && CX0 + CX1 <= 854 && CY0 + CY1 >= 478 && CY0 + CY1 <= 482)) ||
    fail "crosshair ($CROSS) is not centred on (426.5, 240)"

# --- The capturing click acts on nothing ------------------------------------------------------------
step "capture"
xdotool mousemove --window "$WINDOW" 426 240
sleep 0.5
shot before_capture
xdotool click 1
sleep 1.5
shot captured
CAPTURED="$(shots changed "$OUT/captured.ppm" "$OUT/before_capture.ppm" --hud)"
at_most "$CAPTURED" 0 || fail "the capturing click changed the world (fraction $CAPTURED)"

# --- Look down at a block and break it with one instant click ----------------------------------------
step "look down"
# 0.115 degrees per count: 400 counts look 46 degrees down, where level ground
# lies 1.6 blocks ahead, within reach (see tests/e2e/test_play_session.sh).
xdotool mousemove_relative -- 0 400
wait_for look_down captured 0.2 "$PATIENCE" --hud >/dev/null || fail "mouse motion did not turn the view down"
outlined() {
    local found=0 run
    for run in $(shots outline "$OUT/$1.ppm"); do ((run >= 17)) && found=$((found + 1)); done
    ((found >= 3))
}
aimed=""
for attempt in 1 2 3 4; do
    sleep 0.5
    shot aimed
    if outlined aimed; then aimed=yes; break; fi
    cp "$OUT/aimed.ppm" "$OUT/turn_from.ppm"
    xdotool mousemove_relative -- 783 0  # a quarter turn
    wait_for turned turn_from 0.1 "$PATIENCE" --hud >/dev/null || fail "a quarter turn did not change the view"
done
[[ -n "$aimed" ]] || fail "no outlined block under the crosshair in four directions"

step "break"
xdotool click 1
BROKEN_CENTRE="$(wait_for broken aimed 0.3 "$PATIENCE" --box 366,180,486,300)" ||
    fail "an instant left click did not break the outlined block (centre changed $BROKEN_CENTRE)"

# --- Close ------------------------------------------------------------------------------------------
step "close"
close_game "$XCLOSE"
STDOUT="$(tr -d '\r' <"$OUT/stdout.log")"
EXPECTED="[Atlas] Failed to parse block definition: \"$BROKEN\""
grep -qxF "$EXPECTED" <<<"$STDOUT" || fail "stdout lacks the line '$EXPECTED'; it holds: $STDOUT"
if tr -d '\r' <"$LOG" | grep -q "\[error\]"; then
    fail "the game logged errors: $(tr -d '\r' <"$LOG" | grep -m1 "\[error\]")"
fi

# The figures for BENCHMARKS.md.
tr -d '\r' <"$LOG" | grep -E "Adapter: |Start-up \(ms\)|First frame presented|frame cpu:|Peak RSS" | sed 's/^/  /' >&2

# --- From another working folder: the resources beside the executable ----------------------------
step "start elsewhere"
ELSEWHERE="$OUT/elsewhere"
mkdir -p "$ELSEWHERE"
cd "$ELSEWHERE"
LOG="$OUT/data-elsewhere/vellmora.log"
ALSOFT_DRIVERS=null VELLMORA_LOG=info "$WINE" "$GAME_DIR/vellmora.exe" --seed 1234 --data-dir "Z:$OUT/data-elsewhere" \
    >"$OUT/elsewhere.stdout" 2>"$OUT/elsewhere.stderr" &
GAME_PID=$!
await_first_frame "$LOG"
close_game "$XCLOSE"

# --- No resources anywhere: a message box, and the reason in the log -------------------------------
step "no resources"
BARE="$OUT/bare"
mkdir -p "$BARE"
cp "$GAME_DIR"/*.exe "$GAME_DIR"/*.dll "$BARE/"
LOG="$OUT/data-bare/vellmora.log"
"$WINE" "$BARE/vellmora.exe" --data-dir "Z:$OUT/data-bare" >"$OUT/bare.stdout" 2>"$OUT/bare.stderr" &
GAME_PID=$!
BOX=""
for _ in $(seq 600); do
    kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended without showing a message box"
    BOX="$(xdotool search --name '^Vellmora stopped$' 2>/dev/null | head -n1 || true)"
    [[ -n "$BOX" ]] && break
    sleep 0.1
done
[[ -n "$BOX" ]] || fail "no message box titled 'Vellmora stopped' within 60 s"
import -window root -depth 8 "ppm:$OUT/message_box.ppm" || true
FATAL="$(tr -d '\r' <"$LOG" | grep "^vellmora: fatal: " || true)"
grep -q 'no "resources" folder in .*elsewhere.* (the working folder) nor in .*bare.* (the game.s folder)' <<<"$FATAL" ||
    fail "the log does not name both places: '$FATAL'"
# The window manager's close request, as a player closing the box.
"$XCLOSE" "$BOX" || fail "could not close the message box"
wait_exit "$GAME_PID" 20
[[ -n "$EXIT_STATUS" ]] || fail "the game did not end once its message box was closed"
GAME_PID=""
[[ "$EXIT_STATUS" == 1 ]] || fail "exit status $EXIT_STATUS after the fatal error, expected 1"
STEP=done
echo "windows smoke: PASS in ${SECONDS} s (screenshots in $OUT)"
