# shellcheck shell=bash
# The dedicated server for the network benchmarks (sourced): a server of the
# build on a world file, its console on a FIFO. Uses from the caller: BUILD, OUT.

# start_server WORLD LOG: starts it on WORLD (made with seed 1 if new), its
# standard output in LOG; sets SERVER (its pid) and PORT, and opens fd 3 on its console.
start_server() {
  local world="$1" log="$2"
  rm -f "$OUT/console" && mkfifo "$OUT/console"
  "$BUILD/vellmora-server" --world "$world" --seed 1 --port 0 --max-players 255 \
    <"$OUT/console" >"$log" 2>"$log.err" &
  SERVER=$!
  exec 3>"$OUT/console"
  for _ in $(seq 100); do
    PORT="$(sed -n 's/^listening on UDP port //p' "$log")"
    [[ -n "$PORT" ]] && return 0
    sleep 0.2
  done
  echo "the server did not start:" >&2; cat "$log.err" >&2; exit 1
}

# stop_server: "stop" on its console; waits for it to end.
stop_server() {
  echo stop >&3
  exec 3>&-
  wait "$SERVER"
}

# make_join_world WORLD: a new server world (made by the server, then stopped)
# whose file holds 100,000 stored cells: glass at y = 40 and 41 over most of it.
make_join_world() {
  start_server "$1" "$OUT/server-make.txt"
  stop_server
  python3 - "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO block_types (id, namespace, name) VALUES (1000, 'vellmora', 'glass')")
cells = ((x, y, z, 1000) for y in (40, 41) for z in range(256) for x in range(256))
db.executemany("INSERT INTO cells (x, y, z, block) VALUES (?, ?, ?, ?)", (c for _, c in zip(range(100000), cells)))
db.commit()
print("cells stored:", db.execute("SELECT count(*) FROM cells").fetchone()[0], file=sys.stderr)
db.close()
PY
}
