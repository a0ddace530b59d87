#!/usr/bin/env bash
# The world file end to end, with the real game in a real X server (Xvfb):
# a new world is made by --world; a block is broken and a block of another type
# placed; after closing the window and starting again the view is the same
# (screenshot equal outside the frame-rate line, so the selected block's name
# too). Then a block is broken and the game killed with SIGKILL: started again it
# shows the broken block. A second game on the same world is refused while the
# first keeps running. Last, files the game must refuse: one fatal line naming the
# file and the cause, the right exit status, and the file's bytes unchanged.
# Args: $1 the vellmora binary, $2 output folder; screenshots are kept in
# $2/world_file.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=lib/prelude.sh
source "$ROOT/tests/e2e/lib/prelude.sh"
e2e_begin test_world_file "$@"
WORLD="$OUT/worlds/first.vmw"
mkdir -p "$OUT/worlds"
# A fixed seed: the same terrain on every run, with level ground in reach of a
# steep look down from the spawn point.
SEED=7
[[ -x "$XCLOSE" ]] || fail "no xclose helper at $XCLOSE"

XVFB_PID=""
GAME_PID=""
SECOND_PID=""
SERVER_PID=""
KEPT=()
cleanup() {
    # A game still running here has failed the test: no need to let it save.
    for pid in "$GAME_PID" "$SECOND_PID"; do
        if [[ -n "$pid" ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
    done
    for pid in "$XVFB_PID" "$SERVER_PID"; do
        if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
    chmod -R u+w "$OUT" 2>/dev/null || true
    local name
    for name in "${KEPT[@]}"; do convert "$OUT/$name.ppm" "$OUT/$name.png" || true; done
    rm -f "$OUT"/*.ppm "$OUT"/query.in "$OUT"/query.out
}
trap cleanup EXIT

# shellcheck source=lib/xsession.sh
source "$LIB/xsession.sh"

# shellcheck source=lib/view.sh
source "$LIB/view.sh"
start_queries

# start_game NAME [ARGS...]: the game on the test's world, its log in $LOG; waits
# for its first frame.
start_game() {
    local name="$1"
    shift
    LOG="$OUT/$name.log"
    ALSOFT_DRIVERS=null VELLMORA_LOG=trace "$GAME" "$@" >"$OUT/$name.stdout" 2>"$LOG" &
    GAME_PID=$!
    await_first_frame "$LOG"
}

logged_changes() { sed -n 's/.*World file .*, \([0-9]*\) stored changes.*/\1/p' "$1" | head -n1; }

start_xvfb || fail "Xvfb did not start"
cd "$ROOT"

# --- 1. A new world: break, change the block, place, close ----------------------------------
step "new world"
start_game first --world "$WORLD" --seed "$SEED"
[[ -f "$WORLD" ]] || fail "no world file at $WORLD after start-up"
grep -q "World file $WORLD: new, seed $SEED, 0 stored changes" "$LOG" || fail "no info line naming the new world"

xdotool mousemove --window "$WINDOW" 426 240
press_button 1  # captures the cursor only
handled
xdotool mousemove_relative -- 0 400
settled aimed
keep aimed

step "break and place"
press_button 1
# The terrain of seed $SEED puts level ground in reach: see aimed.png if this fails.
wait_changed broken aimed
settled broken
keep broken
# Two wheel steps on from the first block: blue wool, unlike anything generated.
xdotool click 5
handled
xdotool click 5
handled
press_button 3  # into the hole
wait_changed placed broken
settled before_close
keep before_close
read -r -a rows <<<"$(shots bands "$OUT/aimed.ppm")"
IFS=- read -r N0 N1 <<<"${rows[2]}"
NAME_BOX="0,$((N0 - 2)),320,$((N1 + 3))"
at_least "$(shots text "$OUT/before_close.ppm" "$OUT/aimed.ppm" "$NAME_BOX")" 10 ||
    fail "the wheel did not change the selected block"

step "close"
close_game "$XCLOSE"
if grep -E -q "\[(error|critical)\]|fatal" "$LOG"; then fail "the game logged errors: $(grep -E -m1 "\[(error|critical)\]|fatal" "$LOG")"; fi
[[ ! -e "$WORLD-wal" ]] || fail "the log was not folded into the world file at exit"

# --- 2. Started again: the same view and the same selected block -----------------------------
step "same view after a restart"
start_game second --world "$WORLD"
grep -q "World seed: $SEED" "$LOG" || fail "the world's seed was not used"
CHANGES="$(logged_changes "$LOG")"
[[ "$CHANGES" == 1 ]] || fail "the world file holds '$CHANGES' stored changes, expected 1 (the placed block)"
settled restarted
keep restarted
DIFF="$(differ restarted before_close)"
[[ "$DIFF" == 0 ]] || fail "after a restart $DIFF pixels differ from the view before closing (outside the frame-rate line)"

# --- 3. A second game on the same world is refused; the first goes on -------------------------
step "second game"
ALSOFT_DRIVERS=null "$GAME" --world "$WORLD" >"$OUT/refused.stdout" 2>"$OUT/refused.log" &
SECOND_PID=$!
wait_exit "$SECOND_PID"
[[ -n "$EXIT_STATUS" ]] || fail "the second game did not stop within $WAIT_LIMIT s"
SECOND_PID=""
[[ "$EXIT_STATUS" == 1 ]] || fail "the second game exited with $EXIT_STATUS, expected 1"
[[ "$(wc -l <"$OUT/refused.log")" == 1 ]] || fail "the second game printed more than one line: $(cat "$OUT/refused.log")"
grep -q "^vellmora: fatal: $WORLD: in use by another game" "$OUT/refused.log" ||
    fail "the second game's line does not name the world and the cause: $(cat "$OUT/refused.log")"
alive || fail "the first game stopped"

# --- 4. Killed right after an edit: the edit is there --------------------------------------------
step "kill after an edit"
xdotool mousemove --window "$WINDOW" 426 240
press_button 1  # captures
settled before_kill
press_button 1  # breaks the placed block
wait_changed killed_after before_kill
settled killed_after
keep killed_after
kill -KILL "$GAME_PID"
wait "$GAME_PID" 2>/dev/null || true
GAME_PID=""

start_game third --world "$WORLD"
settled after_kill
keep after_kill
DIFF="$(differ after_kill killed_after)"
[[ "$DIFF" == 0 ]] || fail "after SIGKILL $DIFF pixels differ from the view with the block broken"
close_game "$XCLOSE"

# --- 5. Files the game refuses: one line, the exit status, the bytes unchanged --------------------
step "refused files"
BAD="$OUT/bad"
mkdir -p "$BAD"
echo "notes about my world" >"$BAD/notes.vmw"
cp "$WORLD" "$BAD/seed.vmw"
head -c "$(($(stat -c %s "$WORLD") / 2))" "$WORLD" >"$BAD/half.vmw"
cp "$WORLD" "$BAD/newer.vmw"
python3 -c 'import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); db.execute("PRAGMA user_version = 5"); db.close()' \
    "$BAD/newer.vmw"
# name|extra arguments|exit status|cause
CASES=(
    "notes.vmw||1|not a world file"
    "half.vmw||1|damaged: "
    "newer.vmw||1|written by a newer game (world format 5; this game reads up to format 4)"
    "seed.vmw|--seed 8|2|its seed is $SEED, not 8"
)
for case in "${CASES[@]}"; do
    IFS='|' read -r name extra want cause <<<"$case"
    file="$BAD/$name"
    before="$(sha256sum <"$file")"
    status=0
    # shellcheck disable=SC2086
    "$GAME" --world "$file" $extra >"$OUT/refused.stdout" 2>"$OUT/refused.log" || status=$?
    [[ "$status" == "$want" ]] || fail "$name: exit status $status, expected $want"
    [[ "$(wc -l <"$OUT/refused.log")" == 1 ]] || fail "$name: not one line: $(cat "$OUT/refused.log")"
    line="$(cat "$OUT/refused.log")"
    [[ "$line" == "vellmora: fatal: $file: $cause"* ]] || fail "$name: the line is '$line'"
    [[ "$(sha256sum <"$file")" == "$before" ]] || fail "$name: the file changed"
    echo "test_world_file:   $name: $line" >&2
done

# A read-only folder; root plays without its power to write anywhere.
mkdir -p "$BAD/locked"
chmod 555 "$BAD/locked"
AS_USER=()
if [[ "$(id -u)" == 0 ]]; then
    AS_USER=(setpriv --bounding-set=-dac_override,-dac_read_search,-fowner
        --inh-caps=-dac_override,-dac_read_search,-fowner)
fi
status=0
"${AS_USER[@]}" "$GAME" --world "$BAD/locked/new.vmw" >"$OUT/refused.stdout" 2>"$OUT/refused.log" || status=$?
[[ "$status" == 1 ]] || fail "read-only folder: exit status $status, expected 1"
[[ "$(cat "$OUT/refused.log")" == "vellmora: fatal: $BAD/locked/new.vmw: cannot create it: Permission denied" ]] ||
    fail "read-only folder: the line is '$(cat "$OUT/refused.log")'"
[[ -z "$(ls -A "$BAD/locked")" ]] || fail "read-only folder: files were left in it"

STEP=done
echo "test_world_file: PASS in ${SECONDS} s (screenshots in $OUT)"
