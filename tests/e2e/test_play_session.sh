#!/usr/bin/env bash
# One whole play session of the real game in a real X server (Xvfb), played with
# xdotool: the HUD is up at the first frame; the capturing click changes nothing;
# mouse motion turns the view and a steep look down outlines the block ahead; a
# left click breaks it and a right click puts a block back, each with a burst of
# sound in the mix; a jump lifts the view and lands where it started; a double tap
# of Space whose taps reach the game frames apart still toggles flight; W and the
# arrow keys walk; the middle button picks a block and the wheel steps through the
# block names, stopping at both ends, one name per notch even when three notches
# arrive at once; a resized window is filled with the HUD at
# its pixel size; an unmapped and remapped window is drawn again; after Escape
# mouse motion and the wheel do nothing; closing the window ends the game with
# status 0 and no logged errors. Clicks, taps and notches are instant (no hold),
# and sent while the game is stopped, so that each arrives whole between two updates.
# Args: $1 the vellmora binary, $2 output folder; the screenshots of every step
# are kept in $2/play_session.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=lib/prelude.sh
source "$ROOT/tests/e2e/lib/prelude.sh"
e2e_begin test_play_session "$@"
MIX="$OUT/mix.wav"
[[ -x "$XCLOSE" ]] || fail "no xclose helper at $XCLOSE"

