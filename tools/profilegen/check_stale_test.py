#!/usr/bin/env python3
"""profilegen.py --check against copies of its output in a scratch folder:
0 for the committed output, 1 once a row is changed or the file is missing."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "profilegen.py")
OUTPUT = os.path.normpath(os.path.join(HERE, "..", "..", "bacnet-stack", "objects", "profile_tables_gen.cpp"))


def check(folder):
    return subprocess.call([sys.executable, GENERATOR, "--check", "--out", folder],
                           stdout=subprocess.DEVNULL)


def main():
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, os.path.basename(OUTPUT))
        if check(folder) != 1:
            print("--check passed without an output file")
            return 1
        shutil.copy(OUTPUT, copy)
        if check(folder) != 0:
            print("--check failed on the committed output")
            return 1
        with open(copy, encoding="utf-8") as f:
            text = f.read()
        stale = text.replace("{85, kRowRequired, 0, 4, 1},  // present-value",
                             "{85, kRowRequired, 0, 4, 0},  // present-value", 1)
        if stale == text:
            print("the analog-output present-value row was not found")
            return 1
        with open(copy, "w", encoding="utf-8") as f:
            f.write(stale)
        if check(folder) != 1:
            print("--check passed on a changed row")
            return 1
        subprocess.check_call([sys.executable, GENERATOR, "--out", folder])
        if check(folder) != 0:
            print("--check failed after regenerating")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
