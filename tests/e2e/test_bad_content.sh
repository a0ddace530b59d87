#!/usr/bin/env bash
# Broken content against the real game in a real X server (Xvfb). Each case runs
# the game from a copy of resources/ with one kind of damage.
#  - Bad block files (definitions, models, parent chains, misnamed files) print
#    exactly the expected "[Atlas] " lines on stdout, the blocks are skipped and
#    the game starts, keeps running and ends with status 0 when its window closes.
#  - Content the game cannot do without (textures, font, crosshair, sound, a
#    terrain block) ends start-up within a time limit with status 1 and exactly
#    one "vellmora: fatal:" line on stderr naming what is wrong: never a crash,
#    never a hang.
# Args: $1 the vellmora binary, $2 output folder; each case's logs go to
# $2/bad_content/<case>/.
set -uo pipefail

GAME="$(realpath "$1")"
OUT_BASE="${2:-$(mktemp -d)}"
mkdir -p "$OUT_BASE"
OUT="$(realpath "$OUT_BASE")/bad_content"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
XCLOSE="$(dirname "$GAME")/xclose"
RESOURCES="$ROOT/resources"

# Limits that tell a hang from a slow machine (a loaded one takes many times longer).
FATAL_LIMIT=120   # seconds from launch to the fatal exit
HARD_LIMIT=150    # seconds before a fatal case counts as hung and is killed
START_LIMIT=150   # seconds for a healthy start (generation and the first frame)
ALIVE_FRAMES=30   # the game must go on drawing this many frames after its first
CLOSE_LIMIT=120   # seconds from the close request to the exit

rm -rf "$OUT"
mkdir -p "$OUT"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/vellmora-bad-content.XXXXXX")"

die() {
    echo "test_bad_content: FAIL: $*" >&2
    exit 1
}
[[ -x "$GAME" ]] || die "no game binary at $GAME"
[[ -x "$XCLOSE" ]] || die "no xclose helper at $XCLOSE"
[[ -d "$RESOURCES" ]] || die "no resources folder at $RESOURCES"

XVFB_PID=""
GAME_PID=""
cleanup() {
    if [[ -n "$GAME_PID" ]]; then
        kill "$GAME_PID" 2>/dev/null
        wait "$GAME_PID" 2>/dev/null
    fi
    if [[ -n "$XVFB_PID" ]]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck source=lib/xsession.sh
source "$ROOT/tests/e2e/lib/xsession.sh"

# --- One X server for every case, on a free display ---------------------------------------
start_xvfb || die "Xvfb did not start"
# The game talks to this X server; no surfaceless EGL.
unset EGL_PLATFORM
export ALSOFT_DRIVERS=null

# --- Helpers ----------------------------------------------------------------------------------

BLOCKS=resources/data/vellmora/block
MODELS=resources/assets/vellmora/models/block
TEXTURES=resources/assets/vellmora/textures

FAILURES=()
CASE=""
CASE_DIR=""
LOGS=""

# Starts a case: a fresh copy of the content in its own folder, which the
# damage commands that follow edit (paths relative to it).
new_case() {
    CASE="$1"
    CASE_DIR="$WORK/$CASE"
    LOGS="$OUT/$CASE"
    mkdir -p "$CASE_DIR" "$LOGS"
    cp -r "$RESOURCES" "$CASE_DIR/resources"
    cd "$CASE_DIR" || die "cannot enter $CASE_DIR"
}

fail_case() {
    FAILURES+=("$CASE: $*")
    echo "  FAIL $CASE: $*" >&2
}

# A valid RGBA PNG of the given size, written with the standard library only.
write_png() {
    python3 - "$1" "$2" "$3" <<'PY'
import struct, sys, zlib

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

rows = b"".join(b"\x00" + bytes([181, 92, 60, 255]) * width for _ in range(height))
png = (b"\x89PNG\r\n\x1a\n"
       + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows))
       + chunk(b"IEND", b""))
