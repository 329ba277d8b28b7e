"""The BIC 939 tables of familygen.

Reads, from param-server/families/bic939/data/:
  bic939_params.tsv   lookups, the base list, the models and the builders
  bic939_product.tsv  identification patterns and samples, command words
and gives, for param-server/families/bic939/:
  bic939_params_gen.cpp   lookup tables, parameter rows, builder steps, models
  bic939_product_gen.cpp  identification rows and command words
"""
import os
import re

import rows as rw
from rows import c_name, c_string, fail, read_lines

FAMILY = os.path.join(rw.SERVER, "families", "bic939")
WHEN = {"*": "BIC939_WHEN_ALWAYS", "heater": "BIC939_WHEN_HEATER",
        "not-heater": "BIC939_WHEN_NOT_HEATER"}
OPS = {"add": "BIC939_STEP_ADD", "remove": "BIC939_STEP_REMOVE",
       "add-absent": "BIC939_STEP_ADD_ABSENT"}
# The family's own argument words, all for the index column: a setback's
# day, a building-automation control bit, which of a pair.
WHICH = {"offset": 0, "differential": 1}
ROLES = ["reset-lockout", "clear-counters", "clear-error-history", "clear-block-history",
         "clear-service-notification", "clear-flue-gradient", "boiler-on", "boiler-off",
         "program-boiler"]


def take_number(row, value):
    if not re.fullmatch(r"\d+", value):
        fail(row.where, "bad number %r" % value)
    row.index = int(value)


def take_which(row, value):
    if value not in WHICH:
        fail(row.where, "bad which %r" % value)
    row.index = WHICH[value]


def schema():
    return rw.Schema(os.path.join(FAMILY, "bic939_params.cpp"), "bic939_row_kinds",
                     {"day": take_number, "control": take_number, "which": take_which})


def read_params(path):
    lookups = {}
    rows = []
    sch = schema()
    builders = []  # (name, base, [(op, when, key, row index or -1)])
    models = []
    base_count = 0
    for where, f in read_lines(path):
        kind = f[0]
        if kind == "lookup":
            rw.take_lookup(f, where, lookups)
        elif kind == "row":
            if builders:
                fail(where, "base rows come before the builders")
            rows.append(rw.Row(f[1:], where, lookups, sch))
            base_count += 1
        elif kind == "model":
            models.append((int(f[1]), f[2], int(f[3]), where))
        elif kind == "builder":
            if len(f) != 3:
                fail(where, "builder needs NAME BASE")
            builders.append((f[1], f[2], []))
        elif kind in OPS:
            if not builders:
                fail(where, "step outside a builder")
            if f[1] not in WHEN:
                fail(where, "bad condition %r" % f[1])
            if kind == "remove":
                if len(f) != 3:
                    fail(where, "remove needs WHEN KEY")
                builders[-1][2].append((kind, f[1], f[2], -1))
            else:
                rows.append(rw.Row(f[2:], where, lookups, sch))
                builders[-1][2].append((kind, f[1], rows[-1].key, len(rows) - 1))
        else:
            fail(where, "unknown record %r" % kind)
    base = ("base", None, [("add", "*", rows[i].key, i) for i in range(base_count)])
    builders.insert(0, base)
    names = [b[0] for b in builders]
    for name, parent, _ in builders[1:]:
        if parent not in names or names.index(parent) >= names.index(name):
            fail(path, "builder %s extends %r, which is not defined before it" % (name, parent))
    for number, builder, _, where in models:
        if builder not in names:
            fail(where, "unknown builder %r" % builder)
    return lookups, rows, builders, models


