"""The lockout and block texts of the controller families, for familygen.py.

Reads param-server/families/<family>/data/<family>_texts.tsv and gives, for
param-server/families/<family>/:
  <family>_texts_gen.h    the declarations of the family's text tables
  <family>_texts_gen.cpp  the tables

A text file holds records of tab-separated fields:
  table NAME [PARENT]             starts a table; with PARENT, the table is a
                                  copy of PARENT changed by the rows below
  text CODE MESSAGE [DESCRIPTION] adds a text, or replaces both texts of a
                                  code the table already holds
  remove CODE                     removes a code the table holds
A table is written out as its final rows: a replaced code keeps its place,
an added one goes to the end, in the order the device stores them.
"""
import os
import re

import rows as rw
from rows import fail

# Per family, the tables it must define and their C row type: "text" rows
# are family_text_t {code, message, description}; any other type is a
# {code, message} row of that name, whose texts have no description.
FAMILIES = {
    "bic939": {
        "base-lockout-texts": "text",
        "tarnel-df-lockout-texts": "text",
        "tarnel-df-ebbrin-lockout-texts": "text",
        "tarnel-sf-lockout-texts": "text",
        "brannic-lockout-texts": "text",
        "block-texts": "text",
        "event-block-reasons": "text",
    },
    "bic938": {
        "lockout-texts": "text",
        "block-texts": "text",
    },
    "bic95x": {
        "tarnel-lockout-texts": "text",
        "sorrelle-ulmar-lockout-texts": "text",
        "block-reasons": "bic95x_block_reason_t",
    },
}
# The public header that declares a family's own row type.
ROW_TYPE_HEADERS = {"bic95x_block_reason_t": "bic95x.h"}


def c_string(text, where):
    if any(not 32 <= ord(ch) < 127 for ch in text):
        fail(where, "only printable ASCII in a text: %r" % text)
    return rw.c_string(text)


def c_name(family, table):
    return family + "_" + rw.c_name(table)


def parse_code(text, where):
    if not re.fullmatch(r"[0-9]+", text) or int(text) > 0xFFFF:
        fail(where, "bad code %r" % text)
    return int(text)


def read(path):
    """Table name -> ordered dict of code -> (message, description or None),
    in the order the tables are defined."""
    tables = {}
    current = None
    name = os.path.basename(path)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        where = "%s:%d" % (name, number)
        fields = line.split("\t")
        record = fields[0]
        if record == "table":
            if len(fields) not in (2, 3):
                fail(where, "table needs NAME [PARENT]")
            if fields[1] in tables:
                fail(where, "table %r defined twice" % fields[1])
            if len(fields) == 3 and fields[2] not in tables:
                fail(where, "parent %r is not defined before" % fields[2])
            current = dict(tables[fields[2]]) if len(fields) == 3 else {}
            tables[fields[1]] = current
            derived = len(fields) == 3
            changed = set()
        elif current is None:
            fail(where, "%s before the first table" % record)
        elif record == "text":
            if len(fields) not in (3, 4) or not fields[2]:
                fail(where, "text needs CODE MESSAGE [DESCRIPTION]")
            code = parse_code(fields[1], where)
            if code in changed or (code in current and not derived):
                fail(where, "code %d given twice" % code)
            if len(fields) == 4 and not fields[3]:
                fail(where, "empty description: leave the field out")
            changed.add(code)
            current[code] = (fields[2], fields[3] if len(fields) == 4 else None)
        elif record == "remove":
            if len(fields) != 2:
                fail(where, "remove needs CODE")
            code = parse_code(fields[1], where)
            if code not in current or code in changed:
                fail(where, "code %d is not in the table" % code)
            changed.add(code)
            del current[code]
        else:
            fail(where, "unknown record %r" % record)
    return tables


def generate(family, path):
    """{file name: text} of one family's tables."""
    wanted = FAMILIES[family]
    tables = read(path)
    name = os.path.basename(path)
    for table in tables:
        if table not in wanted:
            fail(name, "unknown table %r" % table)
    for table in wanted:
        if table not in tables:
            fail(name, "table %r missing" % table)
    header = family + "_texts_gen.h"
    guard = "KEST_FAMILIES_%s_TEXTS_GEN_H" % family.upper()
    own_headers = sorted({ROW_TYPE_HEADERS[t] for t in wanted.values() if t != "text"})
    decl = [*rw.opening("texts.py"),
            "/* The lockout and block text tables of the family, from data/%s. */" % name,
            "#ifndef " + guard, "#define " + guard, "",
            "#include \"family_texts.h\""]
    decl += ["#include \"%s\"" % h for h in own_headers]
    decl += ["", "#ifdef __cplusplus", "extern \"C\" {", "#endif", ""]
    body = [*rw.opening("texts.py"), "#include \"%s\"" % header, "",
            "extern \"C\" {"]
    for table, row_type in wanted.items():
        rows = tables[table]
        where = "%s: table %s" % (name, table)
        c_type = "family_text_t" if row_type == "text" else row_type
        decl.append("extern const %s %s[%d];" % (c_type, c_name(family, table), len(rows)))
        body += ["", "const %s %s[%d] = {" % (c_type, c_name(family, table), len(rows))]
        for code, (message, description) in rows.items():
            if row_type != "text":
                if description is not None:
                    fail(where, "code %d: the texts of this table have no description" % code)
                body.append("    {%d, %s}," % (code, c_string(message, where)))
            else:
                body.append("    {%d, %s, %s}," % (
                    code, c_string(message, where),
                    "NULL" if description is None else c_string(description, where)))
        body.append("};")
    decl += ["", "#ifdef __cplusplus", "}", "#endif", "", "#endif"]
    body += ["", "}  // extern \"C\""]
    return {header: "\n".join(decl) + "\n", family + "_texts_gen.cpp": "\n".join(body) + "\n"}


def files(families_dir):
    """{path relative to families_dir: text} of every family's tables."""
    out = {}
    for family in FAMILIES:
        path = os.path.join(families_dir, family, "data", family + "_texts.tsv")
        for name, text in generate(family, path).items():
            out[os.path.join(family, name)] = text
    return out
