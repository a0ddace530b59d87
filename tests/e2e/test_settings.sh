#!/usr/bin/env bash
# Settings end to end with the real game in Xvfb: a wider field of view in
# settings.json changes the picture and survives a restart; a setting changed in
# the menu is written at once, keeping keys the game does not know; a damaged
# file gives the defaults, one warning line and settings.json.bad; a read-only
# data folder still plays, with one more HUD line saying worlds cannot be saved.
# Args: $1 the vellmora binary, $2 output folder; screenshots are kept in $2/settings.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=lib/prelude.sh
source "$ROOT/tests/e2e/lib/prelude.sh"
e2e_begin test_settings "$@"
DATA="$OUT/data"
SEED=7
[[ -x "$XCLOSE" ]] || fail "no xclose helper at $XCLOSE"

XVFB_PID=""
GAME_PID=""
SERVER_PID=""
LOCKED=""
KEPT=()
cleanup() {
    if [[ -n "$GAME_PID" ]]; then kill -KILL "$GAME_PID" 2>/dev/null || true; fi
    for pid in "$XVFB_PID" "$SERVER_PID"; do
        if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
    if [[ -n "$LOCKED" ]]; then chattr -i "$LOCKED" 2>/dev/null || chmod u+w "$LOCKED" || true; fi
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

# start NAME DATA_DIR: the game on seed $SEED with that data folder; waits for its first frame.
start() {
    LOG="$OUT/$1.log"
    ALSOFT_DRIVERS=null VELLMORA_LOG=trace "$GAME" --seed "$SEED" --data-dir "$2" >"$OUT/$1.stdout" 2>"$LOG" &
    GAME_PID=$!
    await_first_frame "$LOG"
}
warnings() { grep -c "^vellmora: settings" "$LOG" || true; }

start_xvfb || fail "Xvfb did not start"
cd "$ROOT"

step "defaults"
start defaults "$DATA"
[[ "$(warnings)" == 0 ]] || fail "warnings without a settings file: $(grep "^vellmora: settings" "$LOG")"
settled default_view
keep default_view
close_game "$XCLOSE"

step "a wider field of view"
printf '{"field_of_view": 90, "a_newer_games_key": [1, 2]}\n' >"$DATA/settings.json"
start wide "$DATA"
settled wide_view
keep wide_view
CHANGED="$(shots changed "$OUT/wide_view.ppm" "$OUT/default_view.ppm" --hud)"
at_least "$CHANGED" 0.3 || fail "a 90 degree field of view changed only $CHANGED of the picture"

step "a setting changed in the menu"
open_menu
click "Settings"
pick "Invert mouse Y"
click "Back"
wait_until "inverted mouse Y in settings.json" grep -q '"invert_mouse_y": true' "$DATA/settings.json"
grep -q '"field_of_view": 90' "$DATA/settings.json" || fail "the field of view was not kept"
grep -q '"a_newer_games_key"' "$DATA/settings.json" || fail "an unknown key was dropped"
[[ ! -e "$DATA/settings.json.new" ]] || fail "a temporary settings file was left behind"
close_game "$XCLOSE"

step "after a restart"
start restarted "$DATA"
settled restarted_view
DIFF="$(differ restarted_view wide_view)"
[[ "$DIFF" == 0 ]] || fail "after a restart $DIFF pixels differ from the wide view"
close_game "$XCLOSE"

step "a damaged file"
printf '{"field_of_view": 90,' >"$DATA/settings.json"
start damaged "$DATA"
[[ "$(warnings)" == 1 ]] || fail "expected one warning line for the damaged file: $(grep "^vellmora: settings" "$LOG" || true)"
[[ "$(cat "$DATA/settings.json.bad")" == '{"field_of_view": 90,' ]] || fail "the damaged file was not kept as settings.json.bad"
settled damaged_view
DIFF="$(differ damaged_view default_view)"
[[ "$DIFF" == 0 ]] || fail "with a damaged file $DIFF pixels differ from the default view"
close_game "$XCLOSE"

step "a read-only data folder"
LOCKED="$OUT/locked"
mkdir -p "$LOCKED"
if ! chattr +i "$LOCKED" 2>/dev/null; then
    chmod a-w "$LOCKED"
    touch "$LOCKED/probe" 2>/dev/null && fail "no read-only folder can be made here (root without chattr)"
fi
start read_only "$LOCKED"
grep -q "^vellmora: worlds cannot be saved in .*: the folder cannot be made" "$LOG" || fail "no line saying why worlds cannot be saved"
settled read_only_view
keep read_only_view
# One more (red) line under the HUD's three, and nothing else differs from the default view.
read -r -a ROWS <<<"$(shots bands "$OUT/default_view.ppm")"
IFS=- read -r R0 R1 <<<"${ROWS[1]}"
IFS=- read -r N0 N1 <<<"${ROWS[2]}"
ALERT_BOX="0,$((N1 + 3)),853,$((N1 + 2 * (N1 - N0) + 8))"
RATE_BOX="0,$((R0 - 1)),320,$((R1 + 3))"
ALERT="$(shots changed "$OUT/read_only_view.ppm" "$OUT/default_view.ppm" --box "$ALERT_BOX")"
at_least "$ALERT" 0.02 || fail "no HUD line under the three (changed $ALERT of its row)"
ELSEWHERE="$(shots differ "$OUT/read_only_view.ppm" "$OUT/default_view.ppm" --except "$RATE_BOX" --except "$ALERT_BOX")"
[[ "$ELSEWHERE" == 0 ]] || fail "$ELSEWHERE pixels differ from the default view outside the HUD line"
xdotool mousemove --window "$WINDOW" 426 240 click 1  # captures
handled
xdotool mousemove_relative -- 0 400
settled aimed
xdotool click 1
BROKE="$(same_after broken aimed changed --box "$CENTRE_BOX")"
at_least "$BROKE" 0.3 || fail "the game does not play in a read-only data folder (a click broke nothing: $BROKE)"
close_game "$XCLOSE"
[[ -z "$(ls -A "$LOCKED")" ]] || fail "files were made in the read-only folder: $(ls -A "$LOCKED")"
echo "test_settings: PASS" >&2
