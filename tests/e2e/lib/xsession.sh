# shellcheck shell=bash
# Shared by the end-to-end scripts (sourced): an X server of their own, the game's
# window and first frame, its exit, and number comparisons.
# Uses from the caller: OUT (a folder for the server's log), and for the functions
# that can fail the test, fail MESSAGE (it must not return).

at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 >= b + 0) }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 <= b + 0) }'; }

# --- Waiting for what the game shows, never for the clock ------------------------------------
# A step waits for the game's own signals: a line in its log, a frame it presented
# (run with VELLMORA_LOG=trace it logs "Frame N presented" for each one), a file.
# Each wait gives up after WAIT_LIMIT seconds, far beyond what a step takes on a
# loaded machine, and fails the test naming what did not come.
WAIT_LIMIT="${WAIT_LIMIT:-120}"
# Frames after which input sent to the game has been handled and its effect is on
# screen: the frame under way may have read its events before the input came; the
# next handles it (a click on the menu takes one frame for the press and one for
# the release); the X server shows a presented frame a little after the present.
INPUT_FRAMES=4

# game_running: the game (GAME_PID), if one was started, is still running.
game_running() { [[ -z "${GAME_PID:-}" ]] || kill -0 "$GAME_PID" 2>/dev/null; }

# wait_until WHAT COMMAND...: runs COMMAND until it succeeds; fails naming WHAT
# after WAIT_LIMIT seconds, or at once if the game ends meanwhile.
wait_until() {
    local what="$1" deadline=$((SECONDS + WAIT_LIMIT))
    shift
    until "$@"; do
        game_running || fail "the game ended while waiting for $what"
        ((SECONDS < deadline)) || fail "no $what within $WAIT_LIMIT s"
        sleep 0.05
    done
}
wait_for_file() { wait_until "file $1" test -e "$1"; }
wait_for_gone() { wait_until "removal of $1" test ! -e "$1"; }
# wait_for_log PATTERN [FILE]: FILE (default LOG) gains a line matching PATTERN (ERE).
wait_for_log() { wait_until "log line '$1' in ${2:-$LOG}" grep -Eq -- "$1" "${2:-$LOG}"; }

# frame_count: the number of the last frame the game (LOG) logged as presented, 0 before any.
frame_count() {
    local line
    line="$(tac "$LOG" 2>/dev/null | grep -m1 -o '] Frame [0-9]* presented' || true)"
    line="${line//[^0-9]/}"
    echo "${line:-0}"
}

# wait_frames N: the game (GAME_PID, logging to LOG) presents N more frames.
wait_frames() {
    local from now deadline=$((SECONDS + WAIT_LIMIT))
    from="$(frame_count)"
    while now="$(frame_count)" && ((now < from + $1)); do
        game_running || fail "the game ended while waiting for $1 frames"
        ((SECONDS < deadline)) || fail "the game presented $((now - from)) of $1 frames within $WAIT_LIMIT s"
        sleep 0.05
    done
}

# handled: the X server has passed on every input sent so far (a round trip on a
# connection of its own comes after the requests of those before it), then the
# game presents INPUT_FRAMES frames: what the input did is on screen.
handled() {
    xdotool getmouselocation >/dev/null || fail "the X server does not answer"
    wait_frames "$INPUT_FRAMES"
}

# start_xvfb: an X server on a free display; sets XVFB_PID and exports DISPLAY.
# Returns 1 if the server does not come up within WAIT_LIMIT seconds.
start_xvfb() {
    local display_file="$OUT/display" deadline=$((SECONDS + WAIT_LIMIT))
    # -noreset: by default the server resets when its last client leaves, and a
    # client connecting meanwhile (the game, while an xdotool search has just
    # closed) is refused, so the game failed to open the display now and then.
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$display_file" 2>"$OUT/xvfb.log" &
    XVFB_PID=$!
    until [[ -s "$display_file" ]]; do
        kill -0 "$XVFB_PID" 2>/dev/null && ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
    DISPLAY=":$(head -n1 "$display_file")"
    export DISPLAY
    # The game talks to this X server only.
    unset WAYLAND_DISPLAY
}

# start_wm: openbox on DISPLAY, once it has taken the screen; sets WM_PID.
start_wm() {
    command -v openbox >/dev/null || fail "openbox is not installed (scripts/setup installs it)"
    openbox >"$OUT/openbox.log" 2>&1 &
    WM_PID=$!
    wait_until "window manager on $DISPLAY" wm_running
}
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }

# await_first_frame LOG: waits for the game (GAME_PID) to show a window titled
# Vellmora and to log its first presented frame in LOG; sets WINDOW.
await_first_frame() {
    WINDOW=""
    wait_until "first frame of the game in a window titled Vellmora" first_frame_shown "$1"
}
first_frame_shown() {
    [[ -n "$WINDOW" ]] || WINDOW="$(xdotool search --name '^Vellmora$' 2>/dev/null | head -n1 || true)"
    [[ -n "$WINDOW" ]] && grep -q "First frame presented" "$1"
}

# wait_exit PID [LIMIT]: waits up to LIMIT seconds (default WAIT_LIMIT) for process
# PID (a child of this shell, so not from a subshell) to end; sets EXIT_STATUS to
# its status, or to "" when it is still running.
EXIT_STATUS=""
wait_exit() {
    local pid="$1" deadline=$((SECONDS + ${2:-$WAIT_LIMIT}))
    EXIT_STATUS=""
    while kill -0 "$pid" 2>/dev/null; do
        ((SECONDS < deadline)) || return 0
        sleep 0.05
    done
    EXIT_STATUS=0
    wait "$pid" || EXIT_STATUS=$?
}

# close_game XCLOSE: the window manager's close request to WINDOW; the game
# (GAME_PID) must end with status 0.
close_game() {
    "$1" "$WINDOW" || fail "could not send the close request"
    wait_exit "$GAME_PID"
    [[ -n "$EXIT_STATUS" ]] || fail "the game did not exit within $WAIT_LIMIT s of the close request"
    GAME_PID=""
    [[ "$EXIT_STATUS" == 0 ]] || fail "exit status $EXIT_STATUS after closing the window, expected 0"
}
