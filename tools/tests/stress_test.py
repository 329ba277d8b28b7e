#!/usr/bin/env python3
"""Runs tools/stress.sh against ctest runs that end in each way and checks
its exit status and what it says: a clean run passes; a failed test, a run
that ran no test, and a run that ended without ctest's summary fail.

    stress_test.py SOURCE_DIR BUILD_DIR

The ends come from a stand-in ctest on PATH that prints what a real one
prints in that case; the last case runs the real ctest on the build tree
with a regular expression that matches no test.
"""
import os
import shutil
import subprocess
import sys
import tempfile

BOUND_S = 120

SUMMARY = "100% tests passed, 0 tests failed out of 3\n\nTotal Test time (real) =   1.00 sec\n"
FAILED = ("67% tests passed, 1 tests failed out of 3\n\nTotal Test time (real) =   1.00 sec\n\n"
          "The following tests FAILED:\n\t  2 - Gateway.Polls (Failed)\nErrors while running CTest\n")
STARTED = "Test project /build\n    Start 1: Gateway.Polls\n"

# name, what the stand-in prints, its exit status, stress.sh's status (0 or
# not), texts its output must hold.
CASES = [
    ("clean run", STARTED + SUMMARY, 0, True, ["100% tests passed", "0 failure(s) in 1 run(s)"]),
    ("a failed test", STARTED + FAILED, 8, False, ["run 1: Gateway.Polls (Failed)"]),
    ("no test found", "Test project /build\nNo tests were found!!!\n", 0, False,
     ["run 1: no test ran"]),
    ("none of zero", "100% tests passed, 0 tests failed out of 0\n", 0, False,
     ["run 1: no test ran"]),
    ("cut short", STARTED, 0, False, ["no summary", "run 1: ctest ended without its summary"]),
    ("killed", STARTED, 137, False, ["run 1: ctest ended without its summary (status 137)"]),
    ("status without a failed test", SUMMARY, 8, False, ["run 1: ctest ended with status 8"]),
]

STAND_IN = """#!/bin/sh
cat "$STAND_IN_OUTPUT"
exit "$STAND_IN_STATUS"
"""


def stress(source, args, env):
    run = subprocess.run(["sh", os.path.join(source, "tools", "stress.sh"), "-n", "0", "-m", "1"]
                         + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, timeout=BOUND_S)
    return run.returncode, run.stdout


def main():
    source, build = sys.argv[1], sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="stress-test-")
    failures = []
    try:
        bin_dir = os.path.join(scratch, "bin")
        os.makedirs(bin_dir)
        ctest = os.path.join(bin_dir, "ctest")
        with open(ctest, "w") as f:
            f.write(STAND_IN)
        os.chmod(ctest, 0o755)
        for name, printed, status, passes, texts in CASES:
            output = os.path.join(scratch, "output.txt")
            with open(output, "w") as f:
                f.write(printed)
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                       TMPDIR=scratch, STAND_IN_OUTPUT=output, STAND_IN_STATUS=str(status))
            rc, out = stress(source, ["-b", build], env)
            if (rc == 0) != passes:
                failures.append("%s: exit status %d\n%s" % (name, rc, out))
            for text in texts:
                if text not in out:
                    failures.append("%s: %r not in\n%s" % (name, text, out))
        env = dict(os.environ, TMPDIR=scratch)
        rc, out = stress(source, ["-b", build, "-R", "NoSuchTestAnywhere"], env)
        if rc == 0 or "run 1: no test ran" not in out:
            failures.append("real ctest, no test matched: exit status %d\n%s" % (rc, out))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
