# shellcheck shell=bash
# Shared by the end-to-end scripts that look at the game's window (sourced after
# prelude.sh and xsession.sh): one Python process answering screenshot questions,
# screenshots, and waiting, frame by frame, for the picture to change or settle.
# Uses from the caller: OUT, WINDOW, GAME_PID, KEPT (an array), fail and LIB.

# start_queries: the query helper (lib/serve.py) on two pipes; sets SERVER_PID.
start_queries() {
    mkfifo "$OUT/query.in" "$OUT/query.out"
    python3 -B "$LIB/serve.py" <"$OUT/query.in" >"$OUT/query.out" &
    SERVER_PID=$!
    exec 7>"$OUT/query.in" 8<"$OUT/query.out"
}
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
# keep NAME: the screenshot stays, as a PNG, when the script ends.
keep() { KEPT+=("$1"); }

# differ A B: pixels that differ between screenshots A and B outside the HUD's
# frame-rate line (the second text row, with its shadow).
differ() {
    local bands rows r0 r1
    bands="$(shots bands "$OUT/$1.ppm")"
    read -r -a rows <<<"$bands"
    ((${#rows[@]} >= 3)) || fail "$1: expected the HUD's three text rows, found '$bands'"
    IFS=- read -r r0 r1 <<<"${rows[1]}"
    shots differ "$OUT/$1.ppm" "$OUT/$2.ppm" --except "0,$((r0 - 1)),320,$((r1 + 3))"
}

# settled NAME: once the input sent so far is on screen, a screenshot NAME once two
# in a row, frames apart, agree outside the frame-rate line (the first frames may
# still be uploading meshes).
settled() {
    local deadline=$((SECONDS + WAIT_LIMIT))
    handled
    shot "$1"
    while :; do
        cp "$OUT/$1.ppm" "$OUT/$1.prev.ppm"
        wait_frames 2
        shot "$1"
        [[ "$(differ "$1" "$1.prev")" == 0 ]] && return 0
        ((SECONDS < deadline)) || fail "$1: the picture does not settle within $WAIT_LIMIT s"
    done
}

# wait_for NAME REF above|below LIMIT QUERY [ARGS]: a screenshot NAME after each new
# frame until its difference from REF, measured by `shots QUERY NAME REF ARGS`
# ("changed": a fraction of the pixels, "text": HUD text pixels), is at least
# (above) or at most (below) LIMIT; prints the last measure; returns 1 when the game
# ended or after WAIT_LIMIT s.
wait_for() {
    local name=$1 ref=$2 way=$3 limit=$4 query=$5 measure deadline=$((SECONDS + WAIT_LIMIT))
    shift 5
    while :; do
        alive || return 1
        shot "$name"
        measure="$(shots "$query" "$OUT/$name.ppm" "$OUT/$ref.ppm" "$@")"
        if [[ "$way" == above ]] && at_least "$measure" "$limit"; then break; fi
        if [[ "$way" == below ]] && at_most "$measure" "$limit"; then break; fi
        if ((SECONDS >= deadline)); then
            echo "$measure"
            return 1
        fi
        wait_frames 1
    done
    echo "$measure"
}

# same_after NAME REF QUERY [ARGS]: once the input sent so far is on screen, a
# screenshot NAME and its difference from REF (see wait_for). What did not change
# by then was not going to: the game has drawn frames since it handled the input.
same_after() {
    local name=$1 ref=$2 query=$3
    shift 3
    handled
    alive || fail "the game is no longer running"
    shot "$name"
    shots "$query" "$OUT/$name.ppm" "$OUT/$ref.ppm" "$@"
}

# wait_changed NAME REF: screenshots as NAME until the centre differs from REF by at
# least 30 %.
CENTRE_BOX="366,180,486,300"
wait_changed() {
    local fraction
    fraction="$(wait_for "$1" "$2" above 0.3 changed --box "$CENTRE_BOX")" ||
        fail "$1: the block under the crosshair did not change (centre changed $fraction)"
}

# press_button BUTTON: a press held for a moment, as a player's click.
press_button() {
    xdotool mousedown "$1"
    sleep 0.4
    xdotool mouseup "$1"
}

# hold_key KEY SECONDS: KEY held for SECONDS, or longer if the game has not yet
# drawn a frame with it held (a press and release read in one frame would move
# nothing); returns once the release is handled.
hold_key() {
    local release_at
    release_at=$(($(now_ms) + $(awk -v s="$2" 'BEGIN { printf "%d", s * 1000 }')))
    xdotool keydown "$1" getmouselocation >/dev/null
    wait_frames 2
    local left=$((release_at - $(now_ms)))
    if ((left > 0)); then sleep "$(awk -v ms="$left" 'BEGIN { printf "%.3f", ms / 1000 }')"; fi
    xdotool keyup "$1"
    handled
}
