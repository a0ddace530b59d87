#!/usr/bin/env bash
# The real game in a real X server (Xvfb): the window opens as "Vellmora" with an
# 853 x 480 client area, a click captures the cursor and mouse motion then turns
# the view up to the sky, Escape releases the cursor without quitting and later
# motion is ignored, a resize to 1000 x 600 is drawn edge to edge at the new
# size, and the window manager's close request ends the game with status 0.
# Args: $1 the vellmora binary, $2 output folder for logs and screenshots.
set -euo pipefail

GAME="$(realpath "$1")"
OUT_BASE="${2:-$(mktemp -d)}"
mkdir -p "$OUT_BASE"
OUT="$(realpath "$OUT_BASE")/window"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
XCLOSE="$(dirname "$GAME")/xclose"
rm -rf "$OUT"
mkdir -p "$OUT"
LOG="$OUT/vellmora.log"

fail() {
    echo "test_window: FAIL: $*" >&2
    if [[ -f "$LOG" ]]; then
        echo "--- game log (tail) ---" >&2
        tail -n 20 "$LOG" >&2
    fi
    exit 1
}

[[ -x "$GAME" ]] || fail "no game binary at $GAME"
[[ -x "$XCLOSE" ]] || fail "no xclose helper at $XCLOSE"

XVFB_PID=""
GAME_PID=""
cleanup() {
    if [[ -n "$GAME_PID" ]]; then kill "$GAME_PID" 2>/dev/null || true; fi
    if [[ -n "$XVFB_PID" ]]; then kill "$XVFB_PID" 2>/dev/null || true; fi
    wait 2>/dev/null || true
}
trap cleanup EXIT

# Pixel checks on binary PPM copies of the screenshots, with the standard library only.
CHECK="$OUT/check.py"
cat >"$CHECK" <<'PY'
import sys

def load(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maxval; comments are not written by import
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit binary PPM"
    w, h, pixels = int(fields[1]), int(fields[2]), data[pos + 1:]
    return w, h, lambda x, y: tuple(pixels[(y * w + x) * 3:(y * w + x) * 3 + 3])

def fraction(px, x0, y0, x1, y1, test):
    hits = sum(test(px(x, y)) for y in range(y0, y1) for x in range(x0, x1))
    return hits / max((x1 - x0) * (y1 - y0), 1)

# check.py FILE QUERY...: one output line per query, so each screenshot is read once.
#   size                         -> "W H"
#   near:x0,y0,x1,y1,r,g,b,tol   -> fraction of the area within tol of the colour
#   black:x0,y0,x1,y1            -> fraction of the area that is pure black
#   bright:x0,y0,x1,y1           -> "xmin xmax ymin ymax" of the near-white (HUD) pixels, or "none"
#   changed:x0,y0,x1,y1          -> fraction of the area that differs from the file after --against
w, h, px = load(sys.argv[1])
queries = sys.argv[2:]
if queries[:1] == ["--against"]:
    _, _, other = load(queries[1])
    queries = queries[2:]
for query in queries:
    name, _, rest = query.partition(":")
    a = [int(v) for v in rest.split(",")] if rest else []
    if name == "size":
        print(w, h)
    elif name == "near":
        r, g, b, tol = a[4:]
        print(f"{fraction(px, *a[:4], lambda p: max(abs(p[0]-r), abs(p[1]-g), abs(p[2]-b)) <= tol):.4f}")
    elif name == "black":
        print(f"{fraction(px, *a[:4], lambda p: p == (0, 0, 0)):.4f}")
    elif name == "changed":
        x0, y0, x1, y1 = a
        print(f"{fraction(lambda x, y: (px(x, y), other(x, y)), x0, y0, x1, y1, lambda p: p[0] != p[1]):.4f}")
    elif name == "bright":
        x0, y0, x1, y1 = a
        hits = [(x, y) for y in range(y0, y1) for x in range(x0, x1) if min(px(x, y)) >= 235]
        xs, ys = [x for x, _ in hits], [y for _, y in hits]
        print(f"{min(xs)} {max(xs)} {min(ys)} {max(ys)}" if hits else "none")
    else:
        sys.exit(f"unknown query {query}")
PY

at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 >= b + 0) }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 <= b + 0) }'; }

