#!/usr/bin/env bash
# The game menu end to end, with the real game in Xvfb under a window manager.
# Escape shows the menu; from it a new world is made with a name and a seed;
# a block is broken there; another new world is made (leaving the first), and
# the first is continued from the Worlds list: the picture equals the one
# before leaving it. The world the game started in was never changed, so it was
# not kept: the menu's clicks never broke or placed a block. Delete asks first,
# and Quit ends the game with status 0, leaving only the changed world.
# Args: $1 the vellmora binary, $2 output folder; screenshots are kept in $2/menu.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=lib/prelude.sh
source "$ROOT/tests/e2e/lib/prelude.sh"
e2e_begin test_menu "$@"
DATA="$OUT/data"
WORLDS="$DATA/worlds"
# Level ground in reach of a steep look down from the spawn point.
SEED=7
command -v openbox >/dev/null || fail "openbox is not installed (scripts/setup installs it)"

XVFB_PID=""
WM_PID=""
GAME_PID=""
SERVER_PID=""
KEPT=()
cleanup() {
    if [[ -n "$GAME_PID" ]]; then kill -KILL "$GAME_PID" 2>/dev/null || true; fi
    for pid in "$WM_PID" "$XVFB_PID" "$SERVER_PID"; do
        if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
    local name
    for name in "${KEPT[@]}"; do convert "$OUT/$name.ppm" "$OUT/$name.png" || true; done
    rm -f "$OUT"/*.ppm "$OUT"/query.in "$OUT"/query.out
}
trap cleanup EXIT

# shellcheck source=lib/xsession.sh
source "$LIB/xsession.sh"

mkfifo "$OUT/query.in" "$OUT/query.out"
python3 -B "$LIB/serve.py" <"$OUT/query.in" >"$OUT/query.out" &
SERVER_PID=$!
exec 7>"$OUT/query.in" 8<"$OUT/query.out"
ask() {
    local request="" word answer
    for word in "$@"; do request+="$(printf '%q' "$word") "; done
    echo "$request" >&7
    IFS= read -r answer <&8 || fail "the query helper stopped"
    [[ "$answer" != error:* ]] || fail "query '$*': $answer"
    echo "$answer"
}
shots() { ask shots "$@"; }
alive() { kill -0 "$GAME_PID" 2>/dev/null; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
shot() { import -window "$WINDOW" -depth 8 "ppm:$OUT/$1.ppm" || fail "screenshot $1 failed"; }
keep() { KEPT+=("$1"); }

# differ A B: pixels that differ between screenshots A and B outside the HUD's
# frame-rate line (the second text row, with its shadow).
differ() {
    local bands rate
    bands="$(shots bands "$OUT/$1.ppm")"
    read -r -a rows <<<"$bands"
    ((${#rows[@]} == 3)) || fail "$1: expected three HUD text rows, found '$bands'"
    IFS=- read -r R0 R1 <<<"${rows[1]}"
    rate="0,$((R0 - 1)),320,$((R1 + 3))"
    shots differ "$OUT/$1.ppm" "$OUT/$2.ppm" --except "$rate"
}

# settled NAME: a screenshot once two in a row agree outside the frame-rate line.
settled() {
    local previous="" i
    for i in $(seq 40); do
        shot "$1"
        if [[ -n "$previous" ]] && [[ "$(differ "$1" "$1.prev")" == 0 ]]; then return 0; fi
        cp "$OUT/$1.ppm" "$OUT/$1.prev.ppm"
        previous=yes
        sleep 0.3
    done
    fail "$1: the picture does not settle"
}

CENTRE_BOX="366,180,486,300"
wait_changed() {
    local deadline=$(($(now_ms) + $3 * 1000)) fraction
    while :; do
        alive || fail "the game is no longer running"
        shot "$1"
        fraction="$(shots changed "$OUT/$1.ppm" "$OUT/$2.ppm" --box "$CENTRE_BOX")"
        at_least "$fraction" 0.3 && return 0
        (($(now_ms) < deadline)) || fail "$1: the block under the crosshair did not change (centre changed $fraction)"
        sleep 0.2
    done
}

press_button() {
    xdotool mousedown "$1"
    sleep 0.4
    xdotool mouseup "$1"
}

# The menu logs where each widget is drawn (at debug level) whenever that changes.
LOGGED=0
mark_log() { LOGGED="$(wc -l <"$LOG")"; }
# await_widget LABEL: waits until the widget LABEL was logged since the last mark,
# then until its place holds still; prints its centre "x y".
await_widget() {
    local line="" i
    for i in $(seq 100); do
        line="$(tail -n +"$((LOGGED + 1))" "$LOG" | grep -F "Menu widget \"$1\" at" | tail -n1 || true)"
        [[ -n "$line" ]] && break
        alive || fail "the game is no longer running"
        sleep 0.1
    done
    [[ -n "$line" ]] || fail "the menu did not show \"$1\""
    sleep 0.3
    line="$(grep -F "Menu widget \"$1\" at" "$LOG" | tail -n1)"
    awk '{ print int(($(NF-3) + $(NF-1)) / 2), int(($(NF-2) + $NF) / 2) }' <<<"$line"
}
# click LABEL: clicks the middle of the menu widget LABEL, which leads to
# another screen: the next widgets waited for are those logged after it.
click() {
    local x y
    read -r x y <<<"$(await_widget "$1")"
    mark_log
    xdotool mousemove --window "$WINDOW" "$x" "$y"
    sleep 0.1
    xdotool click 1
    sleep 0.3
}
# pick LABEL: clicks a widget that keeps the screen as it is (a text field, a row).
pick() {
    local x y
    read -r x y <<<"$(await_widget "$1")"
    xdotool mousemove --window "$WINDOW" "$x" "$y"
    sleep 0.1
    xdotool click 1
    sleep 0.3
}
open_menu() {
    mark_log
    xdotool key --window "$WINDOW" Escape
}
# new_world NAME SEED: from the game menu, a new world with that name and seed.
new_world() {
    open_menu
    click "Worlds"
    click "New world"
    pick "Name"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 30 "$1"
    pick "Seed"
    xdotool type --delay 30 "$2"
    click "Create"
}

start_xvfb || fail "Xvfb did not start"
openbox >"$OUT/openbox.log" 2>&1 &
WM_PID=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || fail "openbox did not start"
cd "$ROOT"

step "start"
LOG="$OUT/game.log"
ALSOFT_DRIVERS=null VELLMORA_LOG=debug "$GAME" --data-dir "$DATA" >"$OUT/game.stdout" 2>"$LOG" &
GAME_PID=$!
await_first_frame "$LOG"
[[ -f "$WORLDS/World 1.vmw" ]] || fail "the new world of the start is not kept in $WORLDS"

step "a new world from the menu"
new_world Alpha "$SEED"
[[ -f "$WORLDS/Alpha.vmw" ]] || fail "no world file Alpha.vmw after Create"
# The world of the start was never changed: leaving it keeps nothing. (Had any
# menu click reached the world, it would be kept.)
for _ in $(seq 50); do [[ -e "$WORLDS/World 1.vmw" ]] || break; sleep 0.1; done
[[ ! -e "$WORLDS/World 1.vmw" ]] || fail "the unchanged world of the start was kept"

step "an edit"
xdotool mousemove_relative -- 0 400
sleep 1
settled aimed
press_button 1
wait_changed broken aimed 5
settled before_leave
keep before_leave

step "leave it for another new world"
new_world Beta 8
[[ -f "$WORLDS/Beta.vmw" ]] || fail "no world file Beta.vmw after Create"
[[ -f "$WORLDS/Alpha.vmw" && ! -e "$WORLDS/Alpha.vmw-wal" ]] || fail "Alpha was not closed cleanly when left"

step "continue the first"
open_menu
click "Worlds"
pick "Alpha"
click "Continue"
settled continued
keep continued
DIFF="$(differ continued before_leave)"
[[ "$DIFF" == 0 ]] || fail "$DIFF pixels differ between the world continued and the one left"
grep -q "World entered: first frame" "$LOG" || fail "no line timing the world switch"

step "delete asks first"
# Beta was never changed: leaving it for Alpha did not keep it.
[[ ! -e "$WORLDS/Beta.vmw" ]] || fail "the unchanged world Beta was kept"
new_world Gamma 9
open_menu
click "Worlds"
pick "Alpha"
click "Delete"
click "Keep it"
[[ -f "$WORLDS/Alpha.vmw" ]] || fail "Alpha was deleted without being confirmed"
pick "Alpha"
click "Delete"
click "Delete for good"
await_widget "New world" >/dev/null
[[ ! -e "$WORLDS/Alpha.vmw" ]] || fail "Alpha was not deleted after the confirmation"

step "quit from the menu"
click "Back"
click "Quit"
wait_exit "$GAME_PID" 10
[[ -n "$EXIT_STATUS" ]] || fail "the game did not exit within 10 s of Quit"
GAME_PID=""
[[ "$EXIT_STATUS" == 0 ]] || fail "exit status $EXIT_STATUS after Quit, expected 0"
[[ -z "$(ls -A "$WORLDS")" ]] || fail "worlds left after quitting from an unchanged world: $(ls "$WORLDS")"
if grep -E -q "\[(error|critical)\]|fatal" "$LOG"; then fail "the game logged errors: $(grep -E -m1 "\[(error|critical)\]|fatal" "$LOG")"; fi
echo "test_menu: PASS" >&2
