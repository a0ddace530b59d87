#!/usr/bin/env bash
# This tree's release game against an older revision's, side by side in one
# session: both built, then run alternately (before, after, before, after ...),
# each run in an X server of its own, so that both see the same machine load.
# Prints a markdown table of medians, ranges, ratios and the targets.
#
# Usage: bench/compare.sh BASE_REV [RUNS]      (RUNS rounds, 5 by default)
#
# Per round and build: the game at the spawn (launch -> first frame, the
# start-up line's generation and world build, one 5 s frame report standing
# still and one turning, peak RSS at exit), then a timedemo run (median, p95,
# p99, peak RSS); and the terrain benchmarks both builds have.
#
# BASE_REV is built once from `git archive` into
# ${XDG_CACHE_HOME:-$HOME/.cache}/vellmora-bench/<full sha> (its .deps a link to
# this repo's) and reused. This tree is built in build/ (BUILD to change it).
# Environment: SEED (the game's world, 1 as the timedemo's), STAND and TURN
# (seconds standing, then turning), OUT (folder for the raw logs, kept), JOBS.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { echo "compare: $*" >&2; }
die() {
    say "$*"
    exit 1
}
[[ $# -ge 1 && $# -le 2 ]] || die "usage: bench/compare.sh BASE_REV [RUNS]"
BASE_REV="$1"
RUNS="${2:-5}"
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number, not $RUNS"
SEED="${SEED:-1}"
STAND="${STAND:-11}"
TURN="${TURN:-12}"
JOBS="${JOBS:-2}"
BUILD="${BUILD:-$ROOT/build}"
OUT="${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/vellmora-compare.XXXXXX")}"
mkdir -p "$OUT"
RESULTS="$OUT/results.tsv"
: >"$RESULTS"

for tool in git cmake ninja Xvfb xdotool python3; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup installs it)"
done
[[ -d "$ROOT/.deps" ]] || die "$ROOT/.deps is missing: run scripts/setup first"

BASE_SHA="$(git -C "$ROOT" rev-parse --verify --quiet "$BASE_REV^{commit}")" || die "no commit $BASE_REV"
HEAD_SHA="$(git -C "$ROOT" rev-parse HEAD)"
HEAD_NOTE=""
[[ -z "$(git -C "$ROOT" status --porcelain --untracked-files=no)" ]] || HEAD_NOTE=" with uncommitted changes"
BASE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/vellmora-bench/$BASE_SHA"

# --- Builds, one at a time and niced: the machine is shared ---------------------------------

# build_tree SOURCE BUILD_DIR LOG: the release game, xclose and worldgen, and
# vellmora_bench where the revision has it.
build_tree() {
    local src="$1" dir="$2" log="$3" targets=(vellmora) known target
    nice -n 10 cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 ||
        die "configuring $src failed; see $log"
    known="$(ninja -C "$dir" -t targets all 2>/dev/null)"
    for target in xclose worldgen vellmora_bench; do
        grep -q "^$target:" <<<"$known" && targets+=("$target")
    done
    nice -n 10 cmake --build "$dir" -j "$JOBS" --target "${targets[@]}" >>"$log" 2>&1 ||
        die "building $src failed; see $log"
}

if [[ -f "$BASE_DIR/.built" ]]; then
    say "reusing the build of $BASE_SHA in $BASE_DIR"
else
    say "building $BASE_SHA in $BASE_DIR"
    if [[ ! -f "$BASE_DIR/.extracted" ]]; then
        rm -rf "$BASE_DIR"
        mkdir -p "$BASE_DIR"
        git -C "$ROOT" archive "$BASE_SHA" | tar -x -C "$BASE_DIR"
        touch "$BASE_DIR/.extracted"
    fi
    ln -sfn "$(readlink -f "$ROOT/.deps")" "$BASE_DIR/.deps"
    build_tree "$BASE_DIR" "$BASE_DIR/build" "$OUT/build-before.log"
    touch "$BASE_DIR/.built"
fi
say "building this tree in $BUILD"
build_tree "$ROOT" "$BUILD" "$OUT/build-after.log"

# Each side: the folder it runs from (its resources/) and its build folder.
declare -A SRC=([before]="$BASE_DIR" [after]="$ROOT")
declare -A BIN=([before]="$BASE_DIR/build" [after]="$BUILD")

# --- One X server per run ------------------------------------------------------------------