XVFB_PID=""
GAME_PID=""
SERVER_PID=""
KEPT=()
cleanup() {
    # A stopped game would not act on the kill until continued.
    if [[ -n "$GAME_PID" ]]; then kill -CONT "$GAME_PID" 2>/dev/null || true; fi
    if [[ -n "$GAME_PID" ]]; then kill "$GAME_PID" 2>/dev/null || true; fi
    if [[ -n "$XVFB_PID" ]]; then kill "$XVFB_PID" 2>/dev/null || true; fi
    if [[ -n "$SERVER_PID" ]]; then kill "$SERVER_PID" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    # The screenshots of the steps stay as PNGs; the raw ones and the mix are large.
    local name
    for name in "${KEPT[@]}"; do convert "$OUT/$name.kept.ppm" "$OUT/$name.png" || true; done
    rm -f "$OUT"/*.ppm "$OUT"/query.in "$OUT"/query.out
    if [[ "$STEP" == done ]]; then rm -f "$MIX"; fi
}
trap cleanup EXIT

# shellcheck source=lib/xsession.sh
source "$LIB/xsession.sh"

# shellcheck source=lib/view.sh
source "$LIB/view.sh"
# One Python process answers the screenshot and mix questions (see lib/serve.py).
start_queries
mix() { ask mix "$@"; }

# --- An X server on a free display, the game with its sound mixed into a WAV file ---------------
start_xvfb || fail "Xvfb did not start"

cat >"$OUT/alsoft.conf" <<EOF
drivers = wave
[wave]
file = $MIX
EOF

step "start"
cd "$ROOT"
# An ALSOFT_DRIVERS from the caller would outrank the config file's driver list.
ALSOFT_DRIVERS=wave ALSOFT_CONF="$OUT/alsoft.conf" VELLMORA_LOG=trace "$GAME" >"$OUT/stdout.log" 2>"$LOG" &
GAME_PID=$!

await_first_frame "$LOG"
# The sound engine's writer thread may lag the first frame on a busy machine.
wait_until "sound mix written to $MIX" test -s "$MIX"
RATE="$(mix rate "$MIX")"

# --- Helpers ---------------------------------------------------------------------------------------

# keep NAME: screenshot NAME as it is now becomes NAME.png at the end (names are reused).
keep() {
    cp "$OUT/$1.ppm" "$OUT/$1.kept.ppm"
    KEPT+=("$1")
}

# Frames come at 3 to 40 per second under software rendering, fewer on a loaded
# machine: checks poll frame by frame for the expected picture, and those that
# something did NOT change look once the game has drawn frames since the input
# (wait_for and same_after in lib/view.sh).

# between_updates XDOTOOL_COMMAND...: the input is sent while the game is stopped,
# so all of it (a press and its release, several notches) is handled before the
# next update. (The frame after the stop is longer by the stop.) A round trip to
# the X server after it: the server has passed the events on before the game reads again.
between_updates() {
    local status=0
    kill -STOP "$GAME_PID"
    xdotool "$@" || status=$?
    xdotool getmouselocation >/dev/null || status=$?
    kill -CONT "$GAME_PID"
    return "$status"
}
# An instant click (press and release together) of mouse button $1.
click() { between_updates click "$1"; }

# 0.115 degrees of view per mouse count: these are the counts for a quarter turn
# (yaw stays along an axis) and for a look 46 degrees down. Then the ray from the
# eye meets level ground 1.6 blocks ahead of the player's centre: within reach,
# and past the cells under the player's box (they end at most 1.3 ahead), so a
# broken block never leaves the player standing in its hole. Every generated block
# is solid, so the cells the box occupies are air and the ray's first block, and
# every cell after it, lies outside them: a block can always go back in the hole.
QUARTER_TURN=783
LOOK_DOWN=400

# turn NAME: a quarter turn to the right; the picture changes.
turn() {
    local ref="turn_from"
    shot "$ref"
    xdotool mousemove_relative -- "$QUARTER_TURN" 0
    wait_for "$1" "$ref" above 0.1 changed --hud >/dev/null || fail "a quarter turn did not change the view"
}

# outlined NAME: the block under the crosshair is outlined in screenshot NAME:
# for three of the four ways out of the centre, an edge of halved pixels crosses
# nearly all of the scan lines (the fourth edge may pass under the crosshair).
outlined() {
    local found=0 run
    for run in $(shots outline "$OUT/$1.ppm"); do
        if ((run >= 17)); then found=$((found + 1)); fi
    done
    ((found >= 3))
}

# target NAME: looking steeply down, turn until a block is outlined; the ground
# ahead may lie out of reach, past a drop, and from the top of a tree or a peak in
# every direction: then walk on and look again. The last screenshot is NAME.
target() {
    local round attempt
    for round in 1 2 3; do
        for attempt in 1 2 3 4; do
            handled
            shot "$1"
            if outlined "$1"; then return 0; fi
            turn "$1_turned"
        done
        hold_key w 0.6
    done
    keep "$1"
    fail "no outlined block under the crosshair (see $1.png)"
}

# The mix must be quiet before an action so that a burst after it is its own: wait
# for the last 0.3 s written to be silent (a block sound lasts 0.16 s); prints the
# frame the quiet reached.
quiet_before() {
    local now peak deadline=$((SECONDS + WAIT_LIMIT))
    while :; do
        now="$(mix frames "$MIX")"
        peak="$(mix peak "$MIX" $((now - RATE * 3 / 10)) "$now")"
        at_most "$peak" 0.001 && break
        ((SECONDS < deadline)) || fail "the mix did not fall quiet before $1 (peak $peak)"
        sleep 0.1
    done
    echo "$now"
}

# burst_after FRAME WHAT: a sound starts in the mix after FRAME.
burst_after() {
    local onset deadline=$((SECONDS + WAIT_LIMIT))
    while :; do
        onset="$(mix onset "$MIX" "$1" 0.01)"
        [[ "$onset" != none ]] && break
        ((SECONDS < deadline)) || fail "no sound was mixed after $2 within $WAIT_LIMIT s"
        sleep 0.1
    done
    echo "test_play_session:   sound after $2 began $(((onset - $1) * 1000 / RATE)) ms after the click" >&2
}

CENTRE_BOX="366,180,486,300"  # 120 x 120 around the crosshair at 853 x 480

# --- 1. The first frame: world, HUD labels and crosshair ---------------------------------------------
settled start
keep start
read -r SW SH <<<"$(shots size "$OUT/start.ppm")"
[[ "$SW $SH" == "853 480" ]] || fail "first screenshot is ${SW}x${SH}, expected 853x480"
START_BLACK="$(shots black "$OUT/start.ppm")"
at_most "$START_BLACK" 0.01 || fail "the first frame has black areas (fraction $START_BLACK)"
START_BANDS="$(shots bands "$OUT/start.ppm")"
read -r -a BANDS <<<"$START_BANDS"
((${#BANDS[@]} == 3)) || fail "expected three white text rows in the top-left corner, found '$START_BANDS'"
IFS=- read -r LABEL_Y0 LABEL_Y1 <<<"${BANDS[0]}"
IFS=- read -r NAME_Y0 NAME_Y1 <<<"${BANDS[2]}"
START_LABEL="$(shots bright "$OUT/start.ppm" 0 "$LABEL_Y0" 320 $((LABEL_Y1 + 1)))"
NAME_BOX="0,$((NAME_Y0 - 2)),320,$((NAME_Y1 + 3))"  # the selected block's name, with its shadow
START_CROSS="$(shots bright "$OUT/start.ppm" 386 200 466 280)"
[[ "$START_CROSS" != none ]] || fail "no crosshair in the centre"
read -r CX0 CX1 CY0 CY1 <<<"$START_CROSS"
((CX0 + CX1 >= 850 && CX0 + CX1 <= 854 && CY0 + CY1 >= 478 && CY0 + CY1 <= 482)) ||
    fail "crosshair ($START_CROSS) is not centred on (426.5, 240)"

# --- 2. The click that captures the cursor acts on nothing ----------------------------------------
step "capture"
xdotool mousemove --window "$WINDOW" 426 240  # motion with a free cursor: ignored
handled
shot before_capture
SILENT_FROM="$(mix frames "$MIX")"
click 1
CAPTURED="$(same_after captured before_capture changed --hud)"
keep captured
at_most "$CAPTURED" 0 || fail "the capturing click changed the world (fraction $CAPTURED)"

# --- 3. Looking around, then down at a block ------------------------------------------------------------
step "look around"
xdotool mousemove_relative -- 300 0
TURNED="$(wait_for turned_right captured above 0.2 changed --hud)" ||
    fail "mouse motion did not turn the view after the capture (changed $TURNED)"
keep turned_right
xdotool mousemove_relative -- -300 0
# The same counts back restore the yaw: the picture is the one before the turn.
BACK="$(wait_for turned_back captured below 0.01 changed --hud)" ||
    fail "turning back by the same counts did not restore the view (differs $BACK)"
xdotool mousemove_relative -- 0 -300
UP="$(wait_for looked_up turned_back above 0.2 changed --hud)" || fail "moving the mouse up did not tilt the view"
keep looked_up
# A view down the slope with the horizon at the top: the picture for the README.
xdotool mousemove_relative -- 0 474
wait_for showcase looked_up above 0.2 changed --hud >/dev/null || fail "moving the mouse down did not tilt the view"
keep showcase
xdotool mousemove_relative -- 0 $((LOOK_DOWN - 174))
wait_for look_down showcase above 0.2 changed --hud >/dev/null || fail "moving the mouse down did not tilt the view"
target look_down
keep look_down

# Released by Escape and captured again by a left click while a block is targeted:
# still nothing breaks and nothing sounds.
step "capture again"
xdotool key Escape
handled
xdotool key Escape  # the first also showed the game menu; this hides it, the cursor stays free
handled
xdotool mousemove_relative -- 0 -60
handled
xdotool mousemove --window "$WINDOW" 426 240
RELEASED="$(same_after released look_down changed --hud)"
at_most "$RELEASED" 0 || fail "after Escape mouse motion changed the view (fraction $RELEASED)"
click 1
RECAPTURED="$(same_after recaptured released changed --hud)"
keep recaptured
at_most "$RECAPTURED" 0 || fail "the capturing left click broke the targeted block (fraction $RECAPTURED)"
PEAK="$(mix peak "$MIX" "$SILENT_FROM" end)"
at_most "$PEAK" 0.001 || fail "the capturing clicks made a sound (peak $PEAK)"

# --- 4. Walking --------------------------------------------------------------------------------------
# walk KEY: holding KEY moves the player; against a wall, turn and try again.
walk() {
    local attempt moved
    for attempt in 1 2 3 4; do
        shot "walk_$1_from"
        hold_key "$1" 0.5
        moved="$(same_after "walk_$1" "walk_$1_from" changed --hud)"
        if at_least "$moved" 0.05; then
            keep "walk_$1"
            return 0
        fi
        turn "walk_$1_turned"
    done
    fail "holding $1 moved the player in none of four directions (changed $moved)"
}
step "walk"
for key in w Up Left Down Right; do walk "$key"; done

# --- 5. Jumping -----------------------------------------------------------------------------------------
step "jump"
handled
shot before_jump
# An instant tap. Not sent while the game is stopped: that would lengthen the next
# frame, and a jump (0.56 s) that fits in one frame is never seen. Press and release
# come a few milliseconds apart, so at these frame rates one update nearly always
# gets both.
xdotool key space getmouselocation >/dev/null
# A screenshot after each of the next frames, through the flight (about 0.56 s up and down).
for i in 1 2 3 4 5 6; do
    wait_frames 1
    shot "jump_$i"
done
LANDED="$(wait_for landed before_jump below 0 changed --hud)" ||
    fail "after the jump the view is not the one before it (fraction $LANDED)"
keep landed
ROSE=0
for i in 1 2 3 4 5 6; do
    if at_least "$(shots changed "$OUT/jump_$i.ppm" "$OUT/landed.ppm" --hud)" 0.2; then
        ROSE=$i
        keep "jump_$i"
        break
    fi
done
((ROSE > 0)) || fail "no screenshot during the jump differs from the view after landing"

# --- 5b. A double tap toggles flight, timed by when the keys were pressed ------------------------------
# The second tap is pressed about 0.15 s after the first, while the game is stopped,
# and reaches it over half a second after the first: timed by when the game handles
# them the taps are too far apart; timed by the key events' own times they are a
# double tap. Flying, held Space rises and the player stays up; walking, it lands.
step "double tap"
handled
shot before_flight
xdotool key space sleep 0.12 exec --sync --terminator END kill -STOP "$GAME_PID" END key space sleep 0.6 \
    exec --sync --terminator END kill -CONT "$GAME_PID" END
handled
hold_key space 0.5
FLOWN="$(same_after flying before_flight changed --hud)"
keep flying
at_least "$FLOWN" 0.05 || fail "a double tap with its taps handled frames apart did not toggle flight (changed $FLOWN)"
HOVER="$(same_after hovering flying changed --hud)"
at_most "$HOVER" 0 || fail "flying, the view kept moving (changed $HOVER)"
# Two taps handled together leave flight: the player falls back where it stood.
between_updates key --delay 100 space space
LANDED_AGAIN="$(wait_for landed_again before_flight below 0 changed --hud)" ||
    fail "after leaving flight the player did not land where it took off (differs $LANDED_AGAIN)"

# --- 6. Breaking the targeted block ---------------------------------------------------------------------
step "break"
target aimed
keep aimed
CLICK="$(quiet_before "the break")"
click 1
BROKEN="$(wait_for broken aimed above 0.3 changed --box "$CENTRE_BOX")" ||
    fail "a left click did not break the outlined block (centre changed $BROKEN)"
keep broken
burst_after "$CLICK" "the break"

# --- 7. Placing a block back ------------------------------------------------------------------------
step "place"
CLICK="$(quiet_before "the placement")"
click 3
PLACED="$(wait_for placed broken above 0.3 changed --box "$CENTRE_BOX")" ||
    fail "a right click did not place a block in the hole (centre changed $PLACED)"
keep placed
burst_after "$CLICK" "the placement"

# --- 8. Picking a block -------------------------------------------------------------------------------
# The block under the crosshair names another block than the one selected (the
# one placed in step 7 is the only exception in the world): turn away from it,
# and if the name stays, turn and try again.
step "pick"
turn pick_turned
PICKED=""
for attempt in 1 2 3 4; do
    target before_pick
    click 2
    if at_least "$(same_after picked before_pick text "$NAME_BOX")" 10; then
        PICKED=yes
        break
    fi
    turn pick_turned
done
keep before_pick
keep picked
[[ -n "$PICKED" ]] || fail "the middle button changed the selected block's name in none of four directions"
PICK_WORLD="$(shots changed "$OUT/picked.ppm" "$OUT/before_pick.ppm" --hud)"
at_most "$PICK_WORLD" 0 || fail "picking changed the world (fraction $PICK_WORLD)"

# --- 9. The wheel steps through the block names and stops at both ends -----------------------------
# scroll BUTTON FROM NAME: starting from screenshot FROM, wheel steps until the
# name stays; prints the number of steps that changed it; NAME.ppm shows the end,
# NAME_K.ppm the name after K steps.
scroll() {
    local button=$1 name=$3 steps=0 changed
    cp "$OUT/$2.ppm" "$OUT/$name.ppm"
    while ((steps < 100)); do
        cp "$OUT/$name.ppm" "$OUT/${name}_ref.ppm"
        xdotool click "$button"
        changed="$(same_after "$name" "${name}_ref" text "$NAME_BOX")"
        if ! at_least "$changed" 10; then
            cp "$OUT/${name}_ref.ppm" "$OUT/$name.ppm"
            break
        fi
        steps=$((steps + 1))
        cp "$OUT/$name.ppm" "$OUT/${name}_$steps.ppm"
    done
    # At the end further steps change nothing.
    for _ in 1 2 3; do xdotool click "$button"; done
    local after
    after="$(same_after "${name}_more" "$name" text "$NAME_BOX")"
    at_most "$after" 0 || fail "after the name stopped changing, more wheel steps changed it"
    echo "$steps"
}
step "scroll"
STEPS_ONE_WAY="$(scroll 5 picked scroll_last)" || exit 1
keep scroll_last
STEPS_BACK="$(scroll 4 scroll_last scroll_first)" || exit 1
keep scroll_first
echo "test_play_session:   wheel: $STEPS_ONE_WAY steps to the last block, $STEPS_BACK back to the first" >&2
# Back from the last block to the first, the way passes the picked one: it is longer.
((STEPS_BACK > STEPS_ONE_WAY)) ||
    fail "$STEPS_BACK steps from the last block to the first, but $STEPS_ONE_WAY from the picked one to the last"
# The first block is the one selected at start.
FIRST_NAME="$(shots text "$OUT/scroll_first.ppm" "$OUT/start.ppm" "$NAME_BOX")"
at_most "$FIRST_NAME" 0 || fail "the first block's name differs from the name shown at start"

# Three notches between two updates step three names: from the first block to the
# name that the way back showed three steps before its end.
step "three notches at once"
THIRD="scroll_first_$((STEPS_BACK - 3))"
between_updates click --repeat 3 --delay 20 5
wait_for notches_at_once scroll_first above 10 text "$NAME_BOX" >/dev/null || fail "three notches at once changed no name"
AT_ONCE="$(same_after notches_settled "$THIRD" text "$NAME_BOX")"
keep notches_settled
at_most "$AT_ONCE" 0 || fail "three notches between two updates did not step three block types (see notches_settled.png)"
# Key 1 takes the block held at start again: the frames below compare their text
# rows with the start's, and another name may reach lower (a descender).
xdotool key 1
wait_for key1 start below 0 text "$NAME_BOX" >/dev/null || fail "key 1 did not bring back the name shown at start"

# --- 10. Resize -----------------------------------------------------------------------------------------
step "resize"
client_size() { xwininfo -id "$WINDOW" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'; }
sized() { [[ "$(client_size)" == "$1 $2" ]]; }
xdotool windowsize "$WINDOW" 1000 600
wait_until "window size 1000x600" sized 1000 600
# drawn_at NAME W H: wait for a frame of that size drawn edge to edge, with the
# HUD rows where they were at start. Right after a resize the window may still
# show a frame of the old size stretched over it, text and all: the game has not
# yet handled the resize. It must do so within a few frames.
drawn_at() {
    local size black="" bands="" deadline=$((SECONDS + WAIT_LIMIT))
    while :; do
        alive || fail "the game is no longer running"
        shot "$1"
        size="$(shots size "$OUT/$1.ppm")"
        if [[ "$size" == "$2 $3" ]]; then
            black="$(shots black "$OUT/$1.ppm")"
            bands="$(shots bands "$OUT/$1.ppm")"
            if at_most "$black" 0.01 && [[ "$bands" == "$START_BANDS" ]]; then return 0; fi
        fi
        if ((SECONDS >= deadline)); then break; fi
        wait_frames 1
    done
    keep "$1"
    [[ "$size" == "$2 $3" ]] || fail "the screenshot is $size, expected ${2}x${3}"
    at_most "$black" 0.01 || fail "the ${2}x${3} frame has black areas (fraction $black)"
    fail "HUD text rows moved from ($START_BANDS) to ($bands): the frame is scaled"
}
drawn_at resized 1000 600
keep resized
# The HUD is drawn in pixels: the label keeps its box, the crosshair its size at the new centre.
RESIZED_LABEL="$(shots bright "$OUT/resized.ppm" 0 "$LABEL_Y0" 320 $((LABEL_Y1 + 1)))"
[[ "$RESIZED_LABEL" == "$START_LABEL" ]] || fail "label box changed from ($START_LABEL) to ($RESIZED_LABEL)"
check_cross() {
    local cross
    cross="$(shots bright "$OUT/$1.ppm" 460 260 540 340)"
    [[ "$cross" != none ]] || fail "no crosshair in the centre of $1"
    read -r RX0 RX1 RY0 RY1 <<<"$cross"
    DW=$(((RX1 - RX0) - (CX1 - CX0))) DH=$(((RY1 - RY0) - (CY1 - CY0)))
    ((DW >= -1 && DW <= 1 && DH >= -1 && DH <= 1)) || fail "crosshair size changed from ($START_CROSS) to ($cross)"
    ((RX0 + RX1 >= 998 && RX0 + RX1 <= 1002 && RY0 + RY1 >= 598 && RY0 + RY1 <= 602)) ||
        fail "crosshair ($cross) is not centred on (500, 300)"
}
check_cross resized

# --- 11. Unmapped (as when minimised) and mapped again: drawn again ---------------------------------
step "minimise and restore"
xdotool windowunmap "$WINDOW"
# Minimised for a moment, as a player would leave it. (No frame reaches the screen
# meanwhile: there is nothing to count.)
sleep 1.5
alive || fail "the game ended while its window was unmapped"
xdotool windowmap --sync "$WINDOW"
# Without a window manager nobody gives the keyboard focus back, as one would on restore.
xdotool windowfocus --sync "$WINDOW"
drawn_at restored 1000 600
keep restored
check_cross restored
# Frames keep coming and the cursor is still captured: motion turns the view.
xdotool mousemove_relative -- 0 -200
wait_for restored_turned restored above 0.2 changed --hud >/dev/null || fail "after restoring, mouse motion turns nothing"
keep restored_turned

# --- 12. Escape frees the cursor: motion and the wheel stop acting ----------------------------------
step "escape"
xdotool key Escape
handled
xdotool key Escape  # the game menu hidden again: the world alone, with the cursor free
handled
shot escaped
keep escaped
xdotool mousemove_relative -- 250 -120
FREE_MOTION="$(same_after escaped_motion escaped changed --hud)"
at_most "$FREE_MOTION" 0 || fail "mouse motion after Escape turned the view (fraction $FREE_MOTION)"
xdotool click 4
FREE_WHEEL="$(same_after escaped_wheel escaped_motion text "$NAME_BOX")"
at_most "$FREE_WHEEL" 0 || fail "a wheel step after Escape changed the selected block"
alive || fail "Escape ended the game"

# --- 13. Close --------------------------------------------------------------------------------------------
step "close"
close_game "$XCLOSE"
if grep -E -q "\[(error|critical)\]|fatal" "$LOG"; then
    fail "the game logged errors: $(grep -E -m1 "\[(error|critical)\]|fatal" "$LOG")"
fi

STEP=done
echo "test_play_session: PASS in ${SECONDS} s (screenshots in $OUT)"
