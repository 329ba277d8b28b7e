#!/usr/bin/env python3
"""Datagrams that @bacnet-js/client sends decode with the right service.

usage: bacnet_js_peer_test.py PROBE
A UDP socket on 127.0.0.2 catches what the peer (bacnet_js_peer.js, bound to
127.0.0.3) sends; each datagram goes through "bacnet-probe decode datagram".
When node or the npm modules are missing it skips or fails as
tools/test_needs.py says.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "..", "tools")
sys.path.insert(0, TOOLS)
import test_needs  # noqa: E402

MODULES = os.environ.get("BACNET_JS_MODULES", os.path.join(TOOLS, "bacnet-peer", "node_modules"))
# PDU type, service choice and the service element the parser must report.
EXPECTED = {
    "who-is": (1, 0x08, "<who_is_request>"),
    "read-property": (0, 0x0C, "<read_property_request>"),
    "read-property-multiple": (0, 0x0E, "<read_property_multiple_request"),
    "write-property": (0, 0x0F, "<write_property_request>"),
    "subscribe-cov": (0, 0x05, "<subscribe_cov_request>"),
}


def free_port(address):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def decode(probe, data):
    out = subprocess.run([probe, "decode", "datagram", data.hex(" ")], capture_output=True,
                         text=True, timeout=30, check=True).stdout.splitlines()
    return {line.split("=", 1)[0]: line.split("=", 1)[1] for line in out}


def main(probe):
    if shutil.which("node") is None or not os.path.isdir(os.path.join(MODULES, "@bacnet-js", "client")):
        return test_needs.missing("node or @bacnet-js/client is not installed (tools/deps.sh)")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.2", 0))
    target = "127.0.0.2:%d" % sock.getsockname()[1]
    peer = subprocess.Popen(["node", os.path.join(HERE, "bacnet_js_peer.js"), "127.0.0.3",
                             str(free_port("127.0.0.3")), target],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen, failures = {}, 0
    deadline = time.monotonic() + 20
    try:
        while len(seen) < len(EXPECTED) and time.monotonic() < deadline:
            sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                data, source = sock.recvfrom(2048)
            except socket.timeout:
                break
            if source[0] != "127.0.0.3":
                continue
            got = decode(probe, data)
            head = got["consumed"]
            pdu = re.search(r"\bpdu=(\S+)", got["text"]).group(1)
            choice = re.search(r"service_choice='([0-9A-F]{2})'", got["xml"])
            name = next((n for n, (t, c, _) in EXPECTED.items()
                         if pdu == str(t) and choice and int(choice.group(1), 16) == c), None)
            if name is None or "valid=1" not in head or "record=none" not in head \
                    or EXPECTED[name][2] not in got["xml"]:
                print(f"{data.hex(' ')}: {got}")
                failures += 1
                continue
            seen[name] = data.hex(" ")
    finally:
        try:
            peer.wait(timeout=10)
        except subprocess.TimeoutExpired:
            peer.kill()
            peer.wait()
        sock.close()
    for name in EXPECTED:
        if name in seen:
            print(f"{name}: {seen[name]}")
        else:
            print(f"{name}: not received (peer: {peer.stderr.read().strip() if peer.stderr else ''})")
            failures += 1
    print(f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