# --- Without any display the game cannot start: one fatal line, non-zero status -----
cd "$ROOT"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY ALSOFT_DRIVERS=null timeout 60 "$GAME" >"$OUT/no_display.out" 2>"$OUT/no_display.log"
NO_DISPLAY_STATUS=$?
set -e
[[ "$NO_DISPLAY_STATUS" != 0 && "$NO_DISPLAY_STATUS" != 124 ]] ||
    fail "without a display the game exited with status $NO_DISPLAY_STATUS"
grep -q "^vellmora: fatal: " "$OUT/no_display.log" || fail "without a display there was no fatal message"

# --- An X server on a free display -------------------------------------------------------
DISPLAY_FILE="$OUT/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$DISPLAY_FILE" 2>"$OUT/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 100); do
    [[ -s "$DISPLAY_FILE" ]] && break
    sleep 0.1
done
[[ -s "$DISPLAY_FILE" ]] || fail "Xvfb did not start"
DISPLAY=":$(head -n1 "$DISPLAY_FILE")"
export DISPLAY
unset WAYLAND_DISPLAY

# --- Start the game and wait for its first frame --------------------------------------------
ALSOFT_DRIVERS=null VELLMORA_LOG=info "$GAME" >"$OUT/stdout.log" 2>"$LOG" &
GAME_PID=$!

WINDOW=""
for _ in $(seq 1200); do
    kill -0 "$GAME_PID" 2>/dev/null || fail "the game exited during start-up"
    if [[ -z "$WINDOW" ]]; then
        WINDOW="$(xdotool search --name '^Vellmora$' 2>/dev/null | head -n1 || true)"
    fi
    if [[ -n "$WINDOW" ]] && grep -q "First frame presented" "$LOG"; then
        break
    fi
    sleep 0.1
done
[[ -n "$WINDOW" ]] || fail "no window titled Vellmora within 120 s"
grep -q "First frame presented" "$LOG" || fail "no frame presented within 120 s"
sleep 1

