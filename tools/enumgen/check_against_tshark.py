#!/usr/bin/env python3
"""Checks the name tables in tables.txt against Wireshark's BACnet dissector.

The identifiers in tables.txt were typed from the standard (ANSI/ASHRAE 135);
Wireshark's dissector carries its own, independently kept copy of the same
enumerations. This script asks tshark for each table row's value and compares
the names through the rule the tables follow: the standard's identifier with
each hyphen replaced by an underscore.

tshark is asked two ways:
  - "tshark -G values" prints the value strings bound to dissector fields
    (object types, property identifiers, error codes, services, ...);
  - the other enumerations are only used inside decoded values, so the script
    writes a capture file of small BACnet/IP messages (nothing is sent), one
    per value or per bit string, and reads the names from "tshark -V".

Only the rows of tables.txt are checked: the tables name the values of an
older revision, and values tshark knows beyond them are ignored. Differences
that are known and reasoned are listed in check_against_tshark.allow (one
"<table>\\t<value>\\t<table's name>\\t<tshark's name, mapped>" line each, with
the reason in a comment above it); a listed difference that no longer occurs
exactly so is reported too, so the list stays short and true.

  check_against_tshark.py              exit 0 when every row matches or is allowed,
                                       1 on differences; without tshark see
                                       ../test_needs.py
  check_against_tshark.py --tables F   check another copy of tables.txt
  check_against_tshark.py -v           also print the allowed differences
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(1, os.path.dirname(HERE))
import enumgen  # noqa: E402  (reads tables.txt the way the generator does)
import test_needs  # noqa: E402

# Words Wireshark abbreviates in its unit names, restored before comparing.
UNIT_WORDS = {"sq": "square", "kg": "kilogram", "kgs": "kilograms",
              "kwatt": "kilowatt", "min": "minute"}

# Texts tshark prints for a value its table has no name for.
NO_NAME = re.compile(r"Vendor Proprietary Value|Reserved for Use by ASHRAE|"
                     r"Reserved by ASHRAE|^Unknown")


# ---------------------------------------------------------------------------
# BACnet/IP message builders (ASHRAE 135 clause 20 encoding, Annex J BVLL)

def ip_udp(payload):
    udp = struct.pack("!HHHH", 47808, 47808, 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0,
                         bytes([127, 0, 0, 1]), bytes([127, 0, 0, 2]))
    total = sum(struct.unpack("!10H", header))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return header[:10] + struct.pack("!H", ~total & 0xFFFF) + header[12:] + udp


def bvll(apdu):
    npdu = b"\x01\x00" + apdu  # version 1, no routing, no reply expected
    return ip_udp(b"\x81\x0a" + struct.pack("!H", 4 + len(npdu)) + npdu)


def object_id(object_type, instance):
    return struct.pack("!I", (object_type << 22) | instance)


def unsigned_bytes(value):
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


def app_enumerated(value):
    data = unsigned_bytes(value)
    return bytes([0x90 | len(data)]) + data


def app_bit_string(bit_count):
    """Application-tagged bit string of bit_count bits, all set."""
    octets = (bit_count + 7) // 8
    unused = octets * 8 - bit_count
    body = bytes([unused]) + b"\xff" * (octets - 1) + bytes([(0xFF << unused) & 0xFF])
    if len(body) <= 4:
        return bytes([0x80 | len(body)]) + body
    return bytes([0x85, len(body)]) + body


def read_property_ack(prop, value, object_type=8):
    """ReadProperty-ACK of device 1 (or another object) carrying one value."""
    prop_tag = bytes([0x19, prop]) if prop < 256 else b"\x1a" + struct.pack("!H", prop)
    return bvll(b"\x30\x01\x0c" + b"\x0c" + object_id(object_type, 1) + prop_tag
                + b"\x3e" + value + b"\x3f")


def event_notification_state(choice, value):
    """ConfirmedEventNotification, change-of-state, new-state choice <choice>."""
    tag = bytes([(choice << 4) | 0x09]) if choice < 15 else bytes([0xF9, choice])
    state = tag + unsigned_bytes(value)[:1]
    return bvll(b"\x00\x05\x01\x02" + b"\x09\x01" + b"\x1c" + object_id(8, 1)
                + b"\x2c" + object_id(0, 1) + b"\x3e\x19\x01\x3f"
                + bytes([0x49, 1, 0x59, 1, 0x69, 1, 0x89, 0, 0x99, 0, 0xA9, 0, 0xB9, 2])
                + b"\xce\x1e\x0e" + state + b"\x0f\x1a\x04\x00\x1f\xcf")


def recipient_list(valid_days_bits):
    """ReadProperty-ACK of recipient-list: one BACnetDestination."""
    destination = (app_bit_string(valid_days_bits) + b"\xb4\x00\x00\x00\x00"
                   + b"\xb4\x17\x3b\x3b\x00" + b"\x0c" + object_id(8, 1)
                   + b"\x21\x01\x10" + app_bit_string(3))
    return read_property_ack(102, destination)


def read_range_ack(result_flag_bits):
    body = bytes([0x3A]) + app_bit_string(result_flag_bits)[1:]  # context tag 3
    return bvll(b"\x30\x01\x1a" + b"\x0c" + object_id(20, 1) + b"\x19\x83"
                + body + b"\x49\x00\x5e\x5f")


def log_buffer_status(bits):
    """ReadProperty-ACK of a trend log's log-buffer: one log-status record."""
    status = bytes([0x0A]) + app_bit_string(bits)[1:]  # context tag 0
    record = (b"\x0e\xa4\x78\x01\x01\x01\xb4\x00\x00\x00\x00\x0f"
              + b"\x1e" + status + b"\x1f")
    return read_property_ack(131, record, object_type=20)