open(path, "wb").write(png)
PY
}

# Compares the case's "[Atlas] " lines on stdout, as a sorted list, with the
# arguments (the loader's order is not part of what is checked).
check_atlas_lines() {
    local expected actual
    expected="$(for line in "$@"; do printf '%s\n' "$line"; done | LC_ALL=C sort)"
    actual="$(grep -a '^\[Atlas\] ' "$LOGS/stdout.log" | LC_ALL=C sort)"
    printf '%s\n' "$expected" | sed '/^$/d' >"$LOGS/atlas.expected"
    printf '%s\n' "$actual" | sed '/^$/d' >"$LOGS/atlas.actual"
    if ! cmp -s "$LOGS/atlas.expected" "$LOGS/atlas.actual"; then
        fail_case "[Atlas] lines differ (expected < > actual):
$(diff "$LOGS/atlas.expected" "$LOGS/atlas.actual")"
        return 1
    fi
}


# The game must start, print exactly the given "[Atlas] " lines, keep running,
# and end with status 0 when its window is closed.
expect_running() {
    echo "case $CASE (must keep running)"
    VELLMORA_LOG=trace timeout -k 5 $((START_LIMIT * 2 + CLOSE_LIMIT + 30)) "$GAME" \
        >"$LOGS/stdout.log" 2>"$LOGS/stderr.log" &
    GAME_PID=$!
    LOG="$LOGS/stderr.log"
    local started=0 deadline=$((SECONDS + START_LIMIT))
    while kill -0 "$GAME_PID" 2>/dev/null && ((SECONDS < deadline)); do
        if grep -q "First frame presented" "$LOG"; then
            started=1
            break
        fi
        sleep 0.05
    done
    if ((!started)); then
        wait_exit "$GAME_PID" 1
        if [[ -z "$EXIT_STATUS" ]]; then
            kill "$GAME_PID" 2>/dev/null
            wait "$GAME_PID" 2>/dev/null
        fi
        GAME_PID=""
        if [[ -n "$EXIT_STATUS" ]]; then
            fail_case "ended during start-up with status $EXIT_STATUS; stderr: $(tail -n 3 "$LOGS/stderr.log")"
        else
            fail_case "no first frame within ${START_LIMIT} s; stderr: $(tail -n 3 "$LOGS/stderr.log")"
        fi
        return
    fi

    local window
    window="$(xdotool search --name '^Vellmora$' 2>/dev/null | head -n1)"
    deadline=$((SECONDS + START_LIMIT))
    while kill -0 "$GAME_PID" 2>/dev/null && (($(frame_count) <= ALIVE_FRAMES)) && ((SECONDS < deadline)); do
        sleep 0.05
    done
    if ! kill -0 "$GAME_PID" 2>/dev/null; then
        wait_exit "$GAME_PID" 1
        GAME_PID=""
        fail_case "the game ended by itself after its first frame (status $EXIT_STATUS)"
        return
    fi
    (($(frame_count) > ALIVE_FRAMES)) ||
        fail_case "only $(($(frame_count) - 1)) frames followed the first within ${START_LIMIT} s, expected $ALIVE_FRAMES"
    if [[ -z "$window" ]]; then
        fail_case "no window titled Vellmora"
        return
    fi
    "$XCLOSE" "$window" || fail_case "could not send the close request"
    wait_exit "$GAME_PID" "$CLOSE_LIMIT"
    if [[ -z "$EXIT_STATUS" ]]; then
        fail_case "still running ${CLOSE_LIMIT} s after the close request"
        kill "$GAME_PID" 2>/dev/null
        wait "$GAME_PID" 2>/dev/null
        GAME_PID=""
        return
    fi
    GAME_PID=""
    echo "$EXIT_STATUS" >"$LOGS/status"
    [[ "$EXIT_STATUS" == 0 ]] || fail_case "exit status $EXIT_STATUS after the close request, expected 0"
    # Checked after the exit: stdout into a file is block-buffered until then.
    check_atlas_lines "$@"
}

