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
# @bacnet-js/client, the npm BACnet peer of the link tests and the benchmark
# baseline (tools/bacnet-bench/node_modules, not committed). Without npm or
# the registry the peer test skips itself.
if command -v npm >/dev/null; then
  (cd "$(dirname "$0")/bacnet-bench" && npm install --no-audit --no-fund --no-package-lock) ||
    echo "deps.sh: npm install failed; the @bacnet-js/client peer test will be skipped" >&2
fi
# @bacnet-js/client and node-bacnet, the npm clients of the stack's
# end-to-end tests (tools/bacnet-peer/node_modules, from the committed lock
# file). Without npm or the registry those tests skip themselves.
if command -v npm >/dev/null; then
  (cd "$(dirname "$0")/bacnet-peer" && npm ci --no-audit --no-fund) ||
    echo "deps.sh: npm ci failed; the npm peer tests of the stack will be skipped" >&2
fi