def vt_open(vt_class):
    return bvll(b"\x00\x05\x01\x15" + app_enumerated(vt_class) + b"\x21\x01")


def write_pcap(packets, path):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))  # raw IP
        for number, packet in enumerate(packets):
            f.write(struct.pack("<IIII", number, 0, len(packet), len(packet)) + packet)


# ---------------------------------------------------------------------------
# Where tshark names each table's values

class Field:
    """Value strings of a dissector field, from "tshark -G values"."""
    def __init__(self, field):
        self.field = field


class Decoded:
    """One message per value; the name is read from the line "<label>: <name> (<value>)"."""
    def __init__(self, build, label):
        self.build = build
        self.label = label


class Bits:
    """One message with all bits set; the names are read from "<name> = TRUE" lines."""
    def __init__(self, build, label):
        self.build = build
        self.label = label


class StateChoice:
    """One change-of-state notification per choice of BACnetPropertyStates."""


# table array -> (source, fold, highest value compared). fold compares without
# regard to case, blanks for hyphens, as Wireshark writes unit names in words.
# Tables whose rows are written out as they are wanted (event state, notify
# type, polarity, limit enable, ...) are not compared.
CHECKS = [
    ("kAbortReasonRows", Field("bacapp.abort_reason"), False, None),
    ("kConfirmedServiceChoiceRows", Field("bacapp.confirmed_service"), False, None),
    ("kDaysOfWeekRows", Bits(recipient_list, "valid Days"), True, None),
    ("kDeviceStatusRows", Decoded(lambda v: read_property_ack(112, app_enumerated(v)),
                                  "system-status"), False, None),
    ("kEngineeringUnitsRows", Decoded(lambda v: read_property_ack(117, app_enumerated(v)),
                                      "units"), True, None),
    ("kErrorChoiceRows", Field("bacapp.confirmed_service"), False, None),
    ("kErrorClassRows", Field("bacapp.error_class"), False, None),
    ("kErrorCodeRows", Field("bacapp.error_code"), False, None),
    ("kEventTransitionBitsRows", Bits(lambda n: read_property_ack(35, app_bit_string(n)),
                                      "event-enable"), False, None),
    ("kLifeSafetyModeRows", Decoded(lambda v: read_property_ack(160, app_enumerated(v)),
                                    "mode"), False, None),
    ("kLifeSafetyOperationRows", Decoded(lambda v: read_property_ack(161, app_enumerated(v)),
                                         "operation-expected"), False, None),
    # rows 17 to 23 are written out as they are wanted
    ("kLifeSafetyStateRows", Decoded(lambda v: event_notification_state(13, v),
                                     "life-safety-state"), False, 16),
    ("kLogStatusRows", Bits(log_buffer_status, "log status"), False, None),
    ("kMaintenanceRows", Decoded(lambda v: read_property_ack(158, app_enumerated(v)),
                                 "maintenance-required"), False, None),
    ("kObjectTypeRows", Field("bacapp.objectType"), False, None),
    ("kProgramErrorRows", Decoded(lambda v: read_property_ack(100, app_enumerated(v)),
                                  "reason-for-halt"), False, None),
    ("kPropertyIdentifierRows", Field("bacapp.property_identifier"), False, None),
    ("kPropertyStatesRows", StateChoice(), False, None),
    ("kRejectReasonRows", Field("bacapp.reject_reason"), False, None),
    ("kReliabilityRows", Decoded(lambda v: read_property_ack(103, app_enumerated(v)),
                                 "reliability"), False, None),
    ("kResultFlagsRows", Bits(read_range_ack, "resultFlags"), False, None),
    ("kSegmentationRows", Decoded(lambda v: read_property_ack(107, app_enumerated(v)),
                                  "segmentation-supported"), False, None),
    ("kServiceAckChoiceRows", Field("bacapp.confirmed_service"), False, None),
    ("kServicesSupportedRows", Bits(lambda n: read_property_ack(97, app_bit_string(n)),
                                    "protocol-services-supported"), False, None),
    ("kSilencedStateRows", Decoded(lambda v: read_property_ack(163, app_enumerated(v)),
                                   "silenced"), False, None),
    ("kStatusFlagsRows", Bits(lambda n: read_property_ack(111, app_bit_string(n)),
                              "status-flags"), False, None),
    ("kUnconfirmedServiceChoiceRows", Field("bacapp.unconfirmed_service"), False, None),
    ("kVendorIDRows", Field("bacapp.vendor_identifier"), False, None),
    ("kVTClassRows", Decoded(vt_open, "vtClass"), False, None),
]


