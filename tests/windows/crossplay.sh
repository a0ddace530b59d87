#!/usr/bin/env bash
# A Windows player on a Linux server: the Linux vellmora-server on a loopback
# port with a fresh world; the Windows vellmora-bot.exe from the unpacked archive
# joins it under Wine, edits for a few seconds and leaves with status 0; a Linux
# bot plays in the same world meanwhile. Both bots generated the terrain from the
# seed themselves and applied each other's edits, so each ends holding the same
# world hash as the other and as the server when it stops.
# Args: $1 the unpacked archive's folder, $2 the Linux build folder (vellmora-server,
# vellmora-bot), $3 output folder. Wine's environment comes from scripts/windows.
set -euo pipefail

STAGE="$(realpath "$1")"
LINUX="$(realpath "$2")"
OUT="$(mkdir -p "$3" && realpath "$3")"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
WINE=/usr/lib/wine/wine64
rm -rf "${OUT:?}"/*

server_pid=""
cleanup() {
    if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill -KILL "$server_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
fail() {
    echo "windows crossplay: FAIL: $*" >&2
    for f in server.out server.err windows-bot.out windows-bot.err linux-bot.out linux-bot.err; do
        [[ -s "$OUT/$f" ]] && { echo "--- $f" >&2; tail -n 15 "$OUT/$f" | tr -d '\r' >&2; }
    done
    exit 1
}
# wait_for FILE TEXT SECONDS: true once FILE holds TEXT.
wait_for() {
    local deadline=$((SECONDS + $3))
    until grep -q -- "$2" "$1" 2>/dev/null; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}
hash_of() { grep -o 'world hash [0-9a-f]*' "$1" | tail -n1 | cut -d' ' -f3; }

# The server, its console on a pipe held open here.
mkfifo "$OUT/console"
(cd "$ROOT" && exec "$LINUX/vellmora-server" --world "$OUT/world.vmw" --seed 20261216 --port 0 \
    <"$OUT/console" >"$OUT/server.out" 2>"$OUT/server.err") &
server_pid=$!
exec 3>"$OUT/console"
wait_for "$OUT/server.out" "listening on UDP port " 30 || fail "the server did not start"
port="$(grep -o 'listening on UDP port [0-9]*' "$OUT/server.out" | cut -d' ' -f5)"

# The Windows bot first (Wine takes a while to start); the Linux one joins once it
# is in, stops editing well before it does and stays until well after its last edit.
(cd "$STAGE" && exec timeout 90 "$WINE" vellmora-bot.exe --server "127.0.0.1:$port" --name windows \
    --seed 2 --seconds 5 --linger 5 >"$OUT/windows-bot.out" 2>"$OUT/windows-bot.err") &
windows_pid=$!
wait_for "$OUT/server.err" "windows from [0-9.]* joined" 60 || fail "the Windows bot did not join"
(cd "$ROOT" && exec timeout 60 "$LINUX/vellmora-bot" --server "127.0.0.1:$port" --name linux \
    --seed 1 --seconds 3 --linger 6 >"$OUT/linux-bot.out" 2>"$OUT/linux-bot.err") &
linux_pid=$!

windows_status=0 linux_status=0
wait "$windows_pid" || windows_status=$?
wait "$linux_pid" || linux_status=$?
echo stop >&3
exec 3>&-
server_status=0
wait "$server_pid" || server_status=$?
server_pid=""

((windows_status == 0)) || fail "the Windows bot exited with status $windows_status"
((linux_status == 0)) || fail "the Linux bot exited with status $linux_status"
((server_status == 0)) || fail "the server exited with status $server_status"
grep -q "windows left" "$OUT/server.err" || fail "the server did not see the Windows bot leave"
windows_hash="$(hash_of "$OUT/windows-bot.out")"
linux_hash="$(hash_of "$OUT/linux-bot.out")"
server_hash="$(hash_of "$OUT/server.out")"
applied="$(grep -o '[0-9]* applied' "$OUT/windows-bot.out" | cut -d' ' -f1)"
[[ -n "$windows_hash" && -n "$linux_hash" && -n "$server_hash" ]] || fail "a world hash is missing"
((${applied:-0} > 0)) || fail "the Windows bot had no edit applied"
[[ "$windows_hash" == "$linux_hash" && "$linux_hash" == "$server_hash" ]] \
    || fail "world hashes differ: Windows bot $windows_hash, Linux bot $linux_hash, server $server_hash"
echo "windows crossplay: a Windows bot ($applied edits applied) and a Linux bot on a Linux server end with world hash $server_hash"
