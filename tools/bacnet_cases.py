#!/usr/bin/env python3
"""Runs BACnet case files through bacnet-probe.

usage: bacnet_cases.py PROBE FILE...            check every case
       bacnet_cases.py --show PROBE KIND HEX      print what the probe says
       bacnet_cases.py --identity PROBE FILE      "KIND HEX" lines: each decodes
                                                  and encodes to HEX, twice
       bacnet_cases.py --tshark PROBE FILE        the service lines, as the
                                                  probe encodes them in a
                                                  BACnet/IP datagram, decode in
                                                  tshark without a malformed
                                                  packet (tshark missing: see
                                                  test_needs.py)

A case file holds blocks separated by blank lines; '#' starts a comment line.
The first line of a block is "KIND HEX..." (HEX may be empty: "KIND -"), the
following lines are expected probe lines ("consumed=...", "text=...",
"xml=...", "encoded=..."); a line given is compared whole, a line left out is
not checked.  Every xml= text the probe prints must also pass xmllint --noout
when xmllint is installed (a missing xmllint fails the check where
test_needs.py requires the run to be complete).
"""
import shutil
import subprocess
import sys

import test_needs


def run_probe(probe, kind, hextext):
    out = subprocess.run([probe, "decode", kind, hextext], capture_output=True, text=True,
                         timeout=60)
    if out.returncode != 0:
        raise RuntimeError(f"probe failed ({out.returncode}): {out.stderr.strip()}")
    lines = out.stdout.splitlines()
    if len(lines) != 4:
        raise RuntimeError(f"probe printed {len(lines)} lines")
    return lines


def parse(path):
    cases, block, start = [], [], 0
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                if block:
                    cases.append((start, block))
                block = []
                continue
            if not block:
                start = number
            block.append(line)
    if block:
        cases.append((start, block))
    return cases


def xml_ok(text):
    if shutil.which("xmllint") is None:
        return True
    out = subprocess.run(["xmllint", "--noout", "-"], input=text, capture_output=True,
                         text=True, timeout=60)
    return out.returncode == 0


def check(probe, path):
    failures = 0
    if shutil.which("xmllint") is None and test_needs.required():
        test_needs.missing("xmllint (libxml2-utils), which checks every xml= text")
        failures += 1
    for line, block in parse(path):
        head = block[0].split(None, 1)
        kind = head[0]
        hextext = head[1] if len(head) > 1 and head[1].strip() != "-" else ""
        try:
            got = run_probe(probe, kind, hextext)
        except RuntimeError as e:
            print(f"{path}:{line}: {kind} {hextext}: {e}")
            failures += 1
            continue
        by_key = {g.split("=", 1)[0]: g for g in got}
        for want in block[1:]:
            key = want.split("=", 1)[0]
            if by_key.get(key) != want:
                print(f"{path}:{line}: {kind} {hextext}\n  want {want}\n  got  {by_key.get(key)}")
                failures += 1
        xml = by_key["xml"][4:]
        if xml != "-" and not xml_ok(xml):
            print(f"{path}:{line}: {kind} {hextext}: xml is not well-formed: {xml}")
            failures += 1
    return failures


def canonical(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if line and not line.startswith("#"):
                kind, _, hextext = line.partition(" ")
                rows.append((number, kind, " ".join(hextext.upper().split())))
    return rows


def identity(probe, path):
    failures = 0
    for number, kind, hextext in canonical(path):
        first = run_probe(probe, kind, hextext)[3][len("encoded="):]
        second = run_probe(probe, kind, first)[3][len("encoded="):] if first != "-" else "-"
        if first != hextext or second != hextext:
            print(f"{path}:{number}: {kind}\n  input  {hextext}\n  once   {first}\n  twice  {second}")
            failures += 1
    return failures


# APDU headers (ASHRAE 135 clause 20.1): confirmed request with invoke id 1
# and max APDU 1476, unconfirmed request, complex ACK with invoke id 1.
APDU_HEADERS = {"confirmed": [0x00, 0x05, 0x01], "unconfirmed": [0x10], "ack": [0x30, 0x01]}


def datagram(kind, service):
    family, _, choice = kind.partition(":")
    apdu = APDU_HEADERS[family] + [int(choice)] + service
    npdu = [0x01, 0x00]
    length = 4 + len(npdu) + len(apdu)
    return [0x81, 0x0A, length >> 8, length & 0xFF] + npdu + apdu


def tshark(probe, path):
    import os
    import tempfile
    if shutil.which("tshark") is None or shutil.which("text2pcap") is None:
        return None
    rows = [(n, k, h) for n, k, h in canonical(path) if ":" in k]
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "frames.txt")
        pcap = os.path.join(tmp, "frames.pcap")
        with open(dump, "w") as f:
            for number, kind, hextext in rows:
                encoded = run_probe(probe, kind, hextext)[3][len("encoded="):]
                octets = datagram(kind, [int(x, 16) for x in encoded.split()] if encoded != "-" else [])
                for i in range(0, len(octets), 16):
                    f.write("%06x %s\n" % (i, " ".join("%02x" % o for o in octets[i:i + 16])))
        subprocess.run(["text2pcap", "-q", "-u", "47808,47808", dump, pcap], check=True,
                       capture_output=True, timeout=60)
        out = subprocess.run(["tshark", "-r", pcap, "-V", "-O", "bacapp"], capture_output=True,
                             text=True, timeout=120).stdout
    frames = [f for f in out.split("\nFrame ") if f.strip()]
    failures = 0
    if len(frames) != len(rows):
        print(f"tshark shows {len(frames)} frames for {len(rows)} encodings")
        return 1
    for (number, kind, hextext), frame in zip(rows, frames):
        if "Malformed" in frame or "Expert Info (Error" in frame or "Network APDU" not in frame:
            print(f"{path}:{number}: {kind} {hextext}: tshark does not accept it\n{frame}")
            failures += 1
    return failures


def main(argv):
    if len(argv) >= 2 and argv[1] == "--show":
        for g in run_probe(argv[2], argv[3], argv[4] if len(argv) > 4 else ""):
            print(g)
        return 0
    if len(argv) == 4 and argv[1] in ("--identity", "--tshark"):
        failures = identity(argv[2], argv[3]) if argv[1] == "--identity" else tshark(argv[2], argv[3])
        if failures is None:
            return test_needs.missing("tshark or text2pcap is not installed")
        print(f"{failures} failure(s)")
        return 1 if failures else 0
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    failures = sum(check(argv[1], path) for path in argv[2:])
    print(f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
