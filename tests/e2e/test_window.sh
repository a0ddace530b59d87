#!/usr/bin/env bash
# The real game in a real X server (Xvfb): the window opens as "Vellmora" with an
# 853 x 480 client area and the game's 64 x 64 icon, a click captures the cursor and mouse motion then turns
# the view up to the sky, Escape releases the cursor without quitting and later
# motion is ignored, a resize to 1000 x 600 is drawn edge to edge at the new
# size, and the window manager's close request ends the game with status 0.
# Args: $1 the vellmora binary, $2 output folder for logs and screenshots.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=lib/prelude.sh
source "$ROOT/tests/e2e/lib/prelude.sh"
e2e_begin test_window "$@"
[[ -x "$XCLOSE" ]] || fail "no xclose helper at $XCLOSE"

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
shots() { python3 -B "$LIB/shots.py" "$@"; }

# --- Without a display the game cannot start: one fatal line naming the cause -------
cd "$ROOT"
# no_display NAME EXPECTED ENV...: the game run with ENV exits non-zero, and its
# whole stderr is one fatal line containing EXPECTED.
no_display() {
    local name=$1 expected=$2 status
    shift 2
    set +e
    env -u WAYLAND_DISPLAY "$@" ALSOFT_DRIVERS=null timeout 60 "$GAME" >"$OUT/$name.out" 2>"$OUT/$name.log"
    status=$?
    set -e
    [[ "$status" != 0 && "$status" != 124 ]] || fail "$name: the game exited with status $status"
    [[ "$(wc -l <"$OUT/$name.log")" == 1 ]] || fail "$name: stderr is not one line: $(cat "$OUT/$name.log")"
    grep -q "^vellmora: fatal: .*$expected" "$OUT/$name.log" ||
        fail "$name: the fatal line does not say '$expected': $(cat "$OUT/$name.log")"
}
no_display no_display "no X11 display: the DISPLAY environment variable is not set" -u DISPLAY
# A display that no X server serves.
no_display unreachable_display 'cannot open the X11 display ":4711"' DISPLAY=:4711

# --- Arguments it cannot use: the usage line on stderr, status 2, no window -----------
for bad in "--bogus" "--seed x" "--seed"; do
    set +e
    # shellcheck disable=SC2086  # each case is several words on purpose
    env -u DISPLAY timeout 20 "$GAME" $bad >/dev/null 2>"$OUT/bad_args.log"
    BAD_STATUS=$?
    set -e
    [[ "$BAD_STATUS" == 2 ]] || fail "'$bad' exited with status $BAD_STATUS, not 2"
    grep -q "^usage: vellmora " "$OUT/bad_args.log" || fail "'$bad' printed no usage line"
done

# --- An X server on a free display -------------------------------------------------------
start_xvfb || fail "Xvfb did not start"

# --- Start the game and wait for its first frame --------------------------------------------
ALSOFT_DRIVERS=null VELLMORA_LOG=trace "$GAME" --seed 1234 >"$OUT/stdout.log" 2>"$LOG" &
GAME_PID=$!

await_first_frame "$LOG"
grep -q "World seed: 1234$" "$LOG" || fail "the log does not name the seed given with --seed"

