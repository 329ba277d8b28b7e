"""The 95x parameter lists: data/bic95x_params.tsv to bic95x_params_gen.cpp.

Called by familygen.py (generate); the row format is described at the top
of the data file. Besides the rows and lookups it writes the two trim
tables of the tracked trims from the trim rows, so that they are kept once.
"""
import os
import re
import shlex

KINDS = {
    "const": "CONST", "const-float": "CONST_FLOAT", "text": "TEXT", "model": "MODEL", "store-int": "STORE_INT",
    "store-float": "STORE_FLOAT", "store-text": "STORE_TEXT", "store-bool": "STORE_BOOL",
    "scaled": "SCALED", "int": "INT", "multi": "MULTI", "multi-int": "MULTI_INT",
    "flag": "FLAG", "equals": "EQUALS", "bit": "BIT", "bit-text": "BIT_TEXT",
    "lookup": "LOOKUP", "sum": "SUM", "difference": "DIFFERENCE",
    "block-reason": "BLOCK_REASON", "block-code": "BLOCK_CODE", "boiler-date": "BOILER_DATE",
    "history-date": "HISTORY_DATE", "or-updating": "OR_UPDATING", "outdoor": "OUTDOOR",
    "controlling-sensor": "CONTROLLING_SENSOR", "inlet-delay": "INLET_DELAY",
    "internal-bic": "INTERNAL_BIC", "power-byte": "POWER_BYTE", "member-type": "MEMBER_TYPE",
    "max-of-pair": "MAX_OF_PAIR", "pump-mode": "PUMP_MODE", "hw-type": "HW_TYPE",
    "bas-dual": "BAS_DUAL", "boiler-enable": "BOILER_ENABLE", "boiler-status": "BOILER_STATUS",
    "status-raw": "STATUS_RAW", "lockout-code": "LOCKOUT_CODE",
    "lockout-reason": "LOCKOUT_REASON", "firmware-version": "FIRMWARE_VERSION",
    "resettable": "RESETTABLE", "ratio": "RATIO", "nsb": "NSB",
    "active-setback": "ACTIVE_SETBACK", "fuel-type": "FUEL_TYPE",
    "heat-demand-mode": "HEAT_DEMAND_MODE", "triggers": "TRIGGERS", "bms-active": "BMS_ACTIVE",
    "bms-enable-mode": "BMS_ENABLE_MODE", "bms-volts": "BMS_VOLTS", "bms-mode": "BMS_MODE",
    "heat-demand-mode-2": "HEAT_DEMAND_MODE_2", "triggers-2": "TRIGGERS_2",
    "bms-active-2": "BMS_ACTIVE_2", "bms-enable-mode-2": "BMS_ENABLE_MODE_2",
    "bms-volts-2": "BMS_VOLTS_2", "bms-mode-2": "BMS_MODE_2", "trim": "TRIM",
    "trim-changed": "TRIM_CHANGED",
}
MODES = {"r": "PARAM_MODE_R", "rw": "PARAM_MODE_RW", "w": "PARAM_MODE_W"}
TYPES = ["integer", "float", "resistance", "temperature", "temperature-diff", "percent",
         "led", "switch", "valve", "boolean", "text", "time", "date"]
ENCODERS = {
    "direct": "encode_direct", "temp_F": "encode_temp_F", "round": "encode_round",
    "scale_10": "encode_scale_10", "scale_0_1": "encode_scale_0_1",
    "scale_0_01": "encode_scale_0_01", "scale_0_001": "encode_scale_0_001",
    "scale_1000": "encode_scale_1000", "lookup": "encode_string_lookup",
}
for _name in ("sh_controlling_sensor", "hw_controlling_sensor", "ramp_delay_mode",
              "cascade_mode", "cascade_default_member_type", "boiler_pump_mode", "hw_type",
              "system_pump_mode", "heat_demand_mode", "bms_enable_mode", "bms_mode"):
    ENCODERS["95x_" + _name] = "encode_95x_" + _name
SECTIONS = ["base", "tarnel", "sorrelle-ulmar"]
MAX_REGISTERS = 4
# Argument words per kind family: which field they fill.
TEXT1 = ("text", "inner", "counter", "key")
PAIRS = ("of",)


