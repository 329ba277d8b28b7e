#!/usr/bin/env python3
"""module_cycles.py over the project's own tree, then over small trees of
four modules made for each case (top -> middle, side -> bottom ->
libkestutil): a clean tree passes; an include or a link that runs up the
order, or two modules of one level that include each other, fail and name
the edge; an include from a tests/ folder may reach up. A further level of
modules nested in one folder and drawn with bars (fam -> fam/a | fam/b,
like the controller families) fails on any edge between its modules, and
a file of a nested module counts as that module's, not its parent's. A
small bacnet-stack/ beside them, with a module folder inside another's, is
checked by its own drawing.

    module_cycles_test.py SOURCE_DIR WORK_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "module_cycles.py")
SOURCE, WORK = None, None

ORDER = """# The fixture's modules, read bottom-up:
#
#   top -> middle, side -> bottom
#       -> libkestutil
#
add_subdirectory(bottom)
add_subdirectory(side)
add_subdirectory(middle)
add_subdirectory(top)
"""

# Module -> the modules whose header its source includes, and those its
# library links.
INCLUDES = {"bottom": ["libkestutil"], "side": ["bottom"], "middle": ["bottom", "libkestutil"],
            "top": ["middle", "side"]}
LINKS = {"bottom": ["kestutil"], "side": [], "middle": ["bottom"], "top": ["middle", "side"]}


def header(module):
    return "kestutil.h" if module == "libkestutil" else f"{module}.h"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_tree(root, includes=INCLUDES, links=LINKS, extra=()):
    """A tree of the fixture modules; extra: (relative path, text) pairs."""
    write(f"{root}/CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\nproject(fixture NONE)\n"
          "add_subdirectory(libkestutil)\nadd_subdirectory(param-server)\n")
    write(f"{root}/libkestutil/CMakeLists.txt", "add_library(kestutil INTERFACE)\n")
    write(f"{root}/libkestutil/include/kestutil.h", "/* utilities */\n")
    write(f"{root}/param-server/CMakeLists.txt", ORDER)
    for module in INCLUDES:
        folder = f"{root}/param-server/{module}"
        lib = f"fx_{module}"
        deps = " ".join("kestutil" if d == "kestutil" else f"fx_{d}" for d in links[module])
        build = f"add_library({lib} INTERFACE)\n"
        if deps:
            build += f"target_link_libraries({lib} INTERFACE {deps})\n"
        write(f"{folder}/CMakeLists.txt", build)
        write(f"{folder}/include/{module}.h", f"/* {module} */\n#include <stdint.h>\n")
        lines = [f'#include "{module}.h"', ""] + [f'#include "{header(d)}"' for d in includes[module]]
        write(f"{folder}/{module}.cpp", "\n".join(lines) + "\n")
    for rel, text in extra:
        write(f"{root}/{rel}", text)


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root, f"{root}-work"], capture_output=True,
                          text=True)


def with_change(table, module, add=None, drop=None):
    copy = {k: list(v) for k, v in table.items()}
    if add:
        copy[module].append(add)
    if drop:
        copy[module].remove(drop)
    return copy


# The nested level between side and bottom: fam gathers fam/a and fam/b,
# each of which includes bottom's header; fx_fam links both.
NESTED_ORDER = """# The fixture's modules, read bottom-up:
#
#   top -> middle, side -> fam -> fam/a | fam/b -> bottom
#       -> libkestutil
#
add_subdirectory(bottom)
add_subdirectory(fam)
add_subdirectory(side)
add_subdirectory(middle)
add_subdirectory(top)
"""


def nested(a_extra="", a_links="fx_bottom", b_extra=""):
    """extra files of a tree with the nested level; a_extra and b_extra are
    further lines of fam/a's and fam/b's sources."""
    files = [("param-server/CMakeLists.txt", NESTED_ORDER),
             ("param-server/fam/CMakeLists.txt",
              "add_subdirectory(a)\nadd_subdirectory(b)\nadd_library(fx_fam INTERFACE)\n"
              "target_link_libraries(fx_fam INTERFACE fx_a fx_b)\n"),
             ("param-server/fam/include/fam.h", "/* fam */\n")]
    for name, extra, links in (("a", a_extra, a_links), ("b", b_extra, "fx_bottom")):
        files += [(f"param-server/fam/{name}/CMakeLists.txt",
                   f"add_library(fx_{name} INTERFACE)\n"
                   f"target_link_libraries(fx_{name} INTERFACE {links})\n"),
                  (f"param-server/fam/{name}/include/fam_{name}.h", f"/* fam/{name} */\n"),
                  (f"param-server/fam/{name}/fam_{name}_private.h", f"/* fam/{name} inside */\n"),
                  (f"param-server/fam/{name}/fam_{name}.cpp",
                   f'#include "fam_{name}.h"\n#include "bottom.h"\n{extra}')]
    return files


class FixtureTrees(unittest.TestCase):
    def check(self, fails, *needles, **tree):
        with tempfile.TemporaryDirectory() as folder:
            root = os.path.join(folder, "tree")
            make_tree(root, **tree)
            result = run(root)
            output = result.stdout + result.stderr
            self.assertEqual(result.returncode != 0, fails, output)
            for needle in needles:
                self.assertIn(needle, output)

    def test_clean_tree_passes(self):
        self.check(False, "none upward")

    def test_upward_include_in_a_source_fails(self):
        self.check(True, "upward edge bottom -> middle",
                   'include param-server/bottom/bottom.cpp -> "middle.h"',
                   includes=with_change(INCLUDES, "bottom", add="middle"))

    def test_upward_include_in_a_public_header_fails(self):
        self.check(True, "upward edge side -> top",
                   'include param-server/side/include/side.h -> "top.h"',
                   extra=[("param-server/side/include/side.h", '#include "top.h"\n')])

    def test_include_by_path_of_a_header_in_a_subfolder_fails(self):
        self.check(True, "upward edge bottom -> top",
                   extra=[("param-server/top/include/top/detail.h", "/* detail */\n"),
                          ("param-server/bottom/more.cpp", "#include <top/detail.h>\n")])

    def test_upward_link_fails(self):
        self.check(True, "upward edge bottom -> side", "link fx_bottom -> fx_side",
                   links=with_change(LINKS, "bottom", add="side"))

    def test_link_cycle_fails(self):
        self.check(True, "library cycle", links=with_change(LINKS, "bottom", add="top"))

    def test_modules_of_one_level_that_include_each_other_fail(self):
        self.check(True, "module cycle", '-> "side.h"', '-> "middle.h"',
                   includes=with_change(with_change(INCLUDES, "middle", add="side"), "side",
                                        add="middle"))

    def test_one_level_include_one_way_passes(self):
        self.check(False, includes=with_change(INCLUDES, "middle", add="side"))

    def test_tests_and_benches_may_reach_up(self):
        self.check(False, extra=[("param-server/bottom/tests/bottom_test.cpp", '#include "top.h"\n'),
                                 ("param-server/bottom/bench/bottom_bench.cpp",
                                  '#include "top.h"\n')])

    def test_module_without_folder_fails(self):
        self.check(True, "'ghost', which has no folder",
                   extra=[("param-server/CMakeLists.txt",
                           ORDER.replace("-> libkestutil", "-> ghost -> libkestutil"))])


    def test_nested_level_drawn_with_bars_passes(self):
        self.check(False, "none upward", extra=nested())

    def test_include_between_modules_drawn_with_bars_fails(self):
        # One way only: commas would let it pass.
        self.check(True, "edge between modules kept apart fam/a -> fam/b",
                   'include param-server/fam/a/fam_a.cpp -> "fam_b_private.h"',
                   extra=nested(a_extra='#include "fam_b_private.h"\n'))

    def test_link_between_modules_drawn_with_bars_fails(self):
        self.check(True, "edge between modules kept apart fam/a -> fam/b", "link fx_a -> fx_b",
                   extra=nested(a_links="fx_bottom fx_b"))

    def test_nested_module_including_its_parent_fails(self):
        # fam/a's files are fam/a's, not fam's: the include runs up.
        self.check(True, "upward edge fam/a -> fam",
                   'include param-server/fam/a/fam_a.cpp -> "fam.h"',
                   extra=nested(a_extra='#include "fam.h"\n'))

    def test_include_up_into_a_nested_module_fails(self):
        self.check(True, "upward edge bottom -> fam/b",
                   extra=nested() + [("param-server/bottom/more.cpp", '#include "fam_b.h"\n')])


STACK_ORDER = """# The fixture stack's folders, read bottom-up:
#
#   front -> codec/names -> codec
#
"""


class StackTrees(unittest.TestCase):
    """bacnet-stack/ beside the fixture modules: its own drawing, module
    names that are paths, and a module folder inside another's."""

    def check(self, fails, *needles, extra=()):
        stack = [("bacnet-stack/CMakeLists.txt", STACK_ORDER + "add_subdirectory(codec)\n"
                  "add_subdirectory(codec/names)\nadd_subdirectory(front)\n"),
                 ("bacnet-stack/codec/CMakeLists.txt", "add_library(st_codec INTERFACE)\n"),
                 ("bacnet-stack/codec/tag.h", "/* tag */\n"),
                 ("bacnet-stack/codec/tag.cpp", '#include "codec/tag.h"\n'),
                 ("bacnet-stack/codec/names/CMakeLists.txt",
                  "add_library(st_names INTERFACE)\n"
                  "target_link_libraries(st_names INTERFACE st_codec)\n"),
                 ("bacnet-stack/codec/names/names.h", '#include "codec/tag.h"\n'),
                 ("bacnet-stack/front/CMakeLists.txt",
                  "add_library(st_front INTERFACE)\n"
                  "target_link_libraries(st_front INTERFACE st_names)\n"),
                 ("bacnet-stack/front/front.cpp", '#include "codec/names/names.h"\n')]
        with tempfile.TemporaryDirectory() as folder:
            root = os.path.join(folder, "tree")
            make_tree(root, extra=stack + list(extra))
            with open(f"{root}/CMakeLists.txt", "a") as f:
                f.write("add_subdirectory(bacnet-stack)\n")
            result = run(root)
            output = result.stdout + result.stderr
            self.assertEqual(result.returncode != 0, fails, output)
            for needle in needles:
                self.assertIn(needle, output)

    def test_clean_stack_passes(self):
        self.check(False, "bacnet-stack: 3 modules")

    def test_include_into_a_module_folder_inside_fails(self):
        self.check(True, "upward edge codec -> codec/names",
                   'include bacnet-stack/codec/tag.cpp -> "codec/names/names.h"',
                   extra=[("bacnet-stack/codec/tag.cpp", '#include "codec/names/names.h"\n')])

    def test_upward_link_names_the_inner_module(self):
        self.check(True, "upward edge codec/names -> front", "link st_names -> st_front",
                   extra=[("bacnet-stack/front/CMakeLists.txt",
                           "add_library(st_front INTERFACE)\n"
                           "target_link_libraries(st_front INTERFACE st_codec)\n"),
                          ("bacnet-stack/codec/names/CMakeLists.txt",
                           "add_library(st_names INTERFACE)\n"
                           "target_link_libraries(st_names INTERFACE st_codec st_front)\n")])


class ProjectTree(unittest.TestCase):
    def test_project_passes(self):
        result = subprocess.run([sys.executable, SCRIPT, SOURCE, WORK], capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    SOURCE, WORK = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