def gen_params(lookups, rows, builders, models):
    out = [*rw.opening(),
           "#include \"bic939_params.h\"",
           "",
           "#include \"bic939.h\"",
           "#include \"bic939_kinds.h\"",
           "#include \"encoders.h\"",
           "#include \"param_kinds.h\"",
           "",
           "namespace {",
           ""]
    out += rw.lookup_tables(lookups)
    out.append("} // namespace")
    out.append("")
    out.append("const param_row_t bic939_param_rows[] = {")
    for row in rows:
        out.append(row.c_row())
    out.append("};")
    out.append("const size_t bic939_param_row_count = %d;" % len(rows))
    out.append("")
    out.append("extern \"C\" {")
    out.append("")
    out.append("const bic939_step_t bic939_steps[] = {")
    first = []
    for name, parent, steps in builders:
        first.append(sum(len(b[2]) for b in builders[:len(first)]))
        for op, when, key, index in steps:
            out.append("    {%s, %s, %s, %d}," % (OPS[op], WHEN[when], c_string(key), index))
    out.append("};")
    out.append("")
    names = [b[0] for b in builders]
    out.append("const bic939_builder_t bic939_builders[] = {")
    for (name, parent, steps), start in zip(builders, first):
        out.append("    {%s, %d, %d, %d}," % (c_string(name),
                                             -1 if parent is None else names.index(parent),
                                             start, len(steps)))
    out.append("};")
    out.append("const size_t bic939_builder_count = %d;" % len(builders))
    out.append("")
    out.append("const bic939_model_list_t bic939_model_lists[] = {")
    for number, builder, heater, _ in models:
        out.append("    {%d, %d, %s}," % (number, names.index(builder),
                                        "true" if heater else "false"))
    out.append("};")
    out.append("const size_t bic939_model_list_count = %d;" % len(models))
    out.append("")
    out.append("} // extern \"C\"")
    return "\n".join(out) + "\n"


def read_product(path):
    ids, words = [], []
    for where, f in read_lines(path):
        if f[0] == "id":
            if len(f) != 4 or not f[2].startswith("^"):
                fail(where, "id needs MODEL ERE SAMPLE, the ERE anchored with ^")
            if len(f[3].encode()) > 31:
                fail(where, "sample longer than 31 bytes")
            ids.append((int(f[1]), f[2], f[3], where))
        elif f[0] == "word":
            if len(f) != 4 or f[1] not in ROLES:
                fail(where, "word needs a known ROLE REGISTER VALUE")
            words.append((f[1], int(f[2], 16), int(f[3], 16)))
        else:
            fail(where, "unknown record %r" % f[0])
    for i, (model, pattern, sample, where) in enumerate(ids):
        first = next((j for j, row in enumerate(ids) if re.search(row[1], sample)), None)
        if first != i:
            fail(where, "sample %r is matched first by row %s" % (sample, first))
    if sorted(w[0] for w in words) != sorted(ROLES):
        fail(path, "every role needs exactly one word")
    return ids, words


def gen_product(ids, words):
    out = [*rw.opening(),
           "#include \"bic939_product.h\"",
           "",
           "extern \"C\" {",
           "",
           "const bic939_id_row_t bic939_id_rows[] = {"]
    for model, pattern, sample, _ in ids:
        out.append("    {%d, %s, %s}," % (model, c_string(pattern), c_string(sample)))
    out.append("};")
    out.append("const size_t bic939_id_row_count = %d;" % len(ids))
    out.append("")
    out.append("const bic939_word_t bic939_words[] = {")
    for role, reg, value in words:
        out.append("    {BIC939_WORD_%s, 0x%04X, 0x%04X}," % (c_name(role).upper(), reg, value))
    out.append("};")
    out.append("const size_t bic939_word_count = %d;" % len(words))
    out.append("")
    out.append("} // extern \"C\"")
    return "\n".join(out) + "\n"


def files(data):
    return {
        "bic939_params_gen.cpp": gen_params(*read_params(os.path.join(data, "bic939_params.tsv"))),
        "bic939_product_gen.cpp": gen_product(*read_product(
            os.path.join(data, "bic939_product.tsv"))),
    }
