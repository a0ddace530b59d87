# shellcheck shell=bash
# The start every end-to-end script shares (sourced). e2e_begin NAME GAME [OUT_BASE]
# sets GAME (absolute), OUT (OUT_BASE/NAME, emptied), ROOT (the repo), LIB (this
# folder), XCLOSE (the helper built beside the game), LOG (the game's log in OUT)
# and STEP, and defines fail MESSAGE (reports the step and the log's tail, exits
# 1) and step NAME (names what follows in the output and in a failure).

E2E_LIB="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

e2e_begin() {
    E2E_NAME="$1"
    GAME="$(realpath "$2")"
    local out_base="${3:-$(mktemp -d)}"
    mkdir -p "$out_base"
    OUT="$(realpath "$out_base")/${E2E_NAME#test_}"
    ROOT="$(cd "$E2E_LIB/../../.." && pwd)"
    LIB="$E2E_LIB"
    XCLOSE="$(dirname "$GAME")/xclose"
    rm -rf "$OUT"
    mkdir -p "$OUT"
    LOG="$OUT/vellmora.log"
    # A game started without --data-dir keeps its worlds and settings in here,
    # never in the real player's data folder.
    export XDG_DATA_HOME="$OUT/xdg-data"
    STEP="setup"
    [[ -x "$GAME" ]] || fail "no game binary at $GAME"
}

fail() {
    echo "$E2E_NAME: FAIL in step '$STEP': $*" >&2
    if [[ -f "$LOG" ]]; then
        echo "--- game log (tail, without the frame lines; the last: $(grep -c '] Frame [0-9]* presented' "$LOG") frames) ---" >&2
        grep -v '] Frame [0-9]* presented' "$LOG" | tail -n 20 >&2
    fi
    echo "screenshots: $OUT" >&2
    exit 1
}

step() {
    STEP="$1"
    echo "$E2E_NAME: $1 (at ${SECONDS} s)" >&2
}
