#!/usr/bin/env bash
# Builds the tree, starts the simulated Qrz boiler controller on a pty and
# kest-parameter-server against it, shows GET /device and GET /parameters
# answering on loopback, then stops both in order (SIGINT to the server,
# SIGTERM to the simulator). The clock is never set: KEST_CLOCK_RECORD
# records set requests in the run directory instead.
#
# With --gateway the whole chain runs instead, inside a network namespace
# the script makes (loopback only, so 5050, 47808 and 502 are its own and
# nothing leaves the machine): a 939 controller, the server, the gateway's
# settings posted to it, dvk-gateway, then the boiler as the building side
# sees it (BACnet: Who-Is/I-Am and present-values through @bacnet-js/client;
# Modbus: holding and input registers through mbpoll), then everything
# stopped in order (gateway, server, simulator).
#
#   tools/run.sh [--keep] [--port N] [--build-dir DIR] [--no-build]
#   tools/run.sh --gateway bacnet|modbus [--keep] [--build-dir DIR] [--no-build]
#
#   --keep         leave the server (or the chain) running in the
#                  foreground; Ctrl-C stops it in order (also KEST_RUN_KEEP=1)
#                  and the run directory stays
#   --port N       REST port (default 5050, or KEST_RUN_PORT); not with
#                  --gateway, which asks the server at 127.0.0.1:5050
#   --build-dir D  build directory (default build)
#   --no-build     use what is built already
#   --gateway P    run the chain with the gateway serving protocol P
#
# What the run needs (tools, the npm client, a network namespace) is checked
# before the build; tools/deps.sh installs it. The run directory (logs,
# database, clock record) is removed at the end unless --keep, or unless
# KEST_RUN_DIR names it (made if missing, then left in place).
set -euo pipefail
cd "$(dirname "$0")/.."

keep=${KEST_RUN_KEEP:-0}
port=${KEST_RUN_PORT:-5050}
build=build
do_build=1
gateway=
port_given=0
args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --port) port=$2; port_given=1; shift ;;
    --build-dir) build=$2; shift ;;
    --no-build) do_build=0 ;;
    --gateway) [ $# -ge 2 ] || { echo "run.sh: --gateway needs bacnet or modbus" >&2; exit 2; }
               gateway=$2; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "tools/$(basename "$0")" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
case $gateway in
  ""|bacnet|modbus) ;;
  *) echo "run.sh: --gateway takes bacnet or modbus, not '$gateway'" >&2; exit 2 ;;
esac
if [ -n "$gateway" ] && [ "$port_given" = 1 ]; then
  echo "run.sh: --port does not go with --gateway: the gateway asks 127.0.0.1:5050" >&2
  exit 2
fi

