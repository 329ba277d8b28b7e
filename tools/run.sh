#!/usr/bin/env bash
# Builds the tree, starts the simulated Qrz boiler controller on a pty and
# kest-parameter-server against it, shows GET /device and GET /parameters
# answering on loopback, then stops both in order (SIGINT to the server,
# SIGTERM to the simulator). The clock is never set: KEST_CLOCK_RECORD
# records set requests in the run directory instead.
#
#   tools/run.sh [--keep] [--port N] [--build-dir DIR] [--no-build]
#
#   --keep         leave the server running in the foreground; Ctrl-C stops
#                  it in order (also KEST_RUN_KEEP=1)
#   --port N       REST port (default 5050, or KEST_RUN_PORT)
#   --build-dir D  build directory (default build)
#   --no-build     use what is built already
set -euo pipefail
cd "$(dirname "$0")/.."

keep=${KEST_RUN_KEEP:-0}
port=${KEST_RUN_PORT:-5050}
build=build
do_build=1
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --port) port=$2; shift ;;
    --build-dir) build=$2; shift ;;
    --no-build) do_build=0 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done

if [ "$do_build" = 1 ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)"
fi
find_bin() {   # name, usual place under the build directory
  if [ -x "$build/$2" ]; then echo "$build/$2"; return; fi
  find "$build" -name "$1" -type f -perm -u+x | head -n 1
}
sim_bin=$(find_bin bic-sim fixtures/bic-sim)
server_bin=$(find_bin kest-parameter-server param-server/kest-parameter-server)
[ -n "$sim_bin" ] && [ -n "$server_bin" ] || { echo "run.sh: nothing built in $build" >&2; exit 1; }

run=$(mktemp -d /tmp/kest-run-XXXXXX)
sim_pid=
server_pid=
tail_pid=
stop_all() {
  if [ -n "$tail_pid" ]; then kill "$tail_pid" 2>/dev/null || true; tail_pid=; fi
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -INT "$server_pid"
    wait "$server_pid" || true
  fi
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid"
    wait "$sim_pid" || true
  fi
}
trap stop_all EXIT

"$sim_bin" --profile qrz --link "$run/tty" --ready "$run/ready" \
  --log "$run/requests.log" >"$run/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$run/ready" ] && break; sleep 0.05; done
[ -s "$run/ready" ] || { echo "run.sh: simulator did not start:" >&2; cat "$run/sim.log" >&2; exit 1; }

export KEST_CLOCK_RECORD=$run/clock-record.log
export KEST_OOM_SCORE_ADJ_PATH=$run/oom_score_adj
export KEST_NTP_ACTIVE_PATH=$run/ntp_active
export KEST_OLD_DATABASE_PATH=$run/old/local_store.db
export KEST_SERIAL_PORTS=$run/tty
"$server_bin" -b "$run/tty" -d "$run/db/local_store.db" -p "$port" 2>"$run/server.log" &
server_pid=$!
for _ in $(seq 300); do
  grep -qx 'Starting parameter update loop' "$run/server.log" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
if ! grep -qx 'Starting parameter update loop' "$run/server.log"; then
  echo "run.sh: the server did not start:" >&2
  cat "$run/server.log" >&2
  exit 1
fi
sed -n '1,/^Starting parameter update loop$/p' "$run/server.log"

echo
echo "\$ curl http://127.0.0.1:$port/device"
curl -sS --noproxy '*' "http://127.0.0.1:$port/device"
echo
echo "\$ curl http://127.0.0.1:$port/parameters"
curl -sS --noproxy '*' -o "$run/parameters.json" "http://127.0.0.1:$port/parameters"
head -c 1200 "$run/parameters.json"
echo " ... ($(wc -c <"$run/parameters.json") bytes)"
echo
echo "run directory (logs, database, clock record): $run"

if [ "$keep" = 1 ]; then
  echo "server running on 127.0.0.1:$port; Ctrl-C stops it"
  trap 'stop_all; trap - EXIT; tail -n 3 "$run/server.log"; exit 0' INT TERM
  tail -n 0 -f "$run/server.log" &
  tail_pid=$!
  wait "$server_pid" || true
fi
stop_all
trap - EXIT
tail -n 3 "$run/server.log"
