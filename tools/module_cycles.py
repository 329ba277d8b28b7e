#!/usr/bin/env python3
"""Fails when the project's libraries link in a circle.

Configures the source tree once more with --graphviz into a scratch
directory and walks the dependency graph CMake writes there (one
"nodeA" -> "nodeB" line per link).

    module_cycles.py SOURCE_DIR WORK_DIR
"""
import re
import shutil
import subprocess
import sys


def main():
    source, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    dot = f"{work}/graph.dot"
    subprocess.run(["cmake", "-S", source, "-B", f"{work}/build", f"--graphviz={dot}"],
                   check=True, stdout=subprocess.DEVNULL)
    names, edges = {}, {}
    with open(dot) as f:
        for line in f:
            m = re.match(r'\s*"(node\d+)" \[ label = "([^"]+)"', line)
            if m:
                names[m.group(1)] = m.group(2)
                continue
            m = re.match(r'\s*"(node\d+)" -> "(node\d+)"', line)
            # A target's edge to itself is CMake's own bookkeeping, not a link.
            if m and m.group(1) != m.group(2):
                edges.setdefault(m.group(1), []).append(m.group(2))
    if not names:
        sys.exit("no targets in the graph")

    state = {}  # node -> "open" while on the path, "done" after

    def visit(node, path):
        if state.get(node) == "done":
            return
        if state.get(node) == "open":
            cycle = path[path.index(node):] + [node]
            sys.exit("library cycle: " + " -> ".join(names[n] for n in cycle))
        state[node] = "open"
        for nxt in edges.get(node, []):
            visit(nxt, path + [node])
        state[node] = "done"

    for node in names:
        visit(node, [])
    print(f"{len(names)} targets, no cycle")


if __name__ == "__main__":
    main()
