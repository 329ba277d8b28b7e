"""The BIC 938 tables of familygen.

Reads, from param-server/families/bic938/data/:
  bic938_params.tsv   the lockout lookup and the list with each row's limit rule
  bic938_product.tsv  identification patterns and samples, lockout-reset words
and gives, for param-server/families/bic938/:
  bic938_params_gen.cpp   the lookup and the parameter rows
  bic938_rules_gen.cpp    one limit rule per register of the four rule tables
  bic938_product_gen.cpp  identification rows and lockout-reset words
"""
import os
import re

import rows as rw

FAMILY = os.path.join(rw.SERVER, "families", "bic938")
# (slow-range index, first register, last register) of the rule tables.
RULE_TABLES = [(3, 0x042C, 0x047F), (5, 0x0480, 0x0504), (6, 0x0505, 0x0510),
               (9, 0x0640, 0x064A)]
# The controller tables kept as images for the bounds of the rules.
STATIC_TABLES = [(0x03F8, 0x041F), (0x042C, 0x047F), (0x0480, 0x0504)]
ROLES = ["lockout-reset-1", "lockout-reset-2", "lockout-reset-3", "lockout-reset-4"]


def parse_limit(text, where):
    """(type, a, b) of a limit text."""
    if text == "none":
        return (0, 0, 0)
    signed = text.endswith(" signed")
    body = text[:-len(" signed")] if signed else text
    m = re.fullmatch(r"(@0x[0-9A-Fa-f]{4}|-?\d+)\.\.(@0x[0-9A-Fa-f]{4}|-?\d+)", body)
    if not m:
        fail_limit(where, text)
    bounds = []
    for part in m.groups():
        if part.startswith("@"):
            bounds.append(("cell", int(part[1:], 16)))
            continue
        value = int(part)
        if signed and not -32768 <= value <= 32767 or not signed and not 0 <= value <= 65535:
            fail_limit(where, text)
        bounds.append(("const", value & 0xFFFF))
    (lo_kind, lo), (hi_kind, hi) = bounds
    base = 4 if signed else 0
    if lo_kind == "const" and hi_kind == "const":
        return (base + 1, lo | (hi << 16), 0)
    if lo_kind == "cell" and hi_kind == "const":
        return (base + 2, lo, hi)
    if lo_kind == "const":
        return (base + 3, lo, hi)
    return (base + 4, lo, hi)


def fail_limit(where, text):
    rw.fail(where, "bad limit %r" % text)


def take_limit(row, value):
    row.extra["limit"] = parse_limit(value, row.where)


def schema():
    return rw.Schema(os.path.join(FAMILY, "bic938_params.cpp"), "bic938_row_kinds",
                     {"limit": take_limit})


def read_params(path):
    lookups, rows, sch = {}, [], schema()
    for where, f in rw.read_lines(path):
        if f[0] == "lookup":
            if lookups and f[1] not in lookups and rows:
                rw.fail(where, "lookups come before the rows")
            rw.take_lookup(f, where, lookups)
        elif f[0] == "row":
            rows.append(rw.Row(f[1:], where, lookups, sch))
        else:
            rw.fail(where, "unknown record %r" % f[0])
    keys = [r.key for r in rows]
    for row in rows:
        row.limit = row.extra.get("limit")
        if keys.count(row.key) != 1:
            rw.fail(row.where, "key %r twice" % row.key)
        for other in row.companions:
            if other not in keys[:keys.index(row.key)]:
                rw.fail(row.where, "%r is not a row before this one" % other)
    return lookups, rows


def rule_tables(rows):
    """[(slow index, first, [(type, a, b)] per register)], checking that every
    row inside a table has a limit, none outside, and shared registers agree."""
    tables = []
    for index, first, last in RULE_TABLES:
        tables.append((index, first, [None] * (last - first + 1)))
    for row in rows:
        inside = [t for t in tables if row.registers and
                  t[1] <= row.reg < t[1] + len(t[2])]
        if not inside:
            if row.limit is not None:
                rw.fail(row.where, "limit on a register outside the rule tables")
            continue
        if row.limit is None:
            rw.fail(row.where, "register in a rule table without a limit")
        _, first, rules = inside[0]
        old = rules[row.reg - first]
        if old is not None and old != row.limit:
            rw.fail(row.where, "rule differs from another row of register 0x%04X" % row.reg)
        rules[row.reg - first] = row.limit
    for _, first, rules in tables:
        for n, rule in enumerate(rules):
            if rule is None or rule[0] == 0:
                continue
            cells = {2: [rule[1]], 3: [rule[2]], 4: [rule[1], rule[2]]}.get((rule[0] - 1) % 4 + 1, [])
            for cell in cells:
                if not any(lo <= cell <= hi for lo, hi in STATIC_TABLES):
                    rw.fail("register 0x%04X" % (first + n),
                            "bound 0x%04X outside the static tables" % cell)
    return [(i, f, [r or (0, 0, 0) for r in rules]) for i, f, rules in tables]


