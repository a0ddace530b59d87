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

# shellcheck source=lib/view.sh
source "$LIB/view.sh"
# shellcheck source=lib/menu.sh
source "$LIB/menu.sh"
start_queries

# worlds_entered: how many worlds the game has entered so far (its timing lines).
worlds_entered() { grep -c "World entered: first frame" "$LOG" 2>/dev/null || true; }
# await_entry BEFORE: a world was entered since BEFORE were counted. The game
# builds the world while it goes on drawing, so what follows waits for it.
entered_since() { [[ "$(worlds_entered)" -gt "$1" ]]; }
await_entry() { wait_until "a world entered after $1" entered_since "$1"; }

# new_world NAME SEED: from the game menu, a new world with that name and seed, entered.
new_world() {
    local before
    before="$(worlds_entered)"
    open_menu
    click "Worlds"
    click "New world"
    pick "Name"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 30 "$1"
    pick "Seed"
    xdotool type --delay 30 "$2"
    click "Create"
    await_entry "$before"
}

start_xvfb || fail "Xvfb did not start"
start_wm
cd "$ROOT"

step "start"
LOG="$OUT/game.log"
ALSOFT_DRIVERS=null VELLMORA_LOG=trace "$GAME" --data-dir "$DATA" >"$OUT/game.stdout" 2>"$LOG" &
GAME_PID=$!
await_first_frame "$LOG"
[[ -f "$WORLDS/World 1.vmw" ]] || fail "the new world of the start is not kept in $WORLDS"

step "a new world from the menu"
new_world Alpha "$SEED"
wait_for_file "$WORLDS/Alpha.vmw"
# The world of the start was never changed: leaving it keeps nothing. (Had any
# menu click reached the world, it would be kept.) It goes before the new world
# is drawn.
wait_for_log "World entered: first frame"
[[ ! -e "$WORLDS/World 1.vmw" ]] || fail "the unchanged world of the start was kept"

step "an edit"
xdotool mousemove_relative -- 0 400
settled aimed
press_button 1
wait_changed broken aimed
settled before_leave
keep before_leave

step "leave it for another new world"
new_world Beta 8
wait_for_file "$WORLDS/Beta.vmw"
# Closed cleanly when left: its log folded into it and gone.
wait_for_gone "$WORLDS/Alpha.vmw-wal"
[[ -f "$WORLDS/Alpha.vmw" ]] || fail "Alpha is gone after leaving it"

step "continue the first"
ENTERED="$(worlds_entered)"
open_menu
click "Worlds"
pick "Alpha"
click "Continue"
await_entry "$ENTERED"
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
quit_game
wait_exit "$GAME_PID"
[[ -n "$EXIT_STATUS" ]] || fail "the game did not exit within $WAIT_LIMIT s of Quit"
GAME_PID=""
[[ "$EXIT_STATUS" == 0 ]] || fail "exit status $EXIT_STATUS after Quit, expected 0"
[[ -z "$(ls -A "$WORLDS")" ]] || fail "worlds left after quitting from an unchanged world: $(ls "$WORLDS")"
if grep -E -q "\[(error|critical)\]|fatal" "$LOG"; then fail "the game logged errors: $(grep -E -m1 "\[(error|critical)\]|fatal" "$LOG")"; fi
echo "test_menu: PASS" >&2
