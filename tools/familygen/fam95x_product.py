"""Product data of the 95x controller family for familygen.py.

Reads param-server/families/bic95x/data/bic95x_product.tsv (command words
and the pump demand patterns) and gives the text of bic95x_product_gen.cpp.
"""
import os

from rows import fail, opening, read_lines

ROLES = ["lockout-reset"]
PUMP_WORDS = 9
BOILER_MODES = 3
SYSTEM_MODES = 6


def read(path):
    words, boiler, system = [], [], []
    for where, fields in read_lines(path):
        if fields[0] == "word":
            if len(fields) != 4 or fields[1] not in ROLES:
                fail(where, "word needs a known ROLE REGISTER VALUE")
            value = int(fields[3], 16)
            if not 0 <= value <= 0xFFFF:
                fail(where, "value is not 16 bits")
            words.append((fields[1], int(fields[2], 0), value))
        elif fields[0] in ("boiler-pump", "system-pump"):
            if len(fields) != 4:
                fail(where, "pattern needs MODE NAME WORDS")
            pattern = [int(w, 16) for w in fields[3].split(" ")]
            if len(pattern) != PUMP_WORDS or any(w > 0xFFFF for w in pattern):
                fail(where, "a pattern is nine 16-bit words")
            table = boiler if fields[0] == "boiler-pump" else system
            if int(fields[1]) != len(table):
                fail(where, "modes are numbered in order from 0")
            table.append((int(fields[1]), fields[2], pattern))
        else:
            fail(where, "unknown record %r" % fields[0])
    if len(boiler) != BOILER_MODES or len(system) != SYSTEM_MODES:
        fail(path, "expected %d boiler and %d system pump patterns" % (BOILER_MODES, SYSTEM_MODES))
    for table in (boiler, system):
        seen = [tuple(p) for _, _, p in table]
        if len(set(seen)) != len(seen):
            fail(path, "two pump patterns are equal")
    if {w[0] for w in words} != set(ROLES):
        fail(path, "every role needs a word")
    return words, boiler, system


def generate(path):
    words, boiler, system = read(path)
    out = [*opening(),
           "#include \"bic95x_product.h\"",
           "",
           "extern \"C\" {",
           "",
           "const bic95x_word_t bic95x_words[] = {"]
    for role, reg, value in words:
        out.append("    {BIC95X_WORD_%s, %d, 0x%04X}," % (role.upper().replace("-", "_"), reg, value))
    out.append("};")
    out.append("const size_t bic95x_word_count = %d;" % len(words))
    for name, table in (("boiler", boiler), ("system", system)):
        out.append("")
        out.append("const bic95x_pump_pattern_t bic95x_%s_pump_mode_patterns[] = {" % name)
        for mode, label, pattern in table:
            out.append("    {%d, {%s}}, /* %s */" % (
                mode, ", ".join("0x%04X" % w for w in pattern), label))
        out.append("};")
    out.append("")
    out.append("} // extern \"C\"")
    return "\n".join(out) + "\n"


def files(data):
    return {"bic95x_product_gen.cpp": generate(os.path.join(data, "bic95x_product.tsv"))}