def gen_params(lookups, rows):
    out = [*rw.opening(),
           "#include \"bic938_params.h\"",
           "",
           "#include \"bic938.h\"",
           "#include \"encoders.h\"",
           "#include \"param_kinds.h\"",
           "",
           "namespace {",
           ""]
    out += rw.lookup_tables(lookups)
    out += ["} // namespace", "",
            "const param_row_t bic938_param_rows[] = {"]
    out += [row.c_row() for row in rows]
    out += ["};", "const size_t bic938_param_row_count = %d;" % len(rows)]
    return "\n".join(out) + "\n"


def gen_rules(tables):
    out = [*rw.opening(),
           "#include \"bic938_product.h\"",
           "",
           "namespace {",
           ""]
    for index, first, rules in tables:
        out.append("/* 0x%04X-0x%04X */" % (first, first + len(rules) - 1))
        out.append("const bic938_range_check_t rules_%d[] = {" % index)
        for n, (kind, a, b) in enumerate(rules):
            out.append("    {%d, 0x%08X, 0x%08X}, /* 0x%04X */" % (kind, a, b, first + n))
        out.append("};")
        out.append("")
    out += ["} // namespace", "", "extern \"C\" {", "",
            "const bic938_rule_table_t bic938_rule_tables[] = {"]
    for index, first, rules in tables:
        out.append("    {%d, 0x%04X, 0x%04X, rules_%d, %d}," % (
            index, first, first + len(rules) - 1, index, len(rules)))
    out += ["};", "const size_t bic938_rule_table_count = %d;" % len(tables), "",
            "} // extern \"C\""]
    return "\n".join(out) + "\n"


def read_product(path):
    ids, words = [], []
    for where, f in rw.read_lines(path):
        if f[0] == "id":
            if len(f) != 4 or not f[2].startswith("^") or not f[2].endswith("$"):
                rw.fail(where, "id needs MODEL ERE SAMPLE, the ERE anchored with ^ and $")
            if len(f[3].encode()) > 60:
                rw.fail(where, "sample longer than 60 bytes")
            ids.append((int(f[1]), f[2], f[3], where))
        elif f[0] == "word":
            if len(f) != 4 or f[1] not in ROLES:
                rw.fail(where, "word needs a known ROLE REGISTER VALUE")
            words.append((f[1], int(f[2], 16), int(f[3], 16)))
        else:
            rw.fail(where, "unknown record %r" % f[0])
    for i, (model, pattern, sample, where) in enumerate(ids):
        first = next((j for j, row in enumerate(ids) if re.search(row[1], sample)), None)
        if first != i:
            rw.fail(where, "sample %r is matched first by row %s" % (sample, first))
    if [w[0] for w in words] != ROLES:
        rw.fail(path, "the four lockout-reset words, in order")
    return ids, words


def gen_product(ids, words):
    out = [*rw.opening(),
           "#include \"bic938_product.h\"",
           "",
           "extern \"C\" {",
           "",
           "const bic938_id_row_t bic938_id_rows[] = {"]
    for model, pattern, sample, _ in ids:
        out.append("    {%d, %s, %s}," % (model, rw.c_string(pattern), rw.c_string(sample)))
    out += ["};", "const size_t bic938_id_row_count = %d;" % len(ids), "",
            "const bic938_word_t bic938_lockout_reset_words[] = {"]
    for _, reg, value in words:
        out.append("    {0x%04X, 0x%04X}," % (reg, value))
    out += ["};", "const size_t bic938_lockout_reset_word_count = %d;" % len(words), "",
            "} // extern \"C\""]
    return "\n".join(out) + "\n"


def files(data):
    lookups, rows = read_params(os.path.join(data, "bic938_params.tsv"))
    return {
        "bic938_params_gen.cpp": gen_params(lookups, rows),
        "bic938_rules_gen.cpp": gen_rules(rule_tables(rows)),
        "bic938_product_gen.cpp": gen_product(*read_product(
            os.path.join(data, "bic938_product.tsv"))),
    }
