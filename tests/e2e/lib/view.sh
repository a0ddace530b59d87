# shellcheck shell=bash
# Shared by the end-to-end scripts that look at the game's window (sourced after
# prelude.sh and xsession.sh): one Python process answering screenshot questions,
# screenshots, and waiting for the picture to change or settle.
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

# settled NAME: a screenshot once two in a row agree outside the frame-rate line
# (the first frames may still be uploading meshes).
settled() {
    local previous="" i
    for i in $(seq 40); do
        shot "$1"
        if [[ -n "$previous" ]] && [[ "$(differ "$1" "$1.prev")" == 0 ]]; then return 0; fi
        cp "$OUT/$1.ppm" "$OUT/$1.prev.ppm"
        previous=yes
        sleep 0.3
    done
    fail "$1: the picture does not settle"
}

# wait_changed NAME REF TIMEOUT: screenshots as NAME until the centre differs from
# REF by at least 30 %; fails after TIMEOUT seconds.
CENTRE_BOX="366,180,486,300"
wait_changed() {
    local deadline=$(($(now_ms) + $3 * 1000)) fraction
    while :; do
        alive || fail "the game is no longer running"
        shot "$1"
        fraction="$(shots changed "$OUT/$1.ppm" "$OUT/$2.ppm" --box "$CENTRE_BOX")"
        at_least "$fraction" 0.3 && return 0
        (($(now_ms) < deadline)) || fail "$1: the block under the crosshair did not change (centre changed $fraction)"
        sleep 0.2
    done
}

press_button() {
    xdotool mousedown "$1"
    sleep 0.4
    xdotool mouseup "$1"
}
