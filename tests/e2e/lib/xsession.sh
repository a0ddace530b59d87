# shellcheck shell=bash
# Shared by the end-to-end scripts (sourced): an X server of their own, the game's
# window and first frame, its exit, and number comparisons.
# Uses from the caller: OUT (a folder for the server's log), and for the functions
# that can fail the test, fail MESSAGE (it must not return).

at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 >= b + 0) }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 <= b + 0) }'; }

# start_xvfb: an X server on a free display; sets XVFB_PID and exports DISPLAY.
# Returns 1 if the server does not come up within 10 s.
start_xvfb() {
    local display_file="$OUT/display"
    # -noreset: by default the server resets when its last client leaves, and a
    # client connecting meanwhile (the game, while an xdotool search has just
    # closed) is refused, so the game failed to open the display now and then.
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$display_file" 2>"$OUT/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [[ -s "$display_file" ]] && break
        sleep 0.1
    done
    [[ -s "$display_file" ]] || return 1
    DISPLAY=":$(head -n1 "$display_file")"
    export DISPLAY
    # The game talks to this X server only.
    unset WAYLAND_DISPLAY
}

# await_first_frame LOG: waits up to 120 s for the game (GAME_PID) to show a window
# titled Vellmora and to log its first presented frame in LOG; sets WINDOW.
await_first_frame() {
    local log="$1"
    WINDOW=""
    for _ in $(seq 1200); do
        kill -0 "$GAME_PID" 2>/dev/null || fail "the game exited during start-up"
        if [[ -z "$WINDOW" ]]; then
            WINDOW="$(xdotool search --name '^Vellmora$' 2>/dev/null | head -n1 || true)"
        fi
        if [[ -n "$WINDOW" ]] && grep -q "First frame presented" "$log"; then
            return 0
        fi
        sleep 0.1
    done
    [[ -n "$WINDOW" ]] || fail "no window titled Vellmora within 120 s"
    fail "no frame presented within 120 s"
}

# wait_exit PID LIMIT: waits up to LIMIT seconds for process PID (a child of this
# shell, so not from a subshell) to end; sets EXIT_STATUS to its status, or to ""
# when it is still running.
EXIT_STATUS=""
wait_exit() {
    local pid="$1" limit="$2" waited=0
    EXIT_STATUS=""
    while kill -0 "$pid" 2>/dev/null; do
        ((waited >= limit * 10)) && return 0
        sleep 0.1
        waited=$((waited + 1))
    done
    EXIT_STATUS=0
    wait "$pid" || EXIT_STATUS=$?
}

# close_game XCLOSE: the window manager's close request to WINDOW; the game
# (GAME_PID) must end with status 0 within 10 s.
close_game() {
    "$1" "$WINDOW" || fail "could not send the close request"
    wait_exit "$GAME_PID" 10
    [[ -n "$EXIT_STATUS" ]] || fail "the game did not exit within 10 s of the close request"
    GAME_PID=""
    [[ "$EXIT_STATUS" == 0 ]] || fail "exit status $EXIT_STATUS after closing the window, expected 0"
}
