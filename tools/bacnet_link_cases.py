#!/usr/bin/env python3
"""Runs the link-layer case files (APDUs, NPDUs, BVLLs, datagrams and the
request builders) through bacnet-probe.

usage: bacnet_link_cases.py PROBE FILE...          check every case
       bacnet_link_cases.py --tshark PROBE FILE... every valid BACnet/IP
                                                   datagram and every built
                                                   message decodes in tshark
                                                   without a malformed
                                                   packet, with the PDU type
                                                   and service the parser
                                                   reports (tshark missing:
                                                   see test_needs.py)

Blocks are those of bacnet_cases.py.  A block whose first line is
"build BUILDER ARGS..." runs "bacnet-probe build" and compares its
"apdu=" and "record=" lines; any other first line is "KIND HEX" of a decode.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bacnet_cases  # noqa: E402
import test_needs  # noqa: E402


def run_build(probe, args):
    out = subprocess.run([probe, "build"] + args, capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise RuntimeError(f"probe failed ({out.returncode}): {out.stderr.strip()}")
    return out.stdout.splitlines()


def run_probe(probe, kind, hextext):
    """bacnet_cases.run_probe, with "build" blocks run as builds (no XML)."""
    if kind == "build":
        return run_build(probe, hextext.split()) + ["xml=-"]
    return decode_probe(probe, kind, hextext)


decode_probe = bacnet_cases.run_probe
bacnet_cases.run_probe = run_probe


def octets(hextext):
    return [int(x, 16) for x in hextext.split()]


def wrap(apdu):
    """An APDU in an Original-Unicast-NPDU; control 04 for confirmed requests."""
    npdu = [0x01, 0x04 if apdu[0] >> 4 == 0 else 0x00]
    length = 4 + len(npdu) + len(apdu)
    return [0x81, 0x0A, length >> 8, length & 0xFF] + npdu + apdu


def expectation(probe, datagram):
    """PDU type and service choice the parser reports, or None for none."""
    got = decode_probe(probe, "datagram", " ".join("%02X" % o for o in datagram))
    by_key = {g.split("=", 1)[0]: g.split("=", 1)[1] for g in got}
    if "valid=1" not in got[0]:
        return "invalid"
    pdu = re.search(r"\bpdu=(\S+)", by_key["text"]).group(1)
    if pdu == "-":
        return None
    choice = re.search(r"service(?:_ack)?_choice='([0-9A-F]{2})'", by_key["xml"])
    return int(pdu), int(choice.group(1), 16) if choice else None


def tshark_frames(datagrams):
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "frames.txt")
        pcap = os.path.join(tmp, "frames.pcap")
        with open(dump, "w") as f:
            for data in datagrams:
                for i in range(0, len(data), 16):
                    f.write("%06x %s\n" % (i, " ".join("%02x" % o for o in data[i:i + 16])))
        subprocess.run(["text2pcap", "-q", "-u", "47808,47808", dump, pcap], check=True,
                       capture_output=True, timeout=60)
        fields = ["_ws.malformed", "_ws.expert.severity", "bvlc.function", "bacapp.type",
                  "bacapp.confirmed_service", "bacapp.unconfirmed_service"]
        cmd = ["tshark", "-r", pcap, "-T", "fields", "-E", "separator=|", "-E", "occurrence=f"]
        for name in fields:
            cmd += ["-e", name]
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=120).stdout
    return [dict(zip(fields, row.split("|"))) for row in out.splitlines()]


def tshark(probe, paths):
    if shutil.which("tshark") is None or shutil.which("text2pcap") is None:
        return None
    rows = []
    for path in paths:
        for line, block in bacnet_cases.parse(path):
            head = block[0].split()
            if (head[0] == "datagram" and len(block) > 1 and "valid=1" in block[1]
                    and head[1].upper() == "81"):
                rows.append((f"{path}:{line}", octets(" ".join(head[1:]))))
            elif head[0] == "build" and head[1] != "generate-address":
                apdu = run_build(probe, head[1:])[0][len("apdu="):]
                if apdu == "-":
                    continue
                data = octets(apdu)
                if data[0] == 0x81 and data[1] in (4, 10, 11):
                    continue  # an answer's header alone, its length still 0
                rows.append((f"{path}:{line}", data if data[0] == 0x81 else wrap(data)))
    frames = tshark_frames([data for _, data in rows])
    if len(frames) != len(rows):
        print(f"tshark shows {len(frames)} frames for {len(rows)} datagrams")
        return 1
    failures = 0
    for (where, data), frame in zip(rows, frames):
        hextext = " ".join("%02X" % o for o in data)
        if frame["_ws.malformed"] or frame["_ws.expert.severity"] in ("8388608", "Error"):
            print(f"{where}: {hextext}: tshark reports a malformed packet: {frame}")
            failures += 1
            continue
        want = expectation(probe, data)
        if want == "invalid":
            print(f"{where}: {hextext}: the parser refuses it")
            failures += 1
            continue
        if want is None:
            # A Distribute-Broadcast-To-Network's NPDU stays BVLL payload.
            if frame["bacapp.type"] and data[1] != 9:
                print(f"{where}: {hextext}: tshark sees an APDU the parser does not: {frame}")
                failures += 1
            continue
        pdu, choice = want
        service = {0: "bacapp.confirmed_service", 1: "bacapp.unconfirmed_service"}.get(pdu)
        if frame["bacapp.type"] != str(pdu) or (
                service and choice is not None and frame[service] != str(choice)):
            print(f"{where}: {hextext}: tshark {frame}, parser pdu={pdu} choice={choice}")
            failures += 1
    print(f"{len(rows)} datagram(s) through tshark")
    return failures


def main(argv):
    if len(argv) >= 4 and argv[1] == "--tshark":
        failures = tshark(argv[2], argv[3:])
        if failures is None:
            return test_needs.missing("tshark or text2pcap is not installed")
    elif len(argv) >= 3:
        failures = sum(bacnet_cases.check(argv[1], path) for path in argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    print(f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
