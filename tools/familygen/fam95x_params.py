"""The 95x parameter lists: data/bic95x_params.tsv to bic95x_params_gen.cpp.

Called by familygen.py (files); the rows follow the schema of rows.py, in
three sections (base, tarnel, sorrelle-ulmar). Besides the rows and lookups
it writes the two trim tables of the tracked trims from the trim rows, so
that they are kept once.
"""
import os

import rows as rw
from rows import c_name, c_string, fail

FAMILY = os.path.join(rw.SERVER, "families", "bic95x")
SECTIONS = ["base", "tarnel", "sorrelle-ulmar"]


def schema():
    return rw.Schema(os.path.join(FAMILY, "bic95x_lists.cpp"), "bic95x_row_kinds")


def read(path):
    lookups, sections, section = {}, {name: [] for name in SECTIONS}, None
    sch = schema()
    for where, f in rw.read_lines(path):
        if f[0] == "lookup":
            rw.take_lookup(f, where, lookups)
        elif f[0] == "section":
            if len(f) != 2 or f[1] not in SECTIONS:
                fail(where, "unknown section")
            section = f[1]
        elif f[0] == "row":
            if section is None:
                fail(where, "row before the first section")
            sections[section].append(rw.Row(f[1:], where, lookups, sch))
        else:
            fail(where, "unknown record %r" % f[0])
    for name in SECTIONS:
        rows = sections["base"] + (sections[name] if name != "base" else [])
        keys = [r.key for r in rows]
        dup = sorted({k for k in keys if keys.count(k) > 1})
        if dup:
            fail(path, "keys twice in the %s list: %s" % (name, ", ".join(dup)))
        for i, row in enumerate(rows):
            for other in row.companions:
                if other not in keys[:i]:
                    fail(row.where, "%r is not a row before this one" % other)
    return lookups, sections


def trim_default(row):
    """The integer default of a trim row."""
    value = float((row.value or "0").rstrip("f"))
    if value != int(value):
        fail(row.where, "a trim's default is a whole number")
    return int(value)


def trim_rows(sections):
    rows = [r for r in sections["sorrelle-ulmar"] if r.kind == "trim"]
    changed = [r for r in sections["sorrelle-ulmar"] if r.kind == "trim-changed"]
    if len(rows) != 60 or [r.key + "-changed" for r in rows] != [c.key for c in changed]:
        fail("bic95x_params.tsv", "the tracked trims need 60 rows, each with its -changed row")
    for i, (r, c) in enumerate(zip(rows, changed)):
        if [g.address for g in c.registers] != [29000 + i // 8] or c.bit != i % 8:
            fail(c.where, "a -changed flag belongs on bit %d of %d" % (i % 8, 29000 + i // 8))
        if r.count != (2 if i < 40 else 1) or r.part != "REGISTER_PART_LSB":
            fail(r.where, "rows 0-39 span two low bytes, rows 40-59 one")
    return rows


def generate(lookups, sections):
    trims = trim_rows(sections)
    sch = schema()
    out = [*rw.opening(),
           "#include \"bic95x_lists.h\"",
           "",
           "#include <string.h>",
           "",
           "#include \"bic95x_kinds.h\"",
           "#include \"bic95x_trims.h\"",
           "#include \"encoders.h\"",
           "#include \"param_kinds.h\"",
           "",
           "namespace {",
           ""]
    out += rw.lookup_tables(lookups)
    out.append("const struct {")
    out.append("    const char *name;")
    out.append("    const string_lookup_t *rows;")
    out.append("    size_t row_count;")
    out.append("} lookups[] = {")
    for name in lookups:
        out.append("    {%s, lookup_%s, sizeof(lookup_%s) / sizeof(lookup_%s[0])}," % (
            c_string(name), c_name(name), c_name(name), c_name(name)))
    out.append("};")
    out.append("")
    out.append("} // namespace")
    out.append("")
    out.append("const param_row_t bic95x_param_rows[] = {")
    first, starts = 0, []
    for name in SECTIONS:
        starts.append((first, len(sections[name])))
        first += len(sections[name])
        out.append("    /* %s */" % name)
        for row in sections[name]:
            out.append(row.c_row())
    out.append("};")
    out.append("const size_t bic95x_param_row_count = %d;" % first)
    out.append("")
    out.append("extern \"C\" {")
    out.append("")
    out.append("const bic95x_section_rows_t bic95x_sections[BIC95X_SECTION_COUNT] = {")
    for start, count in starts:
        out.append("    {%d, %d}," % (start, count))
    out.append("};")
    out.append("")
    for table in ("bic95x_trim_table", "bic95x_trim_param_table"):
        out.append("const bic95x_trim_t %s[BIC95X_TRIM_COUNT] = {" % table)
        for r in trims:
            units = "NULL" if r.units is None else c_string(r.units)
            out.append("    {%s, %d, %s, %s, %s, %s, %s, %s, %d}," % (
                c_string(r.key), r.reg, sch.modes[r.mode], sch.types[r.type], units,
                r.scale or "1.0f", "true" if r.signed else "false", r.part, trim_default(r)))
        out.append("};")
        out.append("")
    out.append("const char *const bic95x_fuel_type_flag_names[BIC95X_FUEL_TYPE_FLAG_COUNT] = {")
    for r in trims[40:]:
        out.append("    %s," % c_string(r.key))
    out.append("};")
    out.append("")
    out.append("const string_lookup_t *bic95x_lookup(const char *name, size_t *row_count)")
    out.append("{")
    out.append("    for (const auto &table : lookups) {")
    out.append("        if (strcmp(table.name, name) == 0) {")
    out.append("            if (row_count != NULL)")
    out.append("                *row_count = table.row_count;")
    out.append("            return table.rows;")
    out.append("        }")
    out.append("    }")
    out.append("    return NULL;")
    out.append("}")
    out.append("")
    out.append("} // extern \"C\"")
    return "\n".join(out) + "\n"


def files(data):
    return {"bic95x_params_gen.cpp": generate(*read(os.path.join(data, "bic95x_params.tsv")))}
