#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run command need.
set -euo pipefail
# apt and dpkg refuse a second caller at once, so runs of this script from
# several clones on one machine take turns (a lock held until it ends).
lock=/tmp/kest-deps.lock
[ -e "$lock" ] || (umask 0 && : >"$lock") 2>/dev/null || true
if command -v flock >/dev/null && exec 9<"$lock"; then flock 9; fi 2>/dev/null
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake pkg-config git ca-certificates \
  libgtest-dev libsqlite3-dev sqlite3 libjansson-dev libmodbus-dev \
  libcurl4-openssl-dev rapidjson-dev uthash-dev libmicrohttpd-dev \
  python3 socat mbpoll python3-pymodbus python3-serial python3-serial-asyncio curl tshark \
  libxml2-utils iproute2 clang clang-format libclang-rt-14-dev
# node and npm from Debian unless a node is there already.
command -v node >/dev/null || $SUDO apt-get install -y -q --no-install-recommends nodejs npm
# The npm BACnet clients of the tests and the benches' baselines
# (@bacnet-js/client, node-bacnet), from the committed lock file into
# tools/bacnet-peer/node_modules. A failure here fails the script: without
# them the peer tests fail where the run must be complete.
(cd "$(dirname "$0")/bacnet-peer" && npm ci --no-audit --no-fund) || {
  echo "deps.sh: npm ci in tools/bacnet-peer failed" >&2
  exit 1
}
