#!/usr/bin/env bash
# Playing together end to end: a real vellmora-server on a loopback port and two
# real games, each in an X server of its own, joined with --join.
#   - Bee starts in a world of her own and joins from the menu's "Join a server"
#     screen; Ann joins with --join. When Ann joins and walks ahead, Bee's picture shows Ann's
#     figure (and name tag) straight ahead, where nothing was before she joined.
#   - Ann turns aside, places a block in Bee's view and breaks it again: Bee's
#     picture shows each, beside Ann's figure.
#   - Ann's chat line appears in Bee's lower left.
#   - The server is stopped: both games show the reason in the menu, the menu
#     answers clicks, and Quit ends each game with status 0.
# Args: $1 the vellmora binary, $2 output folder; screenshots are kept there.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=lib/prelude.sh
source "$ROOT/tests/e2e/lib/prelude.sh"
e2e_begin test_multiplayer "$@"
SERVER_BIN="$(dirname "$GAME")/vellmora-server"
[[ -x "$SERVER_BIN" ]] || fail "no server binary beside the game"
BASE="$OUT"
# Level ground ahead of the spawn.
SEED=7
QUARTER_TURN=783  # mouse counts for 90 degrees at the default sensitivity

XVFB_A="" XVFB_B="" PID_A="" PID_B="" SRV_PID="" SERVER_PID="" GAME_PID=""
KEPT=()
cleanup() {
    local pid
    for pid in "$PID_A" "$PID_B" "$SRV_PID"; do
        if [[ -n "$pid" ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
    done
    for pid in "$XVFB_A" "$XVFB_B" "$SERVER_PID"; do
        if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
    local name
    for name in "${KEPT[@]}"; do convert "$BASE/$name.ppm" "$BASE/$name.png" || true; done
    rm -f "$BASE"/*.ppm "$BASE"/query.in "$BASE"/query.out "$BASE/console"
}
trap cleanup EXIT

# shellcheck source=lib/xsession.sh
source "$LIB/xsession.sh"
# shellcheck source=lib/view.sh
source "$LIB/view.sh"
# shellcheck source=lib/menu.sh
source "$LIB/menu.sh"
start_queries

# use a|b: the display, window, process and log the helpers below act on.
use() {
    if [[ "$1" == a ]]; then
        DISPLAY="$DISPLAY_A" WINDOW="$WINDOW_A" GAME_PID="$PID_A" LOG="$BASE/ann.log"
    else
        DISPLAY="$DISPLAY_B" WINDOW="$WINDOW_B" GAME_PID="$PID_B" LOG="$BASE/bee.log"
    fi
    export DISPLAY
}

# join NAME [menu]: the game joins the server as NAME on the current display
# (with --join, or from a world of its own through the menu) and waits for the
# server's world on screen; sets GAME_PID and WINDOW.
join() {
    local log="$BASE/$1.log"
    if [[ "${2:-}" == menu ]]; then
        ALSOFT_DRIVERS=null VELLMORA_LOG=trace "$GAME" --seed 3 --data-dir "$BASE/$1-data" \
            >"$BASE/$1.stdout" 2>"$log" &
        GAME_PID=$!
        await_first_frame "$log"
        LOG="$log"
        open_menu
        click "Join a server"
        pick "Server address"
        xdotool type --delay 30 "127.0.0.1:$PORT"
        pick "Your name"
        xdotool type --delay 30 "$1"
        click "Join"
    else
        ALSOFT_DRIVERS=null VELLMORA_LOG=trace "$GAME" --join "127.0.0.1:$PORT" --name "$1" \
            --data-dir "$BASE/$1-data" >"$BASE/$1.stdout" 2>"$log" &
        GAME_PID=$!
        await_first_frame "$log"
    fi
    LOG="$log"
    wait_for_log "World entered: first frame"
}

# box_of A B [SKIP]: the box around what differs between screenshots A and B
# outside the HUD's corner (and SKIP).
box_of() { shots diffbox "$BASE/$1.ppm" "$BASE/$2.ppm" ${3:+--skip "$3"}; }
# The chat's lines in the lower left ("ann joined the game").
CHAT_AREA="0,380,420,480"

# wait_diff NAME REF [SKIP]: a screenshot NAME after each new frame until something
# differs from REF outside the HUD (and SKIP); prints the milliseconds it took.
wait_diff() {
    local start box deadline=$((SECONDS + WAIT_LIMIT))
    start=$(now_ms)
    while :; do
        alive || fail "the game is no longer running"
        shot "$1"
        box="$(shots diffbox "$BASE/$1.ppm" "$BASE/$2.ppm" ${3:+--skip "$3"})"
        [[ "$box" != none ]] && break
        ((SECONDS < deadline)) || fail "$1: nothing changed within $WAIT_LIMIT s"
        wait_frames 1
    done
    echo $(($(now_ms) - start))
}

cd "$ROOT"
step "server"
mkfifo "$BASE/console"
exec 9<>"$BASE/console"
VELLMORA_LOG=info "$SERVER_BIN" --world "$BASE/server.vmw" --seed "$SEED" --port 0 <&9 \
    >"$BASE/server.out" 2>"$BASE/server.log" &
SRV_PID=$!
server_port() {
    kill -0 "$SRV_PID" 2>/dev/null || fail "the server exited: $(cat "$BASE/server.log")"
    PORT="$(sed -n 's/^listening on UDP port \([0-9]*\)$/\1/p' "$BASE/server.out")"
    [[ -n "$PORT" ]]
}
wait_until "port named by the server" server_port

step "two X servers"
OUT="$BASE/a"
mkdir -p "$OUT"
start_xvfb || fail "Xvfb A did not start"
DISPLAY_A="$DISPLAY" XVFB_A="$XVFB_PID"
OUT="$BASE/b"
mkdir -p "$OUT"
start_xvfb || fail "Xvfb B did not start"
DISPLAY_B="$DISPLAY" XVFB_B="$XVFB_PID"
OUT="$BASE"

step "Bee joins from the menu"
DISPLAY="$DISPLAY_B"
export DISPLAY
join bee menu
PID_B="$GAME_PID" WINDOW_B="$WINDOW"
use b
# A little down, so that Bee sees the ground Ann will break.
xdotool mousemove_relative -- 0 100
settled bee_alone
keep bee_alone

step "Ann joins and walks ahead"
DISPLAY="$DISPLAY_A"
export DISPLAY
join ann
PID_A="$GAME_PID" WINDOW_A="$WINDOW"
use a
hold_key w 0.7
use b
settled bee_sees_ann
keep bee_sees_ann
read -r X0 Y0 X1 Y1 COUNT <<<"$(box_of bee_alone bee_sees_ann "$CHAT_AREA")" || true
[[ "${X0:-none}" != none ]] || fail "Bee's picture did not change when Ann joined and walked ahead"
# Straight ahead: about the middle column of Bee's 853-pixel-wide picture, a
# figure's width across, and some rows of it.
CENTRE=$(((X0 + X1) / 2))
((CENTRE > 376 && CENTRE < 476)) || fail "Ann's figure is not straight ahead: it changed $X0 $Y0 $X1 $Y1"
((X1 - X0 < 200)) || fail "more than a figure changed in Bee's picture: $X0 $Y0 $X1 $Y1"
((COUNT > 150)) || fail "too little of Ann shows in Bee's picture: $COUNT pixels"
echo "test_multiplayer: Ann's figure in Bee's picture at $X0 $Y0 $X1 $Y1 ($COUNT pixels)" >&2
FIGURE_X0="$X0" FIGURE_X1="$X1"

step "Ann places a block and breaks it in Bee's view"
use a
# Half a right angle aside and down: the block she aims at lies beside her in Bee's view.
xdotool mousemove_relative -- $((QUARTER_TURN / 2)) 0
handled
xdotool mousemove_relative -- 0 300
settled ann_aiming
keep ann_aiming
# Bee's picture once Ann's turn (her figure's head) has reached it.
use b
settled bee_before_place
keep bee_before_place

# beside_ann NAME REF WHAT: Bee's picture NAME comes to differ from REF, and what
# differs is centred beside Ann's figure, not on it (her own changes, a turn of the
# head, are centred on it).
beside_ann() {
    local ms x0 y0 x1 y1
    ms="$(wait_diff "$1" "$2" "$CHAT_AREA")"
    keep "$1"
    read -r x0 y0 x1 y1 _ <<<"$(box_of "$2" "$1" "$CHAT_AREA")"
    local centre=$(((x0 + x1) / 2))
    ((centre <= FIGURE_X0 || centre >= FIGURE_X1)) ||
        fail "what changed in Bee's picture ($x0 $y0 $x1 $y1) is Ann's figure, not $3 beside her"
    echo "test_multiplayer: Ann's $3 showed in Bee's picture at $x0 $y0 $x1 $y1 after $ms ms (screenshots included)" >&2
}
# A block standing on the ground: where Ann ends up after her walk depends on the
# frame rate, and from further away a hole in the ground is hidden by the terrain
# before her, where a block above it is not.
use a
press_button 3
use b
beside_ann bee_placed bee_before_place "placed block"
settled bee_placed
use a
press_button 1 # the block she placed is the one she aims at now
use b
beside_ann bee_broken bee_placed "break"

step "Ann's chat line in Bee's picture"
use b
settled bee_before_chat
use a
xdotool key t
handled
xdotool type --delay 40 "hello from ann"
xdotool key Return
use b
MS="$(wait_diff bee_chat bee_before_chat)"
keep bee_chat
read -r X0 Y0 X1 Y1 COUNT <<<"$(box_of bee_before_chat bee_chat)"
((X0 < 60 && Y0 > 300)) || fail "the change in Bee's picture is not the chat's lower left: $X0 $Y0 $X1 $Y1"
grep -q "<ann> hello from ann" "$BASE/server.log" || fail "the server did not relay the chat line"

step "the server stops"
MARK_A="$(wc -l <"$BASE/ann.log")" MARK_B="$(wc -l <"$BASE/bee.log")"
echo stop >&9
wait_exit "$SRV_PID"
[[ "$EXIT_STATUS" == 0 ]] || fail "the server's exit status was '$EXIT_STATUS', expected 0"
SRV_PID=""
for who in a b; do
    use "$who"
    wait_for_log "Disconnected from 127.0.0.1:$PORT: server stopped"
done

step "the menus answer and quit"
for who in a b; do
    use "$who"
    if [[ "$who" == a ]]; then MENU_MARK="$MARK_A"; else MENU_MARK="$MARK_B"; fi
    click "Back"
    click "Settings"
    click "Back"
    quit_game
    wait_exit "$GAME_PID"
    [[ "$EXIT_STATUS" == 0 ]] || fail "exit status '$EXIT_STATUS' after Quit, expected 0"
    if [[ "$who" == a ]]; then PID_A=""; else PID_B=""; fi
    if grep -E -q "\[(error|critical)\]|fatal" "$LOG"; then
        fail "the game logged errors: $(grep -E -m1 "\[(error|critical)\]|fatal" "$LOG")"
    fi
done
echo "test_multiplayer: PASS" >&2
