#!/usr/bin/env bash
# The game's own keys in the real game under a real X server (Xvfb), driven by
# xdotool: key 5 selects block id 7 (the HUD's name is the one four wheel steps
# from id 3 show) and key 1 id 3 again; F2 with a file in the way of the
# screenshots folder logs one error and the game goes on, then F2 writes a PNG
# named by date and time whose pixels are those of a window screenshot taken
# just after (all but the frame-rate label); F3 shows the debug overlay in the
# top-right corner and hides it again; F11 makes the window fill the screen and
# the game draw at that size (seen in an F2 screenshot), and F11 again restores
# the window's size and position and the game's drawing size.
#
# Full screen needs a window manager: without one, SDL only changes its own idea
# of the window's size (it reports 1280 x 1024 while the X window stays 853 x 480,
# and keeps reporting 1280 x 1024 after leaving), so the test would measure
# nothing real. Every desktop has one; here openbox runs for the whole session.
# Args: $1 the vellmora binary, $2 output folder; screenshots stay in $2/game_keys.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=lib/prelude.sh
source "$ROOT/tests/e2e/lib/prelude.sh"
e2e_begin test_game_keys "$@"
[[ -x "$XCLOSE" ]] || fail "no xclose helper at $XCLOSE"

XVFB_PID=""
GAME_PID=""
WM_PID=""
SERVER_PID=""
cleanup() {
    local pid
    for pid in "$GAME_PID" "$WM_PID" "$XVFB_PID" "$SERVER_PID"; do
        if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
    # Screenshots stay as PNGs to look at; the raw ones are large.
    local f
    for f in "$OUT"/*.ppm; do [[ -e "$f" ]] && { convert "$f" "${f%.ppm}.png" || true; }; done
    rm -f "$OUT"/*.ppm "$OUT"/query.in "$OUT"/query.out
}
trap cleanup EXIT

# shellcheck source=lib/xsession.sh
source "$LIB/xsession.sh"
# shellcheck source=lib/view.sh
source "$LIB/view.sh"
start_queries

client_geometry() {
    xwininfo -id "$WINDOW" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
                                  /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

# wait_size W H: the X window's client area becomes W x H.
wait_size() { wait_until "client area of $1x$2" client_area_is "$1" "$2"; }
client_area_is() {
    local w h
    read -r _ _ w h <<<"$(client_geometry)"
    [[ "$w $h" == "$1 $2" ]]
}

# fullscreen_state: "yes" when the window manager reports the window full screen.
fullscreen_state() {
    if xprop -id "$WINDOW" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN; then echo yes; else echo no; fi
}

saved_at_least() { (($(grep -c "Screenshot saved: " "$LOG") >= $1)); }

# frame_file NAME W H: F2, then the new PNG it names becomes NAME.ppm; it must be
# W x H with no black areas, the HUD's text rows where they were at start (not
# scaled) and the crosshair centred: the frame was drawn at that size.
SAVED_COUNT=0
frame_file() {
    xdotool key --window "$WINDOW" F2
    SAVED_COUNT=$((SAVED_COUNT + 1))
    wait_until "screenshot saved by F2" saved_at_least "$SAVED_COUNT"
    local file size black bands cross x0 x1 y0 y1
    file="$(grep -Eo "Screenshot saved: .*" "$LOG" | sed -n "${SAVED_COUNT}p" | cut -d' ' -f3)"
    convert "$file" -depth 8 "ppm:$OUT/$1.ppm" || fail "$file is not an image"
    size="$(shots size "$OUT/$1.ppm")"
    black="$(shots black "$OUT/$1.ppm")"
    bands="$(shots bands "$OUT/$1.ppm")"
    cross="$(shots bright "$OUT/$1.ppm" $(($2 / 2 - 40)) $(($3 / 2 - 40)) $(($2 / 2 + 40)) $(($3 / 2 + 40)))"
    [[ "$size" == "$2 $3" ]] || fail "$1: the frame is $size, expected $2 $3"
    at_most "$black" 0.01 || fail "$1: the frame has black areas (fraction $black)"
    [[ "$bands" == "$START_BANDS" ]] || fail "$1: HUD text rows ($bands), at start ($START_BANDS): the frame is scaled"
    [[ "$cross" != none ]] || fail "$1: no crosshair near the centre"
    read -r x0 x1 y0 y1 <<<"$cross"
    # (+-2: at odd sizes the centre falls on a half pixel)
    ((x0 + x1 >= $2 - 2 && x0 + x1 <= $2 + 2 && y0 + y1 >= $3 - 2 && y0 + y1 <= $3 + 2)) ||
        fail "$1: crosshair ($cross) is not centred in $2 x $3"
}

# --- An X server with a window manager, the game in a folder of its own ---------------------------
start_xvfb || fail "Xvfb did not start"
start_wm

# Screenshots go below the working directory: a folder of the test's own, with
# the content reached through a link.
PLAY="$OUT/play"
mkdir -p "$PLAY"
ln -s "$ROOT/resources" "$PLAY/resources"
cd "$PLAY"

step "start"
ALSOFT_DRIVERS=null VELLMORA_LOG=trace "$GAME" --seed 1234 --data-dir "$PLAY" >"$OUT/stdout.log" 2>"$LOG" &
GAME_PID=$!
await_first_frame "$LOG"
shot start
read -r SW SH <<<"$(shots size "$OUT/start.ppm")"
[[ "$SW $SH" == "853 480" ]] || fail "first screenshot is ${SW}x${SH}, expected 853x480"
START_BANDS="$(shots bands "$OUT/start.ppm")"
read -r -a BANDS <<<"$START_BANDS"
((${#BANDS[@]} == 3)) || fail "expected three white text rows in the top-left corner, found '$START_BANDS'"
IFS=- read -r RATE_Y0 RATE_Y1 <<<"${BANDS[1]}"
IFS=- read -r NAME_Y0 NAME_Y1 <<<"${BANDS[2]}"
RATE_BOX="0,$((RATE_Y0 - 2)),320,$((RATE_Y1 + 3))"  # the frame-rate label, with its shadow
NAME_BOX="0,$((NAME_Y0 - 2)),320,$((NAME_Y1 + 3))"  # the selected block's name, with its shadow
[[ -e "$PLAY/screenshots" ]] && fail "the screenshots folder exists before any F2"

# --- Number keys --------------------------------------------------------------------------------
step "number keys"
xdotool key --window "$WINDOW" 5
wait_for key5 start above 10 text "$NAME_BOX" >/dev/null || fail "key 5 did not change the block name"
xdotool key --window "$WINDOW" 1
wait_for key1 start below 0 text "$NAME_BOX" >/dev/null || fail "key 1 did not bring back the name of block id 3"
# The wheel steps one id per notch: four steps from id 3 show the name of id 7.
xdotool mousemove --window "$WINDOW" 426 240 click 1  # captures the cursor
handled
previous=key1
for n in 1 2 3 4; do
    xdotool click 5
    wait_for "wheel$n" "$previous" above 10 text "$NAME_BOX" >/dev/null || fail "wheel step $n changed nothing"
    previous="wheel$n"
done
KEY5_NAME="$(shots text "$OUT/wheel4.ppm" "$OUT/key5.ppm" "$NAME_BOX")"
at_most "$KEY5_NAME" 0 || fail "key 5 shows another name than block id 7 ($KEY5_NAME text pixels differ)"
# Back to the block held at start: the frames below compare their text rows with
# the start's, and another name may reach lower (a descender).
xdotool key --window "$WINDOW" 1
wait_for key1_again start below 0 text "$NAME_BOX" >/dev/null || fail "key 1 did not bring back the name of block id 3"
xdotool key --window "$WINDOW" Escape
handled
xdotool key --window "$WINDOW" Escape  # the first also showed the game menu; this hides it
handled

# --- F2 with the folder blocked: one error line, the game goes on -----------------------------------
step "screenshot refused"
echo "not a folder" >"$PLAY/screenshots"
xdotool key --window "$WINDOW" F2
wait_for_log "Screenshot not saved"
[[ -f "$PLAY/screenshots" ]] || fail "the file in the way was replaced"
rm "$PLAY/screenshots"
shot after_refusal
wait_for still_drawing after_refusal above 1 text "$RATE_BOX" >/dev/null ||
    fail "no new frame after the refused screenshot (the frame-rate label never changed)"

# --- F2: the file holds the frame as the window shows it ---------------------------------------------
step "screenshot"
xdotool key --window "$WINDOW" F2
wait_for_log "Screenshot saved: "
SAVED_COUNT=1
handled # frames after the press, in which a second file would have been saved
shot window_after_f2
SAVED="$(grep -Eo "Screenshot saved: .*" "$LOG" | head -n1 | cut -d' ' -f3)"
[[ "$(grep -c "Screenshot saved: " "$LOG")" == 1 ]] || fail "one F2 press logged more than one saved file"
[[ "$SAVED" =~ ^$PLAY/screenshots/[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\.png$ ]] ||
    fail "the screenshot's name '$SAVED' is not <data folder>/screenshots/<date>_<time>.png"
[[ -f "$SAVED" ]] || fail "the log names $SAVED but there is no such file"
FILES="$(find "$PLAY/screenshots" -type f | wc -l)"
[[ "$FILES" == 1 ]] || fail "$FILES files in screenshots/, expected 1"
convert "$SAVED" -depth 8 "ppm:$OUT/f2_file.ppm" || fail "$SAVED is not an image"
[[ "$(shots size "$OUT/f2_file.ppm")" == "853 480" ]] || fail "the screenshot is $(shots size "$OUT/f2_file.ppm"), not 853 480"
F2_DIFF="$(shots changed "$OUT/f2_file.ppm" "$OUT/window_after_f2.ppm" --skip "$RATE_BOX")"
at_most "$F2_DIFF" 0 || fail "the screenshot differs from the window outside the frame-rate label (fraction $F2_DIFF)"
F2_CONTENT="$(shots changed "$OUT/f2_file.ppm" "$OUT/start.ppm" --box 0,100,853,480)"
at_most "$F2_CONTENT" 0 || fail "the screenshot's world differs from the first frame's (fraction $F2_CONTENT)"

# --- F3: the debug overlay in the top-right corner, then gone --------------------------------------
step "debug overlay"
OVERLAY_BOX="$((SW - 430)),0,$SW,260"
shot before_f3
xdotool key --window "$WINDOW" F3
SHOWN="$(wait_for overlay before_f3 above 0.3 changed --box "$OVERLAY_BOX")" ||
    fail "F3 did not show the overlay (changed fraction $SHOWN in its corner)"
REST="$(shots changed "$OUT/overlay.ppm" "$OUT/before_f3.ppm" --box 0,300,853,480)"
at_most "$REST" 0 || fail "the overlay changed the lower part of the frame (fraction $REST)"
xdotool key --window "$WINDOW" F3
HIDDEN="$(wait_for overlay_hidden before_f3 below 0 changed --box "$OVERLAY_BOX")" ||
    fail "the second F3 did not hide the overlay (fraction $HIDDEN still differs)"

# --- F11: full screen and back ------------------------------------------------------------------------
# The window's size and state come from the X server and the window manager; the
# size the game draws at comes from the frames themselves, through F2. (What the
# screen shows right after the window manager resizes the window is not used:
# under Xvfb and openbox with the software renderer it sometimes keeps showing
# the picture from before for many seconds while the game presents new frames.)
step "full screen"
read -r WX WY WW WH <<<"$(client_geometry)"
[[ "$WW $WH" == "853 480" ]] || fail "the window is ${WW}x${WH} before F11"
[[ "$(fullscreen_state)" == no ]] || fail "the window is full screen before F11"
read -r SCREEN_W SCREEN_H <<<"$(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')"
xdotool key --window "$WINDOW" F11
wait_size "$SCREEN_W" "$SCREEN_H"
read -r FX FY _ _ <<<"$(client_geometry)"
[[ "$FX $FY" == "0 0" ]] || fail "the full-screen window sits at ($FX, $FY), not at the screen's corner"
[[ "$(fullscreen_state)" == yes ]] || fail "the window manager does not report the window full screen"
frame_file fullscreen_frame "$SCREEN_W" "$SCREEN_H"

xdotool key --window "$WINDOW" F11
wait_size 853 480
read -r BX BY _ _ <<<"$(client_geometry)"
[[ "$BX $BY" == "$WX $WY" ]] || fail "back from full screen at ($BX, $BY), not at ($WX, $WY) as before"
[[ "$(fullscreen_state)" == no ]] || fail "the window manager still reports the window full screen"
frame_file windowed_frame 853 480

# --- Close ------------------------------------------------------------------------------------------------
step "close"
close_game "$XCLOSE"
ERRORS="$(grep -c "\[error\]" "$LOG" || true)"
[[ "$ERRORS" == 1 ]] || fail "expected the refused screenshot's error line only, found $ERRORS: $(grep "\[error\]" "$LOG" | head -n3)"
STEP=done
echo "test_game_keys: PASS (screenshots in $OUT)"
