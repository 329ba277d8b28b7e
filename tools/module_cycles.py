#!/usr/bin/env python3
"""Fails when the project's libraries link in a circle, or when a module of
the parameter server or of the BACnet stack depends on a module above it.

    module_cycles.py SOURCE_DIR WORK_DIR

Configures the source tree once more with --graphviz into a scratch
directory and walks the dependency graph CMake writes there (one
"nodeA" -> "nodeB" line per link): any cycle fails.

The modules' order is the one drawn in param-server/CMakeLists.txt, top
first, modules of one level separated by commas, or by bars where they must
not depend on each other at all:

    #   program -> rest -> device -> families -> families/a | families/b
    #           -> ... -> param, store, link -> libkestutil

Each module is the folder of that name (param-server/NAME, which may be a
subfolder of another module's folder; libkestutil at the root); a file
belongs to the innermost module folder that holds it. bacnet-stack/CMakeLists.txt draws the stack's order the same way,
its modules the folders bacnet-stack/NAME (NAME may be a path, such as
codec/enums; a module's folder leaves out the folders of other modules
inside it). Each tree is checked on its own. Two kinds of edges are folded
onto the modules:
  - links: a library declared in module A's build files linking a library
    declared in module B's;
  - includes: a source or header of module A (outside its tests/ and bench/
    folders, which may reach up) including a header that lies in module B.
An edge from A to a module on a higher level fails, and so does a cycle of
module edges (two modules of one level that need each other), and any edge
between two modules of a level drawn with bars.
"""
import os
import re
import shutil
import subprocess
import sys

SKIPPED_FOLDERS = {"tests", "bench"}
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
# add_library, or a function of the project's named *_add_library.
ADD_LIBRARY = re.compile(r"\b(?:[A-Za-z0-9]+_)*add_library\s*\(\s*([A-Za-z0-9_.+-]+)")
TREES = ("param-server", "bacnet-stack")


def link_graph(source, work):
    """The targets and the link edges between them, from CMake's graphviz."""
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
    return names, edges


def find_cycle(nodes, edges):
    """A list of nodes that closes a cycle (first node repeated), or None."""
    state = {}  # node -> "open" while on the path, "done" after

    def visit(node, path):
        if state.get(node) == "done":
            return None
        if state.get(node) == "open":
            return path[path.index(node):] + [node]
        state[node] = "open"
        for nxt in edges.get(node, []):
            cycle = visit(nxt, path + [node])
            if cycle:
                return cycle
        state[node] = "done"
        return None

    for node in nodes:
        cycle = visit(node, [])
        if cycle:
            return cycle
    return None


def module_levels(source, tree):
    """(module name -> level (0 the top), the set of levels drawn with bars)
    from the drawing in the comment of TREE/CMakeLists.txt."""
    drawing = []
    with open(os.path.join(source, tree, "CMakeLists.txt")) as f:
        for line in f:
            text = line.strip()
            if not text.startswith("#"):
                if drawing:
                    break
                continue
            text = text.lstrip("#").strip()
            if "->" in text:
                drawing.append(text)
            elif drawing:
                break
    if not drawing:
        sys.exit(f"{tree}/CMakeLists.txt draws no module order")
    levels, apart = {}, set()
    for level, group in enumerate(" ".join(drawing).split("->")):
        if "," in group and "|" in group:
            sys.exit(f"module order: '{group.strip()}' mixes ',' and '|'")
        if "|" in group:
            apart.add(level)
        for name in re.split(r"[,|]", group):
            name = name.strip()
            if not re.fullmatch(r"[A-Za-z0-9_]+(/[A-Za-z0-9_]+)*", name):
                sys.exit(f"module order: '{name}' is not a module name")
            levels[name] = level
    return levels, apart


def module_folder(source, tree, name):
    return os.path.join(source, name) if name == "libkestutil" else \
        os.path.join(source, tree, name)


def walk(folder, skip_tests, others=()):
    """Files under folder, without the folders of the other modules."""
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not (skip_tests and d in SKIPPED_FOLDERS)
                         and os.path.join(root, d) not in others)
        for name in sorted(files):
            yield os.path.join(root, name)


def module_edges(source, tree, levels, names, edges):
    """(from module, to module, what) for every link and include edge between
    two different modules."""
    folders = {}
    for name in levels:
        folder = module_folder(source, tree, name)
        if not os.path.isdir(folder):
            sys.exit(f"module order names '{name}', which has no folder {folder}")
        folders[name] = folder
    others = set(folders.values())

    library_module = {}
    for name, folder in folders.items():
        for path in walk(folder, False, others - {folder}):
            if os.path.basename(path) == "CMakeLists.txt" or path.endswith(".cmake"):
                with open(path) as f:
                    for library in ADD_LIBRARY.findall(f.read()):
                        library_module[library] = name

    found = []
    for node, targets in edges.items():
        a = library_module.get(names[node])
        for target in targets:
            b = library_module.get(names[target])
            if a and b and a != b:
                found.append((a, b, f"link {names[node]} -> {names[target]}"))

    headers = {}  # module -> its headers, by path from the tree (the root for libkestutil)
    for name, folder in folders.items():
        base = source if name == "libkestutil" else os.path.join(source, tree)
        for path in walk(folder, False, others - {folder}):
            if path.endswith((".h", ".hpp")):
                headers.setdefault(name, []).append(os.path.relpath(path, base))

    def owner(included, own):
        """The module holding the included header: its own first, as the
        compiler looks beside the file first."""
        suffix = "/" + included
        for name in [own] + sorted(headers):
            for rel in headers.get(name, []):
                if rel == included or ("/" + rel).endswith(suffix):
                    return name
        return None

    for name, folder in folders.items():
        for path in walk(folder, True, others - {folder}):
            if not path.endswith(SOURCE_SUFFIXES):
                continue
            with open(path, errors="replace") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                b = owner(included, name)
                if b and b != name:
                    rel = os.path.relpath(path, source)
                    found.append((name, b, f"include {rel} -> \"{included}\""))
    return found


def main():
    source, work = sys.argv[1], sys.argv[2]
    names, edges = link_graph(source, work)
    cycle = find_cycle(list(names), edges)
    if cycle:
        sys.exit("library cycle: " + " -> ".join(names[n] for n in cycle))

    summary = []
    for tree in TREES:
        if tree != "param-server" and not os.path.isdir(os.path.join(source, tree)):
            continue
        levels, apart = module_levels(source, tree)
        found = module_edges(source, tree, levels, names, edges)
        upward = [(a, b, what) for a, b, what in found if levels[b] < levels[a]]
        if upward:
            sys.exit("\n".join(f"upward edge {a} -> {b}: {what}" for a, b, what in upward))
        across = [(a, b, what) for a, b, what in found
                  if levels[b] == levels[a] and levels[a] in apart]
        if across:
            sys.exit("\n".join(f"edge between modules kept apart {a} -> {b}: {what}"
                               for a, b, what in across))
        graph = {}
        for a, b, _ in found:
            graph.setdefault(a, []).append(b)
        cycle = find_cycle(sorted(levels), graph)
        if cycle:
            whats = [what for a, b, what in found
                     if any(a == x and b == y for x, y in zip(cycle, cycle[1:]))]
            sys.exit("module cycle: " + " -> ".join(cycle) + "\n" + "\n".join(whats))
        summary.append(f"{tree}: {len(levels)} modules, {len(found)} edges between them")
    print(f"{len(names)} targets, no cycle; " + "; ".join(summary) + "; none upward")


if __name__ == "__main__":
    main()