# ---- What the run needs, before the build ----------------------------------
#
# Everything missing is named at once, with the command that installs it.
# Inside the namespace (KEST_RUN_NETNS set) this was done already.
namespace_cmd() {  # the unshare command of the chain: root, or a user namespace
  if [ "$(id -u)" = 0 ]; then echo unshare --net; else echo unshare --user --map-root-user --net; fi
}
if [ -z "${KEST_RUN_NETNS:-}" ]; then
  tools=(curl)
  [ "$do_build" = 0 ] || tools+=(cmake)
  if [ -n "$gateway" ]; then
    tools+=(unshare setsid ip socat python3 timeout)
    if [ "$gateway" = bacnet ]; then tools+=(node); else tools+=(mbpoll); fi
  fi
  missing=()
  for tool in "${tools[@]}"; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  problems=()
  [ ${#missing[@]} = 0 ] || problems+=("missing: ${missing[*]} (tools/deps.sh installs them)")
  if [ "$gateway" = bacnet ] && [ ! -d tools/bacnet-peer/node_modules/@bacnet-js/client ]; then
    problems+=("the npm BACnet client @bacnet-js/client is not in tools/bacnet-peer/node_modules (tools/deps.sh installs it)")
  fi
  if [ -n "$gateway" ] && command -v unshare >/dev/null; then
    # shellcheck disable=SC2046
    if ! why=$($(namespace_cmd) true 2>&1); then
      problems+=("no network namespace can be made here ($(namespace_cmd): ${why:-failed}): --gateway needs root, or user namespaces open to this user")
    fi
  fi
  if [ ${#problems[@]} != 0 ]; then
    printf 'run.sh: %s\n' "${problems[@]}" >&2
    exit 1
  fi
fi

if [ "$do_build" = 1 ]; then
  if ! { cmake -S . -B "$build" >/dev/null && cmake --build "$build" -j"$(nproc)"; }; then
    echo "run.sh: the build failed (tools/deps.sh installs the packages it needs)" >&2
    exit 1
  fi
fi
find_bin() {   # name, usual place under the build directory
  if [ -x "$build/$2" ]; then echo "$build/$2"; return; fi
  find "$build" -name "$1" -type f -perm -u+x | head -n 1
}
sim_bin=$(find_bin bic-sim fixtures/bic-sim)
server_bin=$(find_bin kest-parameter-server param-server/program/kest-parameter-server)
[ -n "$sim_bin" ] && [ -n "$server_bin" ] || { echo "run.sh: nothing built in $build" >&2; exit 1; }

# The simulated controllers answer at the pace of the line the server finds
# them on (slave 28: 9600 baud, 8N2, which the pty shows the simulator).
line_baud=9600

# ---- Starting and stopping the programs ------------------------------------
#
# Every program is started with setsid: a Ctrl-C at the terminal reaches
# only this script, which stops them in order, the last started first. Once
# the stop has begun, further signals are ignored, so that a second Ctrl-C
# cannot end the script while programs still run; each program gets 10 s
# before SIGKILL. A signal that comes while a program is being started and
# recorded waits until it is recorded.

run=
final_log=       # its last lines are shown once everything has stopped
tail_pid=
chain_pids=()    # "pid name signal" of each program, in start order
starting=0
pending=
on_signal() {    # exit status
  if [ "$starting" = 1 ]; then pending=$1; return; fi
  exit "$1"
}
if [ "$keep" = 1 ]; then
  trap 'on_signal 0' INT TERM HUP
else
  trap 'on_signal 130' INT
  trap 'on_signal 143' TERM HUP
fi
trap finish EXIT

chain_alive() {  # pid: runs, and is not a zombie waiting to be reaped
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
chain_ended() { ! chain_alive "$1"; }
# seconds, what failed, log to show then, pid that must stay up (or -),
# command: polls the command until it succeeds.
chain_wait() {
  local deadline=$((SECONDS + $1)) what=$2 log=$3 pid=$4
  shift 4
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ] || { [ "$pid" != - ] && chain_ended "$pid"; }; then
      echo "run.sh: $what" >&2
      [ "$log" = - ] || tail -n 20 "$log" >&2
      return 1
    fi
    sleep 0.05
  done
}
chain_start() {  # name, stop signal, log file, command...; run in $run
  local name=$1 sig=$2 log=$3
  shift 3
  : >"$log"
  starting=1
  (cd "$run" && exec setsid "$@") >"$log" 2>&1 </dev/null &
  chain_pids+=("$! $name $sig")
  chain_last=$!
  starting=0
  [ -z "$pending" ] || exit "$pending"
}
chain_stop() {
  local i pid name sig status
  trap '' INT TERM HUP
  for ((i = ${#chain_pids[@]} - 1; i >= 0; i--)); do
    read -r pid name sig <<<"${chain_pids[$i]}"
    if chain_alive "$pid"; then
      kill -"$sig" "$pid" 2>/dev/null || true
      chain_wait 10 "$name did not stop on SIG$sig; killed" - - chain_ended "$pid" ||
        kill -KILL "$pid" 2>/dev/null || true
    fi
    status=0
    wait "$pid" 2>/dev/null || status=$?
    echo "stopped $name (exit status $status)"
  done
  chain_pids=()
}
finish() {
  trap '' INT TERM HUP
  if [ -n "$tail_pid" ]; then kill "$tail_pid" 2>/dev/null || true; tail_pid=; fi
  chain_stop
  [ -n "$run" ] && [ -d "$run" ] || return 0
  if [ -n "$final_log" ] && [ -s "$final_log" ]; then tail -n 3 "$final_log"; fi
  if [ "$keep" = 1 ] || [ -n "${KEST_RUN_DIR:-}" ]; then
    echo "run directory left in place: $run"
  else
    rm -rf "$run"
    echo "run directory removed (--keep leaves it)"
  fi
}
make_run_dir() {
  if [ -n "${KEST_RUN_DIR:-}" ]; then
    mkdir -p "$KEST_RUN_DIR"
    run=$(realpath "$KEST_RUN_DIR")
  else
    run=$(mktemp -d /tmp/kest-run-XXXXXX)
  fi
  # The board's files that the server reads and writes, here in the run
  # directory: the NTP flag (0, the clock is not set from the network) and
  # the out-of-memory score.
  echo 0 >"$run/ntp_active"
  : >"$run/oom_score_adj"
}
server_env=()
server_env_set() {
  server_env=(KEST_CLOCK_RECORD="$run/clock-record.log" KEST_OOM_SCORE_ADJ_PATH="$run/oom_score_adj"
    KEST_NTP_ACTIVE_PATH="$run/ntp_active" KEST_OLD_DATABASE_PATH="$run/old/local_store.db"
    KEST_SERIAL_PORTS="$run/tty")
}

# ---- The whole chain (--gateway) -------------------------------------------
#
# Outside the namespace the script checks what the chain needs and builds,
# then runs itself again under unshare with KEST_RUN_NETNS set (root: a new
# network namespace; otherwise a user namespace with it). Inside, lo is the
# only interface; for BACnet it gets a second address, 127.0.1.1/24 as lo:1,
# so that the gateway finds a broadcast address (127.0.1.255) and its
# broadcasts stay on loopback as well.

chain_http_ok() {  # path: GET answers 200
  [ "$(curl -s -o /dev/null -w '%{http_code}' -m 5 "http://127.0.0.1:5050$1")" = 200 ]
}
chain_gateway_ready() {  # set up and the first poll done
  grep -qs 'Module setup completed\.' "$run/gateway.log" &&
    grep -qs 'PollForValues: Time elapsed=\[' "$run/gateway.log"
}

# Register map of the simulated 939 controller (model 1, Tarnel DF): a few
# temperatures in 0.1 °C; 0x422E high byte 1 enables the BAS overrides, so
# that writes from the building side reach the controller. Every register
# the server shows as a text holds a code of its table: the profile leaves
# some at 0, which none of them has.
chain_map='0x1000 654     # outlet 65.4 °C
0x1001 0xFFCE  # inlet -5.0 °C
0x1002 203     # flue 20.3 °C
0x1003 482     # hot water 48.2 °C
0x1005 701     # system supply 70.1 °C
0x1008 0x0078  # low byte: hot-water tank setpoint 60 °C in 0.5 °C
0x100B 0x2200  # boiler demand 34 "No Demand"; low byte 0 "Demand Not Blocked"
0x4203 0x0A06  # space-heating differential 5 °C in 0.5 °C; low byte 6 "Enable"
0x4212 0x0002  # hot-water tank offset 0; low byte 2: the outlet sensor controls
0x422E 0x0100
'

# The controller's lockout history (0x1100, ten slots, newest first) and
# block history (0x111E): three BCD registers a slot, {year - 2000, month},
# {code, day}, {hour, minute}, local time. The profile's slots are erased
# (0xFFFF: no valid date). Lockout codes are those of a Tarnel DF.
chain_history=(
  "0x1100 2025-11-14 06:42 233"  # Flame fail ignition
  "0x1103 2025-10-02 21:15 232"  # Flame fail running
  "0x1106 2025-08-19 04:03 230"  # Fan speed low 1
  "0x1109 2025-06-30 12:57 238"  # APS Open 1
  "0x110C 2025-03-11 08:20 247"  # Flue temp high
  "0x110F 2025-01-27 17:44 240"  # Outlet MRHL
  "0x1112 2024-12-05 23:09 233"  # Flame fail ignition
  "0x1115 2024-10-18 10:31 146"  # Blower Proving Switch Open 1
  "0x1118 2024-09-02 05:56 193"  # Outlet Sensor Open A
  "0x111B 2024-07-21 14:12 232"  # Flame fail running
  "0x111E 2025-12-20 07:05 13"   # Setpoint Met
  "0x1121 2025-12-19 18:40 14"   # Anti-Cycle Time Runs
  "0x1124 2025-12-02 09:12 11"   # Boiler Off
  "0x1127 2025-11-14 06:40 4"    # High Flue Temperature
  "0x112A 2025-10-30 15:22 10"   # High Outdoor Temperature
  "0x112D 2025-09-08 11:47 2"    # High Delta Temperature
  "0x1130 2025-07-16 13:03 5"    # Service Active
  "0x1133 2025-05-01 20:58 21"   # Low 24 Vac
  "0x1136 2025-04-12 16:36 25"   # 3-Way Summer Kick
  "0x1139 2025-02-03 22:19 3"    # High Outlet Temperature
)
chain_bcd() { echo $(((10#$1 / 10) << 4 | 10#$1 % 10)); }
chain_history_map() {
  local slot reg date time code y mo d hh mm
  for slot in "${chain_history[@]}"; do
    read -r reg date time code <<<"$slot"
    IFS=- read -r y mo d <<<"$date"
    IFS=: read -r hh mm <<<"$time"
    printf '0x%04X 0x%02X%02X\n' "$reg" "$(chain_bcd $((10#$y - 2000)))" "$(chain_bcd "$mo")"
    printf '0x%04X 0x%02X%02X\n' $((reg + 1)) "$code" "$(chain_bcd "$d")"
    printf '0x%04X 0x%02X%02X\n' $((reg + 2)) "$(chain_bcd "$hh")" "$(chain_bcd "$mm")"
  done
}

# The gateway's settings, posted to "/parameters". Its RS-485 port is a pty
# with nobody on the other end, so MS/TP stays off.
chain_settings() {
  printf '[{"name":"bas-protocol","value":"%s"},{"name":"bas-address","value":1},' "$gateway"
  printf '{"name":"bas-baud-rate","value":38400},{"name":"bas-parity","value":"none"},'
  printf '{"name":"bas-temperature-units","value":"C"},{"name":"bas-table-version","value":"mtr"}'
  [ "$gateway" = modbus ] || printf ',{"name":"bas-enabled-bacnet-mstp","value":false}'
  printf ']'
}

# BACnet objects shown (the MTR table of a Tarnel boiler): type, instance,
# type name.
chain_objects=("0 8 analog-input" "0 9 analog-input" "0 10 analog-input" "2 3 analog-value")
chain_peer=dvk-gateway/bacnet/tests/gateway_peer.js
chain_client_answered() {  # count: the client has printed that many answers
  [ "$(grep -c '^{' "$run/bacnet-client.out")" -ge "$1" ]
}
chain_show_bacnet() {
  local steps='[{"op":"whois"}' o type instance label
  for o in "${chain_objects[@]}"; do
    read -r type instance label <<<"$o"
    steps+=",{\"op\":\"read\",\"type\":$type,\"instance\":$instance,\"property\":77}"
    steps+=",{\"op\":\"read\",\"type\":$type,\"instance\":$instance,\"property\":85}"
  done
  steps+=']'
  echo
  echo "\$ node $chain_peer bacnet-js 47809 127.0.0.1:47808 127.0.1.255 ..."
  echo "  (@bacnet-js/client: Who-Is to 127.0.1.255, then object-name and present-value)"
  # The client prints a line per step, but a broadcast keeps node running for
  # 10 s more: it is stopped once every answer is in.
  : >"$run/bacnet-client.out"
  BACNET_PEER_MODULES=$PWD/tools/bacnet-peer/node_modules \
    node "$chain_peer" bacnet-js 47809 127.0.0.1:47808 127.0.1.255 "$steps" \
    >"$run/bacnet-client.out" 2>&1 &
  local client=$! lines=$((1 + 2 * ${#chain_objects[@]}))
  chain_wait 90 "the BACnet client did not finish" - "$client" \
    chain_client_answered "$lines" || true
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  python3 - "$run/bacnet-client.out" "${chain_objects[@]}" <<'PY'
import json
import sys

answers = []
for line in open(sys.argv[1]):
    try:
        answers.append(json.loads(line))
    except ValueError:
        pass
objects = [spec.split() for spec in sys.argv[2:]]
complete = len(answers) == 1 + 2 * len(objects) and not any("error" in a for a in answers)
if answers and answers[0].get("op") == "whois" and "error" not in answers[0]:
    iam = answers[0]["value"]
    print(f"I-Am from device {iam['deviceId']} (max APDU {iam['maxApdu']})")
for k, (_, instance, label) in enumerate(objects):
    pair = answers[1 + 2 * k:3 + 2 * k]
    if len(pair) == 2 and not any("error" in a for a in pair):
        print(f"{label} {instance} {pair[0]['value'][0]}: present-value {pair[1]['value'][0]:g}")
if not complete:
    sys.stderr.write("run.sh: the BACnet client did not get every answer:\n")
    sys.stderr.write(open(sys.argv[1]).read())
    sys.exit(1)
PY
}

chain_show_modbus() {
  local t
  for t in "4 8 holding registers 40001-40008" "3 34 input registers 30001-30034"; do
    set -- $t
    echo
    echo "\$ mbpoll -m tcp -a 1 -t $1 -r 1 -c $2 -1 127.0.0.1    # ${*:3}"
    if ! timeout 30 mbpoll -m tcp -a 1 -t "$1" -r 1 -c "$2" -1 -o 3 127.0.0.1 \
      >"$run/mbpoll.out" 2>&1; then
      cat "$run/mbpoll.out" >&2
      echo "run.sh: mbpoll failed" >&2
      return 1
    fi
    grep '^\[' "$run/mbpoll.out"
  done
}

run_chain() {
  gateway_bin=$(find_bin dvk-gateway dvk-gateway/program/dvk-gateway)
  stack_lib=$(find "$build" -name libDVKBACnetAPI_Android_Release.so -type f | head -n 1)
  [ -n "$gateway_bin" ] && [ -n "$stack_lib" ] ||
    { echo "run.sh: no dvk-gateway built in $build" >&2; exit 1; }
  if [ -z "${KEST_RUN_NETNS:-}" ]; then
    local kind=net
    [ "$(id -u)" = 0 ] || kind=user
    # shellcheck disable=SC2046
    KEST_RUN_NETNS=$kind exec $(namespace_cmd) -- "$BASH" "$PWD/tools/$(basename "$0")" \
      "${args[@]}" --no-build
  fi

  ip link set lo up
  [ "$gateway" = modbus ] || ip addr add 127.0.1.1/24 brd 127.0.1.255 dev lo label lo:1
  # Nothing leads out of the namespace: a proxy of the environment would be
  # unreachable.
  unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
  sim_bin=$(realpath "$sim_bin")
  server_bin=$(realpath "$server_bin")
  gateway_bin=$(realpath "$gateway_bin")
  stack_lib=$(realpath "$stack_lib")

  make_run_dir
  echo "network namespace of process $$; run directory (logs, database, clock record): $run"

  # The gateway's RS-485 port: one end of a pty pair.
  chain_start socat TERM "$run/socat.log" socat "pty,raw,echo=0,link=$run/rs485" \
    "pty,raw,echo=0,link=$run/rs485-other-end"
  chain_wait 10 "socat made no pty pair" "$run/socat.log" "$chain_last" \
    test -e "$run/rs485-other-end"
  { printf '%s' "$chain_map"; chain_history_map; } >"$run/boiler.map"
  chain_start bic-sim TERM "$run/sim.log" "$sim_bin" --profile 939 --model 1 \
    --map "$run/boiler.map" --pace-baud "$line_baud" --link "$run/tty" --ready "$run/ready" \
    --log "$run/requests.log"
  chain_wait 10 "the simulator did not start" "$run/sim.log" "$chain_last" test -s "$run/ready"

  mkdir -p "$run/db"
  server_env_set
  chain_start kest-parameter-server INT "$run/server.log" env "${server_env[@]}" \
    "$server_bin" -b "$run/tty" -d "$run/db/local_store.db" -p 5050
  # Found and loaded once "/parameters" answers: every value has been read.
  chain_wait 60 "the server did not start" "$run/server.log" "$chain_last" \
    chain_http_ok /parameters
  echo
  echo "\$ curl http://127.0.0.1:5050/device"
  curl -sS "http://127.0.0.1:5050/device"
  echo
  echo
  echo "\$ curl http://127.0.0.1:5050/parameters -H 'Content-Type: application/json' -d '$(chain_settings)'"
  local answer
  answer=$(curl -sS -w '\n%{http_code}' -H 'Content-Type: application/json' \
    --data-binary "$(chain_settings)" "http://127.0.0.1:5050/parameters")
  echo "${answer%$'\n'*}"
  [ "${answer##*$'\n'}" = 200 ] || { echo "run.sh: the server refused the settings" >&2; exit 1; }

  DVK_SERIAL_PORT=$run/rs485 DVK_BACNET_LIBRARY=$stack_lib \
    chain_start dvk-gateway TERM "$run/gateway.log" "$gateway_bin"
  local gateway_pid=$chain_last
  chain_wait 60 "the gateway did not come up" "$run/gateway.log" "$gateway_pid" \
    chain_gateway_ready
  echo
  echo "\$ dvk-gateway    # log: $run/gateway.log"
  sed -n '1,/Module setup completed\./p' "$run/gateway.log"
  if grep -q 'error when setting RS485' "$run/gateway.log"; then
    echo "(its RS-485 port is a pty, which has no RS-485 mode: hence that error line)"
  fi

  if [ "$gateway" = bacnet ]; then chain_show_bacnet; else chain_show_modbus; fi

  if [ "$keep" = 1 ]; then
    local enter="nsenter --target $$ --net"
    [ "$KEST_RUN_NETNS" = net ] || enter="nsenter --target $$ --user --net --preserve-credentials"
    echo
    echo "the chain runs; enter its network namespace with"
    echo "  $enter"
    if [ "$gateway" = bacnet ]; then
      echo "(the gateway at 127.0.0.1:47808, broadcast 127.0.1.255)"
    else
      echo "(the gateway at 127.0.0.1:502; the other end of its RS-485 port: $run/rs485-other-end)"
    fi
    echo "Ctrl-C, or kill $$, stops it in order"
    # Returns when the gateway ends; a signal runs the traps instead, which
    # stop the chain.
    local status=0
    wait "$gateway_pid" || status=$?
    unset 'chain_pids[-1]'
    echo "dvk-gateway ended (exit status $status)"
  fi
  echo
  chain_stop
}

if [ -n "$gateway" ]; then
  run_chain
  exit
fi

# ---- The server alone, against a Qrz controller ----------------------------

make_run_dir
chain_start bic-sim TERM "$run/sim.log" "$(realpath "$sim_bin")" --profile qrz \
  --pace-baud "$line_baud" --link "$run/tty" --ready "$run/ready" --log "$run/requests.log"
chain_wait 5 "the simulator did not start:" "$run/sim.log" "$chain_last" test -s "$run/ready"

server_env_set
chain_start kest-parameter-server INT "$run/server.log" env "${server_env[@]}" \
  "$(realpath "$server_bin")" -b "$run/tty" -d "$run/db/local_store.db" -p "$port"
final_log=$run/server.log
# A pass reads 196 ranges of 125 registers: about a minute at the line's pace.
echo "the server's first load of the Qrz controller at $line_baud baud takes about a minute"
chain_wait 180 "the server did not start:" "$run/server.log" "$chain_last" \
  grep -qx 'Starting parameter update loop' "$run/server.log"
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
  tail -n 0 -f "$run/server.log" &
  tail_pid=$!
  server_pid=${chain_pids[-1]%% *}
  wait "$server_pid" || true
fi
