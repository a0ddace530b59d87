# shellcheck shell=bash
# Clicking the game menu's widgets (sourced). The game, run with VELLMORA_LOG=debug,
# logs where each widget is drawn whenever that changes:
#   Menu widget "Worlds" at x0 y0 x1 y1
# Uses from the caller: LOG, WINDOW, fail; alive from view.sh.

MENU_MARK=0
# mark_log: widgets waited for from now on must be logged after this point.
mark_log() { MENU_MARK="$(wc -l <"$LOG")"; }

# await_widget LABEL: waits until LABEL was logged since the mark, then until its
# place holds still; prints its centre "x y".
await_widget() {
    local line="" i
    for i in $(seq 100); do
        line="$(tail -n +"$((MENU_MARK + 1))" "$LOG" | grep -F "Menu widget \"$1\" at" | tail -n1 || true)"
        [[ -n "$line" ]] && break
        alive || fail "the game is no longer running"
        sleep 0.1
    done
    [[ -n "$line" ]] || fail "the menu did not show \"$1\""
    sleep 0.3
    line="$(grep -F "Menu widget \"$1\" at" "$LOG" | tail -n1)"
    awk '{ print int(($(NF-3) + $(NF-1)) / 2), int(($(NF-2) + $NF) / 2) }' <<<"$line"
}

click_at() {
    xdotool mousemove --window "$WINDOW" "$1" "$2"
    sleep 0.1
    xdotool click 1
    sleep 0.3
}

# click LABEL: clicks a widget that leads to another screen: the next widgets
# waited for are those logged after it.
click() {
    local x y
    read -r x y <<<"$(await_widget "$1")"
    mark_log
    click_at "$x" "$y"
}

# pick LABEL: clicks a widget that keeps the screen as it is (a text field, a row).
pick() {
    local x y
    read -r x y <<<"$(await_widget "$1")"
    click_at "$x" "$y"
}

open_menu() {
    mark_log
    xdotool key --window "$WINDOW" Escape
}