# ---------------------------------------------------------------------------

def run_tshark(tshark, args):
    result = subprocess.run([tshark] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            check=True)
    return result.stdout.decode("utf-8", "replace")


def field_names(tshark):
    names = {}
    for line in run_tshark(tshark, ["-G", "values"]).splitlines():
        cols = line.split("\t")
        if len(cols) >= 4 and cols[0] == "V" and cols[1].startswith("bacapp."):
            names.setdefault(cols[1], {})[int(cols[2])] = cols[3]
    return names


def frames(text):
    """tshark -V output split into one list of lines per frame."""
    out = []
    for line in text.splitlines():
        if line.startswith("Frame "):
            out.append([])
        elif out:
            out[-1].append(line)
    return out


def decoded_name(lines, label, value):
    pattern = re.compile(r"^\s*%s:\s+(.*?)\s+\((\d+)\)\s*$" % re.escape(label))
    for line in lines:
        m = pattern.match(line)
        if m and int(m.group(2)) == value:
            return m.group(1)
    return None


def bit_names(lines, label):
    names = []
    inside = None
    for line in lines:
        indent = len(line) - len(line.lstrip())
        if inside is None:
            if line.strip().startswith(label + ":") and "(Bit String)" in line:
                inside = indent
            continue
        if indent <= inside:
            break
        m = re.match(r"^\s*(.*?) = (TRUE|FALSE)$", line)
        if m:
            names.append(m.group(1))
    return names


def state_choice_name(lines):
    for number, line in enumerate(lines):
        if "notification parameters" in line:
            for after in lines[number + 1:]:
                m = re.match(r"^\s*([A-Za-z-]+):", after)
                if m:
                    return m.group(1)
    return None


