# shellcheck shell=bash
# Clicking the game menu's widgets (sourced). The game, run with VELLMORA_LOG=debug
# (or trace, which the frame waits need), logs where each widget is drawn whenever
# that changes:
#   Menu widget "Worlds" at x0 y0 x1 y1
# Uses from the caller: LOG, WINDOW, fail; the waits of xsession.sh.

MENU_MARK=0
# mark_log: widgets waited for from now on must be logged after this point.
mark_log() { MENU_MARK="$(wc -l <"$LOG")"; }

# await_widget LABEL: waits until LABEL was logged since the mark, then until its
# place holds still over frames; prints its centre "x y".
await_widget() {
    local line="" before deadline=$((SECONDS + WAIT_LIMIT))
    wait_until "menu widget \"$1\"" widget_logged "$1"
    # A new screen may still move its widgets while it finds its size.
    while :; do
        before="$(last_widget "$1")"
        wait_frames 2
        line="$(last_widget "$1")"
        [[ "$line" == "$before" ]] && break
        ((SECONDS < deadline)) || fail "the menu widget \"$1\" keeps moving"
    done
    awk '{ print int(($(NF-3) + $(NF-1)) / 2), int(($(NF-2) + $NF) / 2) }' <<<"$line"
}
widget_logged() { tail -n +"$((MENU_MARK + 1))" "$LOG" | grep -qF "Menu widget \"$1\" at"; }
last_widget() { grep -F "Menu widget \"$1\" at" "$LOG" | tail -n1; }

# click_at X Y: a click there; returns once the game has handled it (the menu takes
# its input in order, a frame for each press and release).
click_at() {
    xdotool mousemove --window "$WINDOW" "$1" "$2" click 1
    handled
}

# quit_game: clicks Quit, after which the game ends: there are no frames to wait for.
quit_game() {
    local at x y
    at="$(await_widget Quit)"
    read -r x y <<<"$at"
    xdotool mousemove --window "$WINDOW" "$x" "$y" click 1
}

# click LABEL: clicks a widget that leads to another screen: the next widgets
# waited for are those logged after it.
click() {
    local at x y
    at="$(await_widget "$1")"
    read -r x y <<<"$at"
    mark_log
    click_at "$x" "$y"
}

# pick LABEL: clicks a widget that keeps the screen as it is (a text field, a row).
pick() {
    local at x y
    at="$(await_widget "$1")"
    read -r x y <<<"$at"
    click_at "$x" "$y"
}

open_menu() {
    mark_log
    xdotool key --window "$WINDOW" Escape
    handled
}