XVFB_PID=""
GAME_PID=""
cleanup() {
    if [[ -n "$GAME_PID" ]]; then kill -KILL "$GAME_PID" 2>/dev/null || true; fi
    if [[ -n "$XVFB_PID" ]]; then kill "$XVFB_PID" 2>/dev/null || true; fi
    wait 2>/dev/null || true
}
trap cleanup EXIT
fail() { die "$*"; }
# shellcheck source=../tests/e2e/lib/xsession.sh
source "$ROOT/tests/e2e/lib/xsession.sh"

# with_xvfb RUN_DIR: a fresh X server for the run (its display file in RUN_DIR).
with_xvfb() {
    local keep="$OUT"
    OUT="$1"
    start_xvfb || die "Xvfb did not start"
    OUT="$keep"
}
stop_xvfb() {
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
}

record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$RESULTS"; }

# field LINE REGEX: the first group of REGEX in LINE, or nothing.
field() {
    if [[ "$1" =~ $2 ]]; then echo "${BASH_REMATCH[1]}"; fi
}

# The frame reports so far: "frame cpu: ... (median over N frames in D s); peak RSS M MB".
reports() { grep -c 'frame cpu:' "$1" || true; }

# game_run SIDE ROUND: the game at the spawn, standing, then turning, then closed.
game_run() {
    local side="$1" round="$2" dir="$OUT/$1-game-$2"
    mkdir -p "$dir"
    with_xvfb "$dir"
    local log="$dir/game.log"
    (
        cd "${SRC[$side]}"
        # A data folder of its own: the player's settings and worlds stay out of it.
        XDG_DATA_HOME="$dir/data" ALSOFT_DRIVERS=null VELLMORA_LOG=info \
            exec "${BIN[$side]}/vellmora" --seed "$SEED" >"$dir/stdout.log" 2>"$log"
    ) &
    GAME_PID=$!
    await_first_frame "$log"
    sleep "$STAND"
    local standing
    standing="$(reports "$log")"
    # The first click only captures the cursor; then the view turns as the mouse moves.
    xdotool mousemove --window "$WINDOW" 426 240 click 1
    local start turning end=$((SECONDS + TURN))
    start="$(reports "$log")"
    while ((SECONDS < end)); do
        xdotool mousemove_relative -- 15 0
        sleep 0.02
    done
    turning="$(reports "$log")"
    close_game "$BUILD/xclose"
    stop_xvfb

    local line
    line="$(grep -m1 'First frame presented' "$log")"
    record "$side" first_frame "$(field "$line" 'presented ([0-9.]+) ms')"
    line="$(grep -m1 'Start-up (ms):' "$log")"
    local generation meshing
    generation="$(field "$line" 'generation ([0-9.]+) and meshing')"
    meshing="$(field "$line" 'and meshing ([0-9.]+) ')"
    record "$side" generation "$generation"
    record "$side" world_build "$(awk -v g="$generation" -v m="$meshing" 'BEGIN { print g + m }')"
    record "$side" world_wait "$(field "$line" 'then waited ([0-9.]+)\)')"
    # Standing: the last report that ended before the click (the first one after
    # the first frame may still hold the driver's first-use work). Turning: the
    # second report after the click, the first whose 5 s were all turning.
    ((standing >= 1 && turning >= start + 2)) ||
        die "$side round $round: too few frame reports (standing $standing, turning $((turning - start))); see $log"
    local frames='median over ([0-9]+) frames'
    line="$(grep 'frame cpu:' "$log" | sed -n "${standing}p")"
    record "$side" frames_standing "$(field "$line" "$frames")"
    line="$(grep 'frame cpu:' "$log" | sed -n "$((start + 2))p")"
    record "$side" frames_turning "$(field "$line" "$frames")"
    record "$side" game_rss "$(field "$(grep 'Peak RSS' "$log" | tail -n1)" 'Peak RSS ([0-9.]+) MB')"
}