def parse_registers(text, where, fail):
    """([(register, part, bit)], count of the first) in the data file's register notation (N, NL, NH, N+k, N.b)."""
    if text in ("-", "store"):
        return [], 1
    regs, count = [], None
    for token in text.split(" "):
        m = re.fullmatch(r"(\d+)(?:\+(\d+))?([HL])?(?:\.(\d+))?", token)
        if not m:
            fail(where, "bad register %r" % token)
        part = {"H": "REGISTER_PART_MSB", "L": "REGISTER_PART_LSB"}.get(m.group(3),
                                                                         "REGISTER_PART_WORD")
        bit = int(m.group(4)) if m.group(4) is not None else -1
        if bit > 15:
            fail(where, "bit %d" % bit)
        if count is None:
            count = int(m.group(2)) + 1 if m.group(2) is not None else 1
        regs.append((int(m.group(1)), part, bit))
    if len(regs) > MAX_REGISTERS:
        fail(where, "more than %d registers" % MAX_REGISTERS)
    return regs, count


def as_float(text):
    return (text if "." in text else text + ".0") + "f"


class Row:
    def __init__(self, fields, where, lookups, fail):
        if len(fields) != 11:
            fail(where, "expected 11 fields after 'row', got %d" % len(fields))
        (self.key, self.kind, self.mode, self.type, self.units, reg, scale, sign, args, pid,
         enc) = fields
        self.where = where
        if self.kind not in KINDS:
            fail(where, "unknown kind %r" % self.kind)
        if self.mode not in MODES:
            fail(where, "unknown mode %r" % self.mode)
        if self.type not in TYPES:
            fail(where, "unknown type %r" % self.type)
        if enc != "-" and enc not in ENCODERS:
            fail(where, "unknown encoder %r" % enc)
        if sign not in ("-", "signed"):
            fail(where, "bad sign %r" % sign)
        self.registers, self.count = parse_registers(reg, where, fail)
        self.regs = [r[0] for r in self.registers]
        self.part = self.registers[0][1] if self.registers else "REGISTER_PART_WORD"
        self.bit = self.registers[0][2] if self.registers else -1
        self.register_text = reg
        if scale != "-" and not re.fullmatch(r"-?[0-9.]+", scale):
            fail(where, "bad scale %r" % scale)
        self.scale_text = scale
        self.scale = "1.0f" if scale == "-" else as_float(scale)
        self.signed = sign == "signed"
        self.id = 0 if pid == "-" else int(pid)
        self.encoder_name = enc
        self.encoder = "NULL" if enc == "-" else ENCODERS[enc]
        self.aux_reg, self.num1, self.num2, self.fnum1 = 0, 0, 0, "0.0f"
        self.text1, self.text2, self.flag, self.lookup = None, None, False, None
        self.default = None
        for word in ([] if args == "-" else shlex.split(args)):
            name, _, value = word.partition("=")
            self.take_arg(name, value, lookups, fail)

    def take_arg(self, name, value, lookups, fail):
        where = self.where
        if name in TEXT1:
            self.text1 = value
        elif name in PAIRS:
            if value.count(",") != 1:
                fail(where, "of needs two keys")
            self.text1, self.text2 = value.split(",")
        elif name == "value" and self.kind == "const":
            self.fnum1 = as_float(value)
            self.kind = "const-float"
        elif name == "default":
            self.default = value
            if self.kind in ("store-int", "store-bool", "trim"):
                self.num1 = int(value)
            elif self.kind == "store-float":
                self.fnum1 = as_float(value)
            else:
                self.text1 = value
        elif name == "on":
            self.num1 = int(value)
        elif name == "off":
            self.num2 = int(value)
        elif name == "clear":
            self.text1 = value
        elif name == "set":
            self.text2 = value
        elif name in ("companion", "high"):
            m = re.fullmatch(r"(\d+)L?", value)
            if not m:
                fail(where, "bad register %r" % value)
            self.aux_reg = int(m.group(1))
        elif name == "lookup":
            if value not in lookups:
                fail(where, "unknown lookup %r" % value)
            self.lookup = value
        elif name in ("inverted", "events", "mirrored") and not value:
            self.flag = True
        else:
            fail(where, "unknown argument %r" % name)

    def c_row(self, c_string, c_name):
        text = lambda t: "NULL" if t is None else c_string(t)
        lookup = "NULL, 0"
        if self.lookup is not None:
            lookup = "lookup_%s, sizeof(lookup_%s) / sizeof(lookup_%s[0])" % (
                (c_name(self.lookup),) * 3)
        units = "NULL" if self.units == "-" else c_string(self.units)
        regs = ", ".join("%d" % r[0] for r in self.registers) or "0"
        parts = ", ".join(r[1] for r in self.registers) or "REGISTER_PART_WORD"
        bits = ", ".join("%d" % r[2] for r in self.registers) or "-1"
        return ("    {%s, BIC95X_ROW_%s, %s, PARAM_TYPE_%s, %s,\n"
                "     {%s}, {%s}, {%s}, %d, %d, %s, %s,\n"
                "     %d, %d, %d, %s, %s, %s, %s,\n"
                "     %s, %d, %s},") % (
                    c_string(self.key), KINDS[self.kind], MODES[self.mode],
                    c_name(self.type).upper(), units,
                    regs, parts, bits, len(self.registers), self.count, self.scale,
                    "true" if self.signed else "false",
                    self.aux_reg, self.num1, self.num2, self.fnum1, text(self.text1),
                    text(self.text2), "true" if self.flag else "false",
                    lookup, self.id, self.encoder)