client_size() { xwininfo -id "$WINDOW" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'; }

read -r W H <<<"$(client_size)"
[[ "$W $H" == "853 480" ]] || fail "client area is ${W}x${H}, expected 853x480"

# One capture: a PPM to check and a PNG of it to look at.
shot() {
    import -window "$WINDOW" -depth 8 "ppm:$OUT/$1.ppm" || fail "screenshot $1 failed"
    convert "$OUT/$1.ppm" "$OUT/$1.png" || true
}

# The sky colour (0.45, 0.59, 0.87) as an sRGB surface stores it.
SKY="179,202,240"

# The world is new every run, so what lies ahead is unknown: the checks look at
# the HUD (fixed pixel sizes) and, after turning the view straight up, at the
# sky above the spawn point, which is the top block of its column.
shot start
{
    read -r SW SH
    read -r START_BLACK
    read -r START_LABEL
    read -r START_CROSS
} < <(python3 "$CHECK" "$OUT/start.ppm" size "black:0,0,853,480" "bright:0,0,300,40" "bright:386,200,466,280")
[[ "$SW $SH" == "853 480" ]] || fail "start screenshot is ${SW}x${SH}"
at_most "$START_BLACK" 0.01 || fail "start frame has black areas (fraction $START_BLACK)"
[[ "$START_LABEL" != none ]] || fail "no HUD label in the top left corner"
[[ "$START_CROSS" != none ]] || fail "no crosshair in the centre"
read -r CX0 CX1 CY0 CY1 <<<"$START_CROSS"
((CX0 + CX1 >= 850 && CX0 + CX1 <= 854 && CY0 + CY1 >= 478 && CY0 + CY1 <= 482)) ||
    fail "crosshair ($START_CROSS) is not centred on (426.5, 240)"

# Fraction of sky in a 120 x 120 box around the centre (the crosshair covers under 8 %).
centre_sky() { python3 "$CHECK" "$OUT/$1.ppm" "near:$(($2 - 60)),$(($3 - 60)),$(($2 + 60)),$(($3 + 60)),$SKY,3"; }

# Mouse motion while the cursor is free does not turn the view: the world part of
# the frame (below the HUD labels) stays exactly as it was.
xdotool mousemove --window "$WINDOW" 100 300
sleep 0.5
xdotool mousemove_relative -- 600 100
sleep 2
shot free_motion
FREE_CHANGED="$(python3 "$CHECK" "$OUT/free_motion.ppm" --against "$OUT/start.ppm" "changed:0,100,853,480")"
at_most "$FREE_CHANGED" 0.001 || fail "mouse motion turned the view while the cursor was free (changed $FREE_CHANGED)"

# Click to capture the cursor, then move the mouse up: the view turns to the sky.
xdotool mousemove --window "$WINDOW" 426 240 click 1
sleep 1
xdotool mousemove_relative -- 0 -1000
sleep 2
shot look_up
UP_SKY="$(centre_sky look_up 426 240)"
at_least "$UP_SKY" 0.85 || fail "looking up after capturing the cursor does not show the sky (fraction $UP_SKY)"

# Escape releases the cursor and the game keeps running.
xdotool key --window "$WINDOW" Escape
sleep 1
kill -0 "$GAME_PID" 2>/dev/null || fail "Escape ended the game"

# --- Resize ---------------------------------------------------------------------------------------
xdotool windowsize "$WINDOW" 1000 600
for _ in $(seq 50); do
    [[ "$(client_size)" == "1000 600" ]] && break
    sleep 0.1
done
[[ "$(client_size)" == "1000 600" ]] || fail "window did not take the size 1000x600"
sleep 2  # a few frames at the new size
shot resized
{
    read -r RW RH
    read -r NEW_BLACK
    read -r STRIP_BLACK
    read -r RESIZED_LABEL
    read -r RESIZED_CROSS
} < <(python3 "$CHECK" "$OUT/resized.ppm" size "black:0,0,1000,600" "black:853,0,1000,600" \
    "bright:0,0,300,40" "bright:460,260,540,340")
[[ "$RW $RH" == "1000 600" ]] || fail "resized screenshot is ${RW}x${RH}"
at_most "$NEW_BLACK" 0.01 || fail "resized frame has black areas (fraction $NEW_BLACK)"
at_most "$STRIP_BLACK" 0.01 || fail "the strip right of x = 853 is black (fraction $STRIP_BLACK)"
# A surface left at the old size is stretched over the window: the HUD, drawn
# in pixels, would grow. The label must keep its pixel box, and the crosshair
# its size, now around the new centre (500, 300).
[[ "$RESIZED_LABEL" == "$START_LABEL" ]] ||
    fail "HUD label box changed from ($START_LABEL) to ($RESIZED_LABEL): the frame is scaled"
[[ "$RESIZED_CROSS" != none ]] || fail "no crosshair after the resize"
read -r RX0 RX1 RY0 RY1 <<<"$RESIZED_CROSS"
# (+-1: at 853 wide the centre falls on a half pixel)
DW=$(((RX1 - RX0) - (CX1 - CX0))) DH=$(((RY1 - RY0) - (CY1 - CY0)))
((DW >= -1 && DW <= 1 && DH >= -1 && DH <= 1)) ||
    fail "crosshair size changed from ($START_CROSS) to ($RESIZED_CROSS)"
((RX0 + RX1 >= 998 && RX0 + RX1 <= 1002 && RY0 + RY1 >= 598 && RY0 + RY1 <= 602)) ||
    fail "crosshair ($RESIZED_CROSS) is not centred on (500, 300)"
RESIZED_SKY="$(centre_sky resized 500 300)"
at_least "$RESIZED_SKY" 0.85 || fail "the view changed with the resize (sky fraction $RESIZED_SKY)"
kill -0 "$GAME_PID" 2>/dev/null || fail "the game died after the resize"

# --- Close ----------------------------------------------------------------------------------------
"$XCLOSE" "$WINDOW" || fail "could not send the close request"
STATUS=""
for _ in $(seq 100); do
    if ! kill -0 "$GAME_PID" 2>/dev/null; then
        set +e
        wait "$GAME_PID"
        STATUS=$?
        set -e
        break
    fi
    sleep 0.1
done
[[ -n "$STATUS" ]] || fail "the game did not exit within 10 s of the close request"
GAME_PID=""
[[ "$STATUS" == 0 ]] || fail "exit status $STATUS after closing the window, expected 0"
if grep -q "\[error\]" "$LOG"; then fail "the game logged errors: $(grep -m1 "\[error\]" "$LOG")"; fi
if grep -q "Surface timeout" "$LOG"; then echo "test_window: note: surface timeouts were logged" >&2; fi
echo "test_window: PASS (screenshots in $OUT)"