# timedemo_run SIDE ROUND: one `vellmora --timedemo`, its report line.
timedemo_run() {
    local side="$1" round="$2" dir="$OUT/$1-timedemo-$2"
    mkdir -p "$dir"
    with_xvfb "$dir"
    (
        cd "${SRC[$side]}"
        XDG_DATA_HOME="$dir/data" ALSOFT_DRIVERS=null VELLMORA_LOG=info \
            exec "${BIN[$side]}/vellmora" --timedemo >"$dir/stdout.log" 2>"$dir/game.log"
    ) &
    GAME_PID=$!
    wait_exit "$GAME_PID" 400
    [[ -n "$EXIT_STATUS" ]] || die "$side timedemo $round did not end within 400 s"
    GAME_PID=""
    stop_xvfb
    [[ "$EXIT_STATUS" == 0 ]] || die "$side timedemo $round ended with status $EXIT_STATUS; see $dir"
    local line n='([0-9.]+)'
    line="$(grep -m1 '^timedemo:' "$dir/stdout.log")" || die "$side timedemo $round printed no report"
    record "$side" td_median "$(field "$line" "frame median $n ms")"
    record "$side" td_p95 "$(field "$line" "p95 $n ms")"
    record "$side" td_p99 "$(field "$line" "p99 $n ms")"
    record "$side" td_cpu "$(field "$line" "update\+record median $n ms")"
    record "$side" td_first_frame "$(field "$line" "first frame $n ms")"
    record "$side" td_rss "$(field "$line" "peak RSS $n MB")"
}

# bench_run SIDE ROUND: the terrain benchmarks of that build, as JSON.
bench_run() {
    local side="$1" round="$2" bench="${BIN[$1]}/bench/vellmora_bench"
    [[ -x "$bench" ]] || return 0
    local filter='^BM_GenerateTerrain/' listed
    listed="$("$bench" --benchmark_list_tests)"
    if grep -q '^BM_BuildWorld/' <<<"$listed"; then
        filter+='|^BM_BuildWorld/workers:[02]/'
    fi
    "$bench" --benchmark_filter="$filter" --benchmark_format=json \
        >"$OUT/bench-$side-$round.json" 2>"$OUT/bench-$side-$round.log" ||
        die "$side benchmarks failed; see $OUT/bench-$side-$round.log"
}

# --- The runs ------------------------------------------------------------------------------

LOAD_START="$(cut -d' ' -f1-3 /proc/loadavg)"
DATE="$(date -u '+%Y-%m-%d %H:%M UTC')"
say "load average $LOAD_START; logs in $OUT"
for round in $(seq "$RUNS"); do
    for side in before after; do
        say "round $round of $RUNS: $side, in the game"
        game_run "$side" "$round"
    done
    for side in before after; do
        say "round $round of $RUNS: $side, timedemo"
        timedemo_run "$side" "$round"
    done
done
# The benchmarks are steadier than the game: three rounds are enough.
for round in $(seq "$((RUNS < 3 ? RUNS : 3))"); do
    for side in before after; do
        say "round $round: $side, terrain benchmarks"
        bench_run "$side" "$round"
    done
done

# The generator's bytes: the same world from both builds' worldgen.
SAME_BYTES="not checked"
for side in before after; do
    (cd "${SRC[$side]}" && "${BIN[$side]}/worldgen" --seed "$SEED" --chunks 16 4 16 \
        --out "$OUT/world-$side.bin" >"$OUT/worldgen-$side.log" 2>&1) || SAME_BYTES="not checked (worldgen failed)"
done
if [[ -f "$OUT/world-before.bin" && -f "$OUT/world-after.bin" ]]; then
    if cmp -s "$OUT/world-before.bin" "$OUT/world-after.bin"; then SAME_BYTES="yes"; else SAME_BYTES="NO"; fi
fi
LOAD_END="$(cut -d' ' -f1-3 /proc/loadavg)"

# --- The table -----------------------------------------------------------------------------

python3 - "$OUT" "$RESULTS" <<'EOF'
import glob, json, statistics, sys

out, results = sys.argv[1], sys.argv[2]
values = {}
for row in open(results):
    side, key, value = row.rstrip("\n").split("\t")
    if value:
        values.setdefault((side, key), []).append(float(value))

# Benchmarks: per round, the median of the repetitions (or the one run).
def bench(side, prefix, field):
    found = []
    for path in sorted(glob.glob(f"{out}/bench-{side}-*.json")):
        runs = json.load(open(path))["benchmarks"]
        for b in runs:
            if not b["run_name"].startswith(prefix):
                continue
            if b["run_type"] == "aggregate" and b.get("aggregate_name") != "median":
                continue
            found.append(float(b[field]))
    return found