client_size() { xwininfo -id "$WINDOW" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'; }
sized() { [[ "$(client_size)" == "$1 $2" ]]; }

read -r W H <<<"$(client_size)"
[[ "$W $H" == "853 480" ]] || fail "client area is ${W}x${H}, expected 853x480"

# SDL hands the icon to the window manager as _NET_WM_ICON: width, height, then
# the pixels as ARGB. The middle of the block is opaque.
ICON="$(xprop -id "$WINDOW" -notype 32c _NET_WM_ICON 2>/dev/null || true)"
read -r ICON_W ICON_H <<<"$(sed -E 's/^[^=]*= *//; s/,/ /g' <<<"$ICON" | awk '{print $1, $2}')"
[[ "$ICON_W $ICON_H" == "64 64" ]] || fail "the window's icon is '${ICON_W}x${ICON_H}', expected 64x64 ($ICON)"
MIDDLE="$(sed -E 's/^[^=]*= *//; s/,/ /g' <<<"$ICON" | awk '{print $(2 + 32 * 64 + 32 + 1)}')"
(( (MIDDLE >> 24 & 255) == 255 )) || fail "the icon's middle is not opaque ($MIDDLE)"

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
read -r SW SH <<<"$(shots size "$OUT/start.ppm")"
START_BLACK="$(shots black "$OUT/start.ppm")"
START_LABEL="$(shots bright "$OUT/start.ppm" 0 0 300 40)"
START_CROSS="$(shots bright "$OUT/start.ppm" 386 200 466 280)"
[[ "$SW $SH" == "853 480" ]] || fail "start screenshot is ${SW}x${SH}"
at_most "$START_BLACK" 0.01 || fail "start frame has black areas (fraction $START_BLACK)"
[[ "$START_LABEL" != none ]] || fail "no HUD label in the top left corner"
[[ "$START_CROSS" != none ]] || fail "no crosshair in the centre"
read -r CX0 CX1 CY0 CY1 <<<"$START_CROSS"
((CX0 + CX1 >= 850 && CX0 + CX1 <= 854 && CY0 + CY1 >= 478 && CY0 + CY1 <= 482)) ||
    fail "crosshair ($START_CROSS) is not centred on (426.5, 240)"

# Fraction of sky in a 120 x 120 box around the centre (the crosshair covers under 8 %).
centre_sky() { shots near "$OUT/$1.ppm" $(($2 - 60)) $(($3 - 60)) $(($2 + 60)) $(($3 + 60)) "$SKY" 3; }

# Mouse motion while the cursor is free does not turn the view: the world part of
# the frame (below the HUD labels) stays exactly as it was.
xdotool mousemove --window "$WINDOW" 100 300
xdotool mousemove_relative -- 600 100
handled
shot free_motion
FREE_CHANGED="$(shots changed "$OUT/free_motion.ppm" "$OUT/start.ppm" --box 0,100,853,480)"
at_most "$FREE_CHANGED" 0.001 || fail "mouse motion turned the view while the cursor was free (changed $FREE_CHANGED)"

# Click to capture the cursor, then move the mouse up: the view turns to the sky.
xdotool mousemove --window "$WINDOW" 426 240 click 1
handled
xdotool mousemove_relative -- 0 -1000
handled
shot look_up
UP_SKY="$(centre_sky look_up 426 240)"
at_least "$UP_SKY" 0.85 || fail "looking up after capturing the cursor does not show the sky (fraction $UP_SKY)"

# Escape releases the cursor and the game keeps running.
xdotool key --window "$WINDOW" Escape
handled
kill -0 "$GAME_PID" 2>/dev/null || fail "Escape ended the game"
xdotool key --window "$WINDOW" Escape  # hides the game menu the first one showed
handled

# --- Resize ---------------------------------------------------------------------------------------
xdotool windowsize "$WINDOW" 1000 600
wait_until "window size 1000x600" sized 1000 600
handled  # a few frames at the new size
shot resized
read -r RW RH <<<"$(shots size "$OUT/resized.ppm")"
NEW_BLACK="$(shots black "$OUT/resized.ppm")"
STRIP_BLACK="$(shots black "$OUT/resized.ppm" 853 0 1000 600)"
RESIZED_LABEL="$(shots bright "$OUT/resized.ppm" 0 0 300 40)"
RESIZED_CROSS="$(shots bright "$OUT/resized.ppm" 460 260 540 340)"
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
close_game "$XCLOSE"
if grep -q "\[error\]" "$LOG"; then fail "the game logged errors: $(grep -m1 "\[error\]" "$LOG")"; fi
if grep -q "Surface timeout" "$LOG"; then echo "test_window: note: surface timeouts were logged" >&2; fi
echo "test_window: PASS (screenshots in $OUT)"
