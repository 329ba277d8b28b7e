#!/usr/bin/env python3
"""Generates the register-range and command tables of the BIC 939, BIC 938
and 95x families.

Reads param-server/families/<family>/data/<family>_tables.tsv (and, for
command values taken from the controller's command words, the family's
<family>_product.tsv) and writes param-server/families/<family>/
<family>_tables_gen.cpp, which defines the family's fast and slow range
tables and its command table.

Rows of a tables file (tab-separated; '#' starts a comment line):

  fast     FIRST  LAST                      a fast range (inclusive)
  slow     FIRST  LAST  FLAG  [flue]        a slow range; 'flue' marks the
                                            rows only the flue-history models
                                            read (they close the table)
  command  NAME   REGISTER  VALUE  DELAY_MS  HANDLER  [flue]
                                            VALUE is a number or word:ROLE,
                                            the value of that command word in
                                            the product table

Numbers are decimal or 0x hexadecimal.

  tables.py            rewrite the files
  tables.py --check    exit 1 when a file differs from what would be written
  tables.py --out DIR  write into DIR/<family>/ instead
"""
import argparse
import os
import re
import sys

import rows as rw
from rows import fail, read_lines

HERE = os.path.dirname(os.path.abspath(__file__))
FAMILIES = os.path.normpath(os.path.join(HERE, "..", "..", "param-server", "families"))

# family -> C prefix of its tables, the macro prefix of their sizes, its
# name, the private headers that declare its command handlers.
FAMILY = {"bic939": ("bic939", "BIC939", "BIC 939", []),
          "bic938": ("bic938", "BIC938", "BIC 938", []),
          "bic95x": ("bic95x", "BIC95X", "95x", ["bic95x_commissioning.h"])}
NAME = re.compile(r"^[a-z0-9]+(-[a-z0-9]+)*$")
HANDLER = re.compile(r"^[a-z_][a-z0-9_]*$")


def number(text, where, limit=0xFFFF):
    try:
        value = int(text, 0)
    except ValueError:
        fail(where, "not a number: %r" % text)
    if value < 0 or value > limit:
        fail(where, "out of range: %r" % text)
    return value


def command_words(path):
    """ROLE -> value of the product table's command words."""
    words = {}
    if not os.path.exists(path):
        return words
    for where, f in read_lines(path):
        if f[0] == "word":
            if len(f) != 4:
                fail(where, "a word row has ROLE, REGISTER and VALUE")
            words[f[1]] = number(f[3], where)
    return words


def flue_flag(fields, count, where):
    """True for a row that ends in 'flue'; fails on any other extra field."""
    if len(fields) == count:
        return False
    if len(fields) == count + 1 and fields[count] == "flue":
        return True
    fail(where, "expected %d fields, optionally 'flue'" % count)


def read_tables(family):
    data = os.path.join(FAMILIES, family, "data")
    words = command_words(os.path.join(data, family + "_product.tsv"))
    fast, slow, commands, names = [], [], [], set()
    for where, f in read_lines(os.path.join(data, family + "_tables.tsv")):
        kind = f[0]
        if kind == "fast":
            if len(f) != 3:
                fail(where, "a fast row has FIRST and LAST")
            first, last = number(f[1], where), number(f[2], where)
            if last < first:
                fail(where, "LAST before FIRST")
            fast.append((first, last, 0))
        elif kind == "slow":
            flue = flue_flag(f, 4, where)
            first, last = number(f[1], where), number(f[2], where)
            if last < first:
                fail(where, "LAST before FIRST")
            if slow and slow[-1][3] and not flue:
                fail(where, "a flue row is followed by a common one")
            slow.append((first, last, number(f[3], where, 0xFFFFFFFF), flue))
        elif kind == "command":
            flue = flue_flag(f, 6, where)
            name, reg, value, delay, handler = f[1:6]
            if not NAME.match(name) or name in names:
                fail(where, "bad or repeated command name %r" % name)
            names.add(name)
            if not HANDLER.match(handler):
                fail(where, "bad handler %r" % handler)
            if value.startswith("word:"):
                role = value[len("word:"):]
                if role not in words:
                    fail(where, "no command word %r in the product table" % role)
                value = words[role]
            else:
                value = number(value, where)
            if commands and commands[-1][5] and not flue:
                fail(where, "a flue row is followed by a common one")
            commands.append((name, number(reg, where), value,
                             number(delay, where, 0xFFFFFFFF), handler, flue))
        else:
            fail(where, "unknown row kind %r" % kind)
    if not fast:
        fail(family, "no fast ranges")
    return fast, slow, commands


def generate(family):
    prefix, macro, title, handlers = FAMILY[family]
    fast, slow, commands = read_tables(family)
    out = [*rw.opening("tables.py"),
           "/*",
           " * The register-range and command tables of the %s family, from" % title,
           " * data/%s_tables.tsv." % family,
           " */",
           '#include "%s.h"' % family]
    out += ['#include "%s"' % header for header in handlers]
    out += ['#include "device_commands.h"',
            "",
           'extern "C" {',
           ""]

    def ranges(name, rows):
        out.append("const address_range_t %s_%s[] = {" % (prefix, name))
        for r in rows:
            out.append("    {0x%04X, 0x%04X, %d}," % (r[0], r[1], r[2]))
        out.append("};")
        out.append("")

    ranges("fast_ranges", fast)
    if slow:
        ranges("default_slow_ranges" if family == "bic938" else "slow_ranges", slow)
    if commands:
        out.append("const device_command_t %s_commands[] = {" % prefix)
        for name, reg, value, delay, handler, _ in commands:
            out.append('    {"%s", 0x%04X, 0x%04X, %d, %s},' % (name, reg, value, delay, handler))
        out.append("};")
        out.append("")
    out.append('}  // extern "C"')
    out.append("")

    def count(name, table, n):
        out.append('static_assert(sizeof(%s_%s) / sizeof(%s_%s[0]) == %s, "%s");'
                   % (prefix, table, prefix, table, n, name))

    count("fast rows", "fast_ranges", "%s_FAST_RANGE_COUNT" % macro)
    if slow:
        table = "default_slow_ranges" if family == "bic938" else "slow_ranges"
        count("slow rows", table, "%s_SLOW_RANGE_COUNT" % macro)
        common = sum(1 for r in slow if not r[3])
        if common != len(slow):
            out.append("static_assert(%s_COMMON_SLOW_RANGE_COUNT == %d, \"common slow rows\");"
                       % (macro, common))
    if commands:
        count("commands", "commands", "%s_COMMAND_COUNT" % macro)
        common = sum(1 for c in commands if not c[5])
        if common != len(commands):
            out.append("static_assert(%s_COMMON_COMMAND_COUNT == %d, \"common commands\");"
                       % (macro, common))
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--out", default=FAMILIES)
    args = ap.parse_args()
    stale = []
    for family in FAMILY:
        path = os.path.join(args.out, family, family + "_tables_gen.cpp")
        text = generate(family)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old == text:
            continue
        if args.check:
            stale.append(os.path.relpath(path, args.out))
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    if stale:
        print("tables.py: stale output, run tools/familygen/tables.py: " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