bench_rows = [
    ("BM_GenerateTerrain, one thread: wall", "BM_GenerateTerrain/", "real_time"),
    ("BM_BuildWorld, 2 workers: wall until the terrain is done", "BM_BuildWorld/workers:2/", "gen_ms"),
    ("BM_BuildWorld, 2 workers: wall until every chunk is meshed", "BM_BuildWorld/workers:2/", "real_time"),
    ("BM_BuildWorld, one thread (generator, then meshing): wall", "BM_BuildWorld/workers:0/", "real_time"),
]
for name, prefix, field in bench_rows:
    for side in ("before", "after"):
        found = bench(side, prefix, field)
        if found:
            values[(side, name)] = found

def fmt(x):
    return f"{x:.0f}" if x >= 100 else f"{x:.1f}" if x >= 10 else f"{x:.2f}"

def cell(side, key):
    v = values.get((side, key))
    if not v:
        return "—", None
    m = statistics.median(v)
    spread = f" ({fmt(min(v))}–{fmt(max(v))})" if len(v) > 1 else ""
    return fmt(m) + spread, m

# figure, key, unit, target: (kind, number) with kind "le" / "ge" a ratio, "max" an absolute limit.
rows = [
    ("Launch → first frame presented, in the game", "first_frame", "ms", ("le", 0.55)),
    ("Terrain generation in the game, start-up line", "generation", "ms", ("le", 0.55)),
    ("World built in the game: generation + meshing", "world_build", "ms", None),
    ("Start-up waited for the world", "world_wait", "ms", None),
    ("Frames in 5 s at the spawn, standing", "frames_standing", "", ("ge", 1.3)),
    ("Frames in 5 s at the spawn, turning", "frames_turning", "", ("ge", 1.3)),
    ("Peak RSS in the game at the spawn", "game_rss", "MB", ("max", 180)),
    ("Timedemo frame time, median", "td_median", "ms", ("le", 0.8)),
    ("Timedemo frame time, p95", "td_p95", "ms", ("le", 0.6)),
    ("Timedemo frame time, p99", "td_p99", "ms", None),
    ("Timedemo CPU update + record, median", "td_cpu", "ms", None),
    ("Timedemo launch → first frame", "td_first_frame", "ms", None),
    ("Peak RSS, timedemo", "td_rss", "MB", ("max", 200)),
]
rows += [(name, name, "ms", None) for name, _, _ in bench_rows]
# A base without the world build as jobs: its one thread against the two workers'
# generation, the benchmark's form of the in-game target.
cross = "Terrain generation benchmark, wall: before one thread (BM_GenerateTerrain), after 2 workers (BM_BuildWorld gen_ms)"
if ("before", bench_rows[1][0]) not in values and ("before", bench_rows[0][0]) in values \
        and ("after", bench_rows[1][0]) in values:
    values[("before", cross)] = values[("before", bench_rows[0][0])]
    values[("after", cross)] = values[("after", bench_rows[1][0])]
    rows.append((cross, cross, "ms", ("le", 0.55)))

print("| figure | before: median (range) | after: median (range) | after / before | target | met |")
print("|---|---|---|---|---|---|")
for figure, key, unit, target in rows:
    before, b = cell("before", key)
    after, a = cell("after", key)
    if b is None and a is None:
        continue
    label = f"{figure} ({unit})" if unit else figure
    ratio = f"{a / b:.2f} ×" if a is not None and b else "—"
    goal, met = "—", ""
    if target:
        kind, n = target
        if kind == "max":
            goal = f"≤ {n} {unit}"
            met = "" if a is None else ("yes" if a <= n else "no")
        else:
            goal = ("≤ " if kind == "le" else "≥ ") + f"{n} × before"
            if a is not None and b:
                met = "yes" if (a / b <= n if kind == "le" else a / b >= n) else "no"
    print(f"| {label} | {before} | {after} | {ratio} | {goal} | {met} |")
EOF

cat <<EOF

Before: $BASE_SHA; after: $HEAD_SHA$HEAD_NOTE. $RUNS alternating rounds, $DATE, $(nproc) cores.
Load average (1/5/15 min) at the start $LOAD_START, at the end $LOAD_END.
The game at the spawn of seed $SEED: one 5 s frame report standing still (the last before turning) and
one turning (the first wholly after the click). The generator's world of seed $SEED, same bytes: $SAME_BYTES.
"Terrain generation in the game": before, the terrain generated on one thread of its own (wall);
after, if the build makes the world as jobs on every core, the wall time from the start of the
build until the last chunk column is generated, with the meshing of finished chunks running on the
same cores meanwhile. "World built" adds the meshing after it: the wall time until the world is
ready, the same span in both. Raw logs: $OUT
EOF
