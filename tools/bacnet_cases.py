#!/usr/bin/env python3
"""Runs BACnet case files through bacnet-probe.

usage: bacnet_cases.py PROBE FILE...        check every case
       bacnet_cases.py --show PROBE KIND HEX  print what the probe says

A case file holds blocks separated by blank lines; '#' starts a comment line.
The first line of a block is "KIND HEX..." (HEX may be empty: "KIND -"), the
following lines are expected probe lines ("consumed=...", "text=...",
"xml=...", "encoded=..."); a line given is compared whole, a line left out is
not checked.  Every xml= text the probe prints must also pass xmllint --noout
when xmllint is installed.
"""
import shutil
import subprocess
import sys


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


def main(argv):
    if len(argv) >= 2 and argv[1] == "--show":
        for g in run_probe(argv[2], argv[3], argv[4] if len(argv) > 4 else ""):
            print(g)
        return 0
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    failures = sum(check(argv[1], path) for path in argv[2:])
    print(f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