def read(path, read_lines, fail):
    lookups, sections, section = {}, {name: [] for name in SECTIONS}, None
    for where, f in read_lines(path):
        if f[0] == "lookup":
            if len(f) != 4:
                fail(where, "lookup needs NAME CODE TEXT")
            if f[1] in lookups and list(lookups)[-1] != f[1]:
                fail(where, "rows of lookup %r not together" % f[1])
            lookups.setdefault(f[1], []).append((int(f[2]), f[3]))
        elif f[0] == "section":
            if len(f) != 2 or f[1] not in SECTIONS:
                fail(where, "unknown section")
            section = f[1]
        elif f[0] == "row":
            if section is None:
                fail(where, "row before the first section")
            sections[section].append(Row(f[1:], where, lookups, fail))
        else:
            fail(where, "unknown record %r" % f[0])
    for name in SECTIONS:
        keys = [r.key for r in sections["base"]] + (
            [r.key for r in sections[name]] if name != "base" else [])
        dup = sorted({k for k in keys if keys.count(k) > 1})
        if dup:
            fail(path, "keys twice in the %s list: %s" % (name, ", ".join(dup)))
    return lookups, sections


def trim_rows(sections, fail):
    rows = [r for r in sections["sorrelle-ulmar"] if r.kind == "trim"]
    changed = [r for r in sections["sorrelle-ulmar"] if r.kind == "trim-changed"]
    if len(rows) != 60 or [r.key + "-changed" for r in rows] != [c.key for c in changed]:
        fail("bic95x_params.tsv", "the tracked trims need 60 rows, each with its -changed row")
    for i, (r, c) in enumerate(zip(rows, changed)):
        if c.regs != [29000 + i // 8] or c.bit != i % 8:
            fail(c.where, "a -changed flag belongs on bit %d of %d" % (i % 8, 29000 + i // 8))
        if r.count != (2 if i < 40 else 1) or r.part != "REGISTER_PART_LSB":
            fail(r.where, "rows 0-39 span two low bytes, rows 40-59 one")
    return rows


def generate(data_dir, stamp, read_lines, fail, c_string, c_name, lookup_tables):
    lookups, sections = read(os.path.join(data_dir, "bic95x_params.tsv"), read_lines, fail)
    trims = trim_rows(sections, fail)
    out = ["/* %s */" % stamp, "// clang-format off",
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
    out += lookup_tables(lookups)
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
    out.append("extern \"C\" {")
    out.append("")
    out.append("const bic95x_param_row_t bic95x_param_rows[] = {")
    first, starts = 0, []
    for name in SECTIONS:
        starts.append((first, len(sections[name])))
        first += len(sections[name])
        out.append("    /* %s */" % name)
        for row in sections[name]:
            out.append(row.c_row(c_string, c_name))
    out.append("};")
    out.append("const size_t bic95x_param_row_count = %d;" % first)
    out.append("")
    out.append("const bic95x_section_rows_t bic95x_sections[BIC95X_SECTION_COUNT] = {")
    for start, count in starts:
        out.append("    {%d, %d}," % (start, count))
    out.append("};")
    out.append("")
    for table in ("bic95x_trim_table", "bic95x_trim_param_table"):
        out.append("const bic95x_trim_t %s[BIC95X_TRIM_COUNT] = {" % table)
        for r in trims:
            units = "NULL" if r.units == "-" else c_string(r.units)
            part = r.part
            out.append("    {%s, %d, %s, PARAM_TYPE_%s, %s, %s, %s, %s, %d}," % (
                c_string(r.key), r.regs[0], MODES[r.mode], c_name(r.type).upper(), units,
                r.scale, "true" if r.signed else "false", part, r.num1))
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
    return {"bic95x_params_gen.cpp": "\n".join(out) + "\n"}