# Start-up must stop with status 1 within the limit, with exactly one fatal line
# on stderr that contains $1; the rest of the arguments are the expected
# "[Atlas] " lines.
expect_fatal() {
    local mention="$1"
    shift
    echo "case $CASE (must stop: $mention)"
    local start end
    start="$(date +%s%N)"
    timeout -k 5 "$HARD_LIMIT" "$GAME" >"$LOGS/stdout.log" 2>"$LOGS/stderr.log" &
    GAME_PID=$!
    wait "$GAME_PID"
    local status=$?
    GAME_PID=""
    end="$(date +%s%N)"
    local ms=$(((end - start) / 1000000))
    echo "$status" >"$LOGS/status"
    echo "$ms" >"$LOGS/milliseconds"

    if ((status == 124 || status == 137)); then
        fail_case "hung: killed after ${HARD_LIMIT} s"
        return
    fi
    if ((status >= 128)); then
        fail_case "crashed: status $status (signal $((status - 128))); stderr: $(tail -n 3 "$LOGS/stderr.log")"
        return
    fi
    [[ "$status" == 1 ]] || fail_case "exit status $status, expected 1"
    ((ms <= FATAL_LIMIT * 1000)) || fail_case "took ${ms} ms to stop, limit ${FATAL_LIMIT} s"

    local fatal_lines
    fatal_lines="$(grep -a '^vellmora: fatal:' "$LOGS/stderr.log")"
    local count
    count="$(grep -ac '^vellmora: fatal:' "$LOGS/stderr.log")"
    if [[ "$count" != 1 ]]; then
        fail_case "$count lines start with 'vellmora: fatal:' on stderr, expected 1: $(tail -n 5 "$LOGS/stderr.log")"
    elif [[ "$fatal_lines" != *"$mention"* ]]; then
        fail_case "the fatal line does not name '$mention': $fatal_lines"
    fi
    check_atlas_lines "$@"
}

# --- Bad block files: reported, skipped, and the game plays on ---------------------------------
# The seven terrain blocks stay intact here: the generator needs them.

new_case definition_not_json
printf '{ "solid": true,\n' >"$BLOCKS/bricks.json"
expect_running "[Atlas] Failed to parse block definition: \"$BLOCKS/bricks.json\""

new_case definition_not_utf8
printf '{ "solid": true, "name": "\xff\xfe" }\n' >"$BLOCKS/white_wool.json"
expect_running "[Atlas] Failed to read block definition: \"$BLOCKS/white_wool.json\""

new_case model_not_json
printf '{ "parent": ' >"$MODELS/glass.json"
# Valid JSON, but "top" is not a face name.
cat >"$MODELS/red_wool.json" <<'JSON'
{ "elements": [ { "from": [0, 0, 0], "to": [16, 16, 16], "faces": { "top": { "texture": "block/red_wool" } } } ] }
JSON
expect_running "[Atlas] Failed to parse block model: $MODELS/glass.json" \
    "[Atlas] Failed to parse block model: $MODELS/red_wool.json"

new_case model_missing
rm "$MODELS/oak_planks.json"
expect_running "[Atlas] Failed to read block model: $MODELS/oak_planks.json"

