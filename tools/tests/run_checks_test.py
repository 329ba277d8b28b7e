#!/usr/bin/env python3
"""Runs tools/run.sh with something it needs missing and checks that it
says so, naming tools/deps.sh, before it builds anything.

    run_checks_test.py SOURCE_DIR

The script runs from a copy in a scratch tree that holds nothing else but
a CMakeLists.txt that fails at once (no tools/bacnet-peer/node_modules),
with PATH set to a folder of links to every program on the test's own PATH
less the ones a case takes away; a case may put a program of its own there
instead (an unshare that cannot make a namespace). A build started anyway
makes the build directory given with --build-dir.
"""
import os
import shutil
import subprocess
import sys
import tempfile

BOUND_S = 60

# Without unshare's namespaces: what unshare prints when it may not make one.
NO_NAMESPACE = "#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n"

# name, arguments, programs taken away, programs put in their place, texts
# the error output must hold.
CASES = [
    ("bacnet without the npm client", ["--gateway", "bacnet"], [], {},
     ["@bacnet-js/client", "tools/bacnet-peer/node_modules", "tools/deps.sh"]),
    ("modbus without mbpoll and socat", ["--gateway", "modbus"], ["mbpoll", "socat"], {},
     ["missing: socat mbpoll", "tools/deps.sh"]),
    ("bacnet without node", ["--gateway", "bacnet"], ["node"], {},
     ["missing: node", "@bacnet-js/client", "tools/deps.sh"]),
    ("no network namespace", ["--gateway", "modbus"], [], {"unshare": NO_NAMESPACE},
     ["no network namespace can be made here", "Operation not permitted"]),
    ("server alone without curl", [], ["curl"], {}, ["missing: curl", "tools/deps.sh"]),
    ("no cmake to build with", [], ["cmake"], {}, ["missing: cmake", "tools/deps.sh"]),
]


def path_without(folder, removed, replaced):
    """A folder of links to the programs on PATH, less the removed ones, with
    the replaced ones written as scripts."""
    os.makedirs(folder)
    for d in os.environ.get("PATH", "").split(os.pathsep):
        try:
            names = os.listdir(d)
        except OSError:
            continue
        for name in names:
            target = os.path.join(d, name)
            link = os.path.join(folder, name)
            if name in removed or name in replaced or os.path.lexists(link):
                continue
            if os.path.isfile(target) and os.access(target, os.X_OK):
                os.symlink(target, link)
    for name, text in replaced.items():
        script = os.path.join(folder, name)
        with open(script, "w") as f:
            f.write(text)
        os.chmod(script, 0o755)
    return folder


def run_case(source, scratch, case):
    name, args, removed, replaced, texts = case
    tree = os.path.join(scratch, "tree")
    os.makedirs(os.path.join(tree, "tools"), exist_ok=True)
    shutil.copy(os.path.join(source, "tools/run.sh"), os.path.join(tree, "tools/run.sh"))
    with open(os.path.join(tree, "CMakeLists.txt"), "w") as f:
        f.write('cmake_minimum_required(VERSION 3.13)\nproject(none NONE)\n'
                'message(FATAL_ERROR "a build was started")\n')
    build = os.path.join(scratch, "build")
    env = {k: v for k, v in os.environ.items()
           if k not in ("KEST_RUN_NETNS", "KEST_RUN_KEEP", "KEST_RUN_PORT", "KEST_RUN_DIR")}
    env["PATH"] = path_without(os.path.join(scratch, "bin"), removed, replaced)
    try:
        done = subprocess.run([os.path.join(tree, "tools/run.sh"), "--build-dir", build] + args,
                              capture_output=True, text=True, env=env, timeout=BOUND_S)
    except subprocess.TimeoutExpired:
        return [f"{name}: no answer within {BOUND_S} s"]
    failures = []
    if done.returncode != 1:
        failures.append(f"{name}: exit code {done.returncode}, expected 1")
    for text in texts:
        if text not in done.stderr:
            failures.append(f"{name}: the error output does not say '{text}'")
    if os.path.exists(build):
        failures.append(f"{name}: a build was started in {build}")
    if failures:
        failures.append(f"{name}: stdout:\n{done.stdout}\nstderr:\n{done.stderr}")
    return failures


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    failures = []
    for case in CASES:
        with tempfile.TemporaryDirectory(prefix="run-checks-") as scratch:
            failures += run_case(sys.argv[1], scratch, case)
    for f in failures:
        print(f"FAIL: {f}", file=sys.stderr)
    if failures:
        return 1
    print(f"ok: tools/run.sh names what is missing before it builds ({len(CASES)} cases)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