def gather(tshark, tables, workdir):
    """For each checked table, {value: tshark's text} for the table's rows."""
    fields = field_names(tshark)
    packets = []
    wanted = []  # (array, kind, value or bit count, label)
    for array, source, _, last in CHECKS:
        rows = [v for v, _ in tables[array].rows if last is None or v <= last]
        if isinstance(source, Decoded):
            for value in rows:
                packets.append(source.build(value))
                wanted.append((array, "decoded", value, source.label))
        elif isinstance(source, Bits):
            packets.append(source.build(max(rows) + 1))
            wanted.append((array, "bits", None, source.label))
        elif isinstance(source, StateChoice):
            for value in rows:
                packets.append(event_notification_state(value, 1))
                wanted.append((array, "choice", value, None))
    capture = os.path.join(workdir, "probes.pcap")
    write_pcap(packets, capture)
    decoded = frames(run_tshark(tshark, ["-r", capture, "-V", "-O", "bacapp"]))
    if len(decoded) != len(packets):
        sys.exit("tshark decoded %d of %d messages" % (len(decoded), len(packets)))

    found = {array: {} for array, _, _, _ in CHECKS}
    for (array, kind, value, label), lines in zip(wanted, decoded):
        if kind == "decoded":
            found[array][value] = decoded_name(lines, label, value)
        elif kind == "bits":
            for bit, name in enumerate(bit_names(lines, label)):
                found[array][bit] = name
        else:
            found[array][value] = state_choice_name(lines)
    for array, source, _, _ in CHECKS:
        if isinstance(source, Field):
            found[array] = dict(fields.get(source.field, {}))
    return found


def mapped(text, keep_hyphens, fold):
    """tshark's text written the way the tables write identifiers."""
    if text is None or NO_NAME.search(text):
        return None
    text = re.sub(r"\s+-\s+", "-", text.strip())  # "abort - buffer - overflow"
    if fold:
        words = [UNIT_WORDS.get(w, w) for w in re.split(r"[\s-]+", text.lower())]
        return "_".join(words)
    return text if keep_hyphens else text.replace("-", "_")


def read_allow_list(path):
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            cols = line.split("\t")
            if len(cols) != 4:
                sys.exit("%s:%d: want <table>\\t<value>\\t<name>\\t<tshark name>"
                         % (path, number))
            allowed[(cols[0], int(cols[1]))] = (cols[2], cols[3], number)
    return allowed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tables", default=os.path.join(HERE, "tables.txt"))
    parser.add_argument("--allow", default=os.path.join(HERE, "check_against_tshark.allow"))
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()

    tshark = shutil.which(os.environ.get("TSHARK", "tshark"))
    if not tshark:
        return test_needs.missing("tshark not found")
    tables = {t.array: t for t in enumgen.read_tables(args.tables)}
    allowed = read_allow_list(args.allow)
    with tempfile.TemporaryDirectory() as workdir:
        found = gather(tshark, tables, workdir)

    failures = 0
    used = set()
    for array, _, fold, last in CHECKS:
        table = tables[array]
        for value, name in table.rows:
            if last is not None and value > last:
                continue
            theirs = mapped(found[array].get(value), table.keep_hyphens, fold)
            ours = name.lower() if fold else name
            if theirs == ours:
                continue
            shown = theirs if theirs is not None else "(none)"
            entry = allowed.get((array, value))
            if entry and entry[:2] == (name, shown):
                used.add((array, value))
                if args.verbose:
                    print("allowed  %s %d: table %r, tshark %r" % (array, value, name, shown))
                continue
            failures += 1
            print("DIFFERS  %s %d: table %r, tshark %r" % (array, value, name, shown))
    for key, (name, shown, number) in sorted(allowed.items()):
        if key not in used:
            failures += 1
            print("STALE    %s:%d: %s %d: table %r, tshark %r no longer so"
                  % (os.path.basename(args.allow), number, key[0], key[1], name, shown))
    rows = sum(len(tables[a].rows) for a, _, _, _ in CHECKS)
    print("%d differences not allowed (%d rows of %d tables checked, %d allowed)"
          % (failures, rows, len(CHECKS), len(used)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