new_case model_parents
# ashlar -> ashlar_loop -> ashlar: the model that closes the loop is reported.
printf '{ "parent": "block/ashlar_loop", "textures": { "all": "block/ashlar" } }\n' >"$MODELS/ashlar.json"
printf '{ "parent": "block/ashlar" }\n' >"$MODELS/ashlar_loop.json"
# A parent that does not exist drops its block too.
printf '{ "parent": "block/nowhere", "textures": { "all": "block/blue_wool" } }\n' >"$MODELS/blue_wool.json"
# A parent name that leaves the models folder is refused, saying so; one that
# wanders inside it is fine, and so is a definition that is a link to a file.
printf '{ "parent": "../../escape", "textures": { "all": "block/white_wool" } }\n' >"$MODELS/white_wool.json"
printf '{ "parent": "block/../block/cube_all", "textures": { "all": "block/red_wool" } }\n' >"$MODELS/red_wool.json"
mv "$BLOCKS/stone.json" "$CASE_DIR/stone_definition.json"  # the terrain needs stone
ln -s ../../../../stone_definition.json "$BLOCKS/stone.json"
expect_running "[Atlas] Failed to parse block model: $MODELS/ashlar_loop.json" \
    "[Atlas] Failed to read block model: $MODELS/nowhere.json" \
    "[Atlas] Block model name leaves the models folder: \"../../escape\""

new_case misnamed_files
# Only regular files ending exactly in ".json" are definitions; these are all
# passed over without a word, whatever they hold.
printf '{ broken' >"$BLOCKS/extra.JSON"
printf '{ broken' >"$BLOCKS/extra.json.bak"
printf '{ broken' >"$BLOCKS/notes.txt"
mkdir "$BLOCKS/folder.json"
printf '{ broken' >"$BLOCKS/folder.json/inner.json"
# A generated 16 x 16 texture is accepted: the size cases below fail for their size alone.
write_png "$TEXTURES/block/bricks.png" 16 16
expect_running

# --- Content the game cannot do without: one fatal line, status 1 ------------------------------

new_case texture_missing
rm "$TEXTURES/block/bricks.png"
expect_fatal "block/bricks"

new_case texture_not_png
printf 'this is not a PNG file\n' >"$TEXTURES/block/glass.png"
expect_fatal "block/glass"

new_case texture_8x8
write_png "$TEXTURES/block/oak_planks.png" 8 8
expect_fatal "oak_planks"

new_case texture_32x16
write_png "$TEXTURES/block/red_wool.png" 32 16
expect_fatal "red_wool"

new_case texture_variable_undefined
# cube_all refers to #all, which this model no longer defines.
printf '{ "parent": "block/cube_all", "textures": { "everything": "block/bricks" } }\n' >"$MODELS/bricks.json"
expect_fatal "bricks"

new_case font_missing
rm resources/assets/vellmora/fonts/Glyphmoria.ttf
expect_fatal "Glyphmoria.ttf"

new_case font_not_truetype
printf 'this is not a font\n' >resources/assets/vellmora/fonts/Glyphmoria.ttf
expect_fatal "Glyphmoria.ttf"

new_case crosshair_missing
rm "$TEXTURES/crosshair.png"
expect_fatal "crosshair.png"

new_case crosshair_not_png
printf 'this is not a PNG file\n' >"$TEXTURES/crosshair.png"
expect_fatal "crosshair.png"

new_case sound_missing
rm resources/assets/vellmora/sounds/block.ogg
expect_fatal "block.ogg"

new_case sound_not_ogg
printf 'this is not an Ogg Vorbis file\n' >resources/assets/vellmora/sounds/block.ogg
expect_fatal "block.ogg"

new_case terrain_block_missing
rm "$BLOCKS/stone.json"
expect_fatal "stone"

new_case terrain_model_missing
# The loader skips the block quietly apart from its message; the generator then misses it.
rm "$MODELS/dirt.json"
expect_fatal "dirt" "[Atlas] Failed to read block model: $MODELS/dirt.json"

new_case block_folder_missing
rm -r resources/data
expect_fatal "stone" "[Atlas] Block data directory missing!"

cd "$ROOT" || true
if ((${#FAILURES[@]})); then
    echo "test_bad_content: FAIL (${#FAILURES[@]} problems; logs in $OUT)" >&2
    for failure in "${FAILURES[@]}"; do echo "  - $failure" >&2; done
    exit 1
fi
echo "test_bad_content: PASS (logs in $OUT)"
