#!/usr/bin/env python3
"""Records what the parameter server sends to each simulated controller, so
that two builds can be shown to behave the same.

    family_frames.py --build DIR --out DIR [--case NAME]... [--jobs N] [--keep]
    family_frames.py --compare BASE NEW

For every profile of bic-sim and every model the simulator takes (found by
asking it: a model it refuses ends the list), the tool starts bic-sim on a
pty with a request log, starts kest-parameter-server against it (a fresh
store, TZ=UTC, the clock never set, the families' pauses at a hundredth),
and writes OUT/<case>.txt:

  == start-up and three passes   the request-log frames from the first one
                                 up to the fourth pass, each as the log line
                                 without its "t=" field
  == rest                        GET /device, /parameters and /commands
  == write <step>                one step of the family's write set (a POST
                                 to /parameters or /commands/<name>): the
                                 answer, the frames it caused, and the
                                 written parameters read back after two
                                 more passes
  == after the writes            GET /parameters once more, GET /events
  == texts                       per value of the family's lockout, block
                                 and status registers (set in the
                                 simulator), the code and text parameters;
                                 GET /events
  == stop                        the frames after SIGTERM, the exit status
A server that finds no controller and ends writes "== search" instead: all
frames and its exit status. Cases are named PROFILE-mN (PROFILE for a
profile without models); --case picks some, --keep leaves the run
directories (logs, the server's stderr) in a scratch folder.

Passes: a pass starts with the fast ranges, and so does the initial load,
so the first frame of every pass is the frame read most often whose first
appearance is earliest (identification frames come before it). The initial
load runs from its first occurrence, pass k from occurrence k+1.

The frames of a write step are those logged between the POST and the
second pass start after its answer, less the reads of ranges the passes
read (those cannot be told from the passes running beside the write, so a
write's own read of such a range is not shown).

Run-varying things are masked, "#" for each digit:
  - frames of start-up, passes and stop that write a controller clock
    (939: 0x4001-0x4003, 938: 0x000A-0x000E, 95x: 752-759): data and raw
    bytes after the register fields (the writes' own clock steps write a
    fixed date and are kept);
  - in REST answers, the values of "boiler-date" (a running clock), of
    "last_update" and of "timestamp"; the run's directory (in "bic-path")
    is written <run>.
A case that runs for more than 50 s is reported: the time backup timer
(60 s) would add frames.

--compare prints a unified diff per case file that differs or is missing
on one side and exits 1 when there is any; 0 when all are the same.
"""
import argparse
import concurrent.futures
import difflib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PAUSE_SCALE = "0.01"
CASE_LIMIT_S = 50
CLOCK_WRITES = {  # family (as GET /device names it) -> controller clock registers
    "BIC 939": (0x4001, 0x4003),
    "Tessory 939": (0x4001, 0x4003),
    "BIC 938": (0x000A, 0x000E),
    "95x": (752, 759),
}
MASKED_VALUES = {"boiler-date"}
FIXED_DATE = "2030-01-02T03:04:05Z"


def post(name, value):
    return ("POST", "/parameters", json.dumps([{"name": name, "value": value}]), [name])


def post_many(pairs):
    body = json.dumps([{"name": n, "value": v} for n, v in pairs])
    return ("POST", "/parameters", body, [n for n, _ in pairs])


def command(name):
    return ("POST", "/commands/" + name, "", [])


# The write set of each family: a few parameters of different kinds, the
# date, a refused write and a few commands. Service mode and commissioning
# are started and stopped at once, before their timers repeat a write.
WRITES = {
    "BIC 939": [
        post("sh-setpoint", 60),
        post_many([("sh-setback-2-on", 1500), ("hw-setback-3-off", 3000)]),
        post("boiler-enable", False),
        post("boiler-enable", True),
        post("bms-mode", "Setpoint"),
        post("outdoor-air-curve-shift", -7.5),
        post("installer-name", "Frames Check"),
        post("boiler-date", FIXED_DATE),
        post("boiler-model", "X"),
        post("sh-setpoint", "hot"),
        command("clear-counters"),
        command("reset-lockout"),
        command("service-mode-start"),
        command("service-mode-stop"),
    ],
    "BIC 938": [
        post("modulation-factor", 55),
        post("freeze-protection-burner-on", 5),
        post("sh-controlling-sensor", "inlet"),
        post_many([("anti-cycle-time", 90), ("cascade-address", 3)]),
        post("boiler-enable", False),
        post("boiler-enable", True),
        post("installer-name", "Frames Check"),
        post("boiler-date", FIXED_DATE),
        post("boiler-model", "X"),
        post("modulation-factor", 500),
        command("clear-counters"),
        command("reset-lockout"),
        command("service-mode-start"),
        command("service-mode-stop"),
    ],
    "95x": [
        post("maintenance-notice-months", 6),
        post("sh-setpoint", 70),
        post("boiler-pump-mode", "On Demand"),
        post("hw-type", "Normal"),
        post("hw-tank-setpoint", 55),
        post_many([("sh-offset", 2.5), ("hw-tank-setpoint", 50)]),
        # Trims: in float, 0.25 / 0.1 and 0.025 / 0.01 are 2.5 exactly,
        # half-way between two raw values; 1.3 and 0.035 are not.
        post("gas-damper-trim-ng-0", 0.25),
        post("air-damper-trim-ng-0", -0.25),
        post("gas-damper-trim-ng-1", 1.3),
        post("fan-speed-trim-ng-0", -25),
        post("commission-trim-0", 0.025),
        post("commission-trim-1", 0.035),
        post("installer-name", "Frames Check"),
        post("boiler-date", FIXED_DATE),
        post("pr-product-model", "X"),
        post("sh-setpoint", "hot"),
        command("clear-counters"),
        command("reset-lockout"),
        command("o2-sensor-life-reset"),
        command("commissioning-start"),
        command("commissioning-cancel"),
        command("service-mode-start"),
        command("service-mode-stop"),
    ],
    "Qrz": [  # no write hook: every write is refused
        post("service-name-1", "A. Tester"),
        post("hw-tank-alert-temperature", 55),
    ],
}


# The texts of the codes: the simulator's register set (through its control
# FIFO) to each value in turn, the parameters read back after two passes,
# then to the value it is left at (0 unless the row gives another). Each
# row: register, values, parameters[, value left].
BYTES = range(256)
BITS = [1 << b for b in range(16)]
TEXT_SWEEPS = {
    "BIC 939": [  # 0x104E: code in the high byte, status in bits 4-7 (9: lockout)
        (0x104E, [c << 8 | 0x90 for c in BYTES], ["lockout-code", "lockout-reason"]),
        (0x1050, [c << 8 for c in BYTES], ["block-code", "block-reason"], 12 << 8),
        # block 12 leaves the status text as it is
        (0x104E, [s << 4 for s in range(16)], ["boiler-status"]),
    ],
    "BIC 938": [
        (0x005E, BYTES, ["lockout-code", "lockout-reason"]),
        (0x0088, BITS, ["block-code", "block-reason"]),
        (0x0089, BITS, ["block-code", "block-reason", "boiler-status"]),
        (0x0054, range(16), ["boiler-status"]),
    ],
    "95x": [
        (1254, BYTES, ["lockout-code-cf", "lockout-reason"]),
        (142, BYTES, ["block-code", "block-reason"]),
    ],
}
WRITES["Tessory 939"] = WRITES["BIC 939"]
TEXT_SWEEPS["Tessory 939"] = TEXT_SWEEPS["BIC 939"]


class Failure(Exception):
    pass


def wait_for(condition, seconds, what, poll=0.02):
    """Polls condition until it returns a true value; Failure past the bound."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            raise Failure("timed out after %d s waiting for %s" % (seconds, what))
        time.sleep(poll)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def stop_process(proc, sig=signal.SIGTERM, seconds=20):
    """Sends sig and waits for the exit; SIGKILL past the bound. The status."""
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def find_binary(build, name, usual):
    path = os.path.join(build, usual)
    if os.access(path, os.X_OK):
        return path
    for root, _, files in os.walk(build):
        if name in files and os.access(os.path.join(root, name), os.X_OK):
            return os.path.join(root, name)
    raise Failure("no %s under %s" % (name, build))


def pause_settings(server):
    """The pause-scale settings the server reads, found in its binary."""
    with open(server, "rb") as f:
        names = set(re.findall(rb"KEST_[A-Z0-9_]*PAUSE_SCALE", f.read()))
    names = sorted(n.decode() for n in names) or ["KEST_BIC939_PAUSE_SCALE"]
    return {n: PAUSE_SCALE for n in names}


# ---- The simulator's profiles and models ------------------------------------


def sim_profiles(sim):
    out = subprocess.run([sim, "--help"], capture_output=True, text=True, timeout=30).stdout
    for line in out.splitlines():
        if line.startswith("profiles:"):
            return line.split()[1:]
    raise Failure("bic-sim --help names no profiles")


def sim_takes_model(sim, profile, model, scratch):
    """True when bic-sim starts with the profile and model, false when it
    says it has no such model."""
    d = tempfile.mkdtemp(dir=scratch)
    ready, err = os.path.join(d, "ready"), os.path.join(d, "stderr")
    with open(err, "w") as e:
        proc = subprocess.Popen(
            [sim, "--link", os.path.join(d, "tty"), "--ready", ready, "--profile", profile,
             "--model", str(model)],
            stdout=subprocess.DEVNULL, stderr=e)
    try:
        wait_for(lambda: os.path.exists(ready) or proc.poll() is not None, 30,
                 "bic-sim --profile %s --model %d" % (profile, model))
    finally:
        stop_process(proc)
    if os.path.exists(ready):
        return True
    if "has no model %d" % model in read_text(err):
        return False
    raise Failure("bic-sim --profile %s --model %d: %s" % (profile, model, read_text(err)))


def discover_cases(sim, scratch):
    cases = []
    for profile in sim_profiles(sim):
        model = 1
        while sim_takes_model(sim, profile, model, scratch):
            cases.append(("%s-m%d" % (profile, model), profile, model))
            model += 1
        if model == 1:
            cases.append((profile, profile, None))
    return cases


# ---- Request log ------------------------------------------------------------

LINE = re.compile(r"t=\S+ (slave=(\d+) fc=(\d+) addr=(\d+) count=(\d+) data=(\S+) "
                  r"reply=\S+ raw=.*)$")


class Frame:
    def __init__(self, text, slave, fc, addr, count):
        self.text, self.slave, self.fc, self.addr, self.count = text, slave, fc, addr, count
        self.key = (slave, fc, addr, count)
        self.is_write = fc in (5, 6, 15, 16)


class RequestLog:
    """The complete lines of the request log as frames, read on as it grows."""

    def __init__(self, path):
        self.path, self.offset, self.rest, self.frames = path, 0, b"", []

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                chunk = f.read()
        except FileNotFoundError:
            return self.frames
        self.offset += len(chunk)
        *lines, self.rest = (self.rest + chunk).split(b"\n")  # the last may be unfinished
        for raw in lines:
            line = raw.decode("ascii", errors="replace")
            m = LINE.match(line)
            if not m:
                raise Failure("unexpected request-log line: %r" % line)
            self.frames.append(Frame(m.group(1), *(int(m.group(i)) for i in range(2, 6))))
        return self.frames


def pass_start_key(frames):
    """The frame that starts the initial load and each pass: of the frames
    read most often, the one seen first."""
    counts, first = {}, {}
    for i, f in enumerate(frames):
        if f.is_write:
            continue
        counts[f.key] = counts.get(f.key, 0) + 1
        first.setdefault(f.key, i)
    if not counts:
        return None
    top = max(counts.values())
    return min((first[k], k) for k, c in counts.items() if c == top)[1]


def starts_of(frames, key, after=0):
    return [i for i in range(after, len(frames)) if frames[i].key == key]


def clock_masked(frame, family):
    """The frame's line; a write to a controller clock with its words, and the
    frame bytes after the register fields, masked."""
    span = CLOCK_WRITES.get(family)
    if not span or not frame.is_write:
        return frame.text
    last = frame.addr + max(frame.count, 1) - 1
    if last < span[0] or frame.addr > span[1]:
        return frame.text
    head, _, rest = frame.text.partition(" data=")
    data, reply, raw = re.match(r"(\S+)( reply=\S+) raw=(.*)$", rest).groups()
    raw = raw.split()
    keep = 4 if frame.fc in (5, 6) else 7  # slave, fc, address[, count, byte count]
    return "%s data=%s%s raw=%s" % (head, re.sub(r"[0-9A-F]", "#", data), reply,
                                    " ".join(raw[:keep] + ["##"] * (len(raw) - keep)))


# ---- REST ---------------------------------------------------------------------


def rest(port, method, path, body=""):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        headers = {"Connection": "close"}
        if method == "POST":
            headers["Content-Type"] = "application/json"
        conn.request(method, path, body=body.encode() if method == "POST" else None,
                     headers=headers)
        answer = conn.getresponse()
        return answer.status, answer.read().decode("utf-8", errors="replace")
    finally:
        conn.close()


def mask_digits(value):
    return re.sub(r"[0-9]", "#", value) if isinstance(value, str) else "#"


def masked_json(body):
    """The body's lines: a JSON array one element a line, masked."""
    try:
        data = json.loads(body)
    except ValueError:
        return [body]

    def walk(node):
        if isinstance(node, list):
            return [walk(n) for n in node]
        if isinstance(node, dict):
            out = {k: walk(v) for k, v in node.items()}
            if out.get("name") in MASKED_VALUES and "value" in out:
                out["value"] = mask_digits(out["value"])
            for key in ("last_update", "timestamp"):
                if out.get(key) is not None:
                    out[key] = mask_digits(out[key])
            return out
        return node

    data = walk(data)
    items = data if isinstance(data, list) else [data]
    return [json.dumps(item, ensure_ascii=False) for item in items]


def answer_lines(what, status, body):
    lines = masked_json(body) if body else ["(no body)"]
    return ["%s -> %d" % (what, status)] + ["  " + line for line in lines]


# ---- One case -----------------------------------------------------------------


class Run:
    def __init__(self, tools, name, profile, model, scratch):
        self.sim_bin, self.server_bin, self.pauses = tools
        self.name, self.profile, self.model = name, profile, model
        self.dir = tempfile.mkdtemp(prefix=name + "-", dir=scratch)
        self.log = os.path.join(self.dir, "requests.log")
        self.requests = RequestLog(self.log)
        self.start_key = None
        self.out = ["# profile %s%s" % (profile, "" if model is None else " model %d" % model)]
        self.sim = self.server = None
        self.port = 0
        self.family = None

    def path(self, name):
        return os.path.join(self.dir, name)

    def frames(self):
        return self.requests.read()

    def start_sim(self):
        args = [self.sim_bin, "--link", self.path("tty"), "--log", self.log, "--ready",
                self.path("ready"), "--control", self.path("control"), "--acks",
                self.path("acks"), "--profile", self.profile]
        if self.model is not None:
            args += ["--model", str(self.model)]
        env = dict(os.environ, TZ="UTC")
        with open(self.path("sim.out"), "w") as out:
            self.sim = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env)
        wait_for(lambda: os.path.exists(self.path("ready")) or self.sim.poll() is not None, 30,
                 "bic-sim to get ready")
        if self.sim.poll() is not None:
            raise Failure("bic-sim ended: " + read_text(self.path("sim.out")))

    def start_server(self):
        """Starts the server; True once it listens, False when it ended
        before (a port another program took is tried again with a new one)."""
        env = {
            "TZ": "UTC",
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "KEST_CLOCK_RECORD": self.path("clock-record.txt"),
            "KEST_OOM_SCORE_ADJ_PATH": self.path("oom_score_adj"),
            "KEST_NTP_ACTIVE_PATH": self.path("ntp_active"),
            "KEST_OLD_DATABASE_PATH": self.path("old/local_store.db"),
        }
        env.update(self.pauses)
        for _ in range(5):
            self.port = free_port()
            err = self.path("server.err")
            with open(err, "w") as e:
                self.server = subprocess.Popen(
                    [self.server_bin, "-b", self.path("tty"), "-d", self.path("db/store.db"), "-p",
                     str(self.port)],
                    stdout=subprocess.DEVNULL, stderr=e, env=env, cwd=self.dir)
            listening = "Listening on 127.0.0.1:%d\n" % self.port
            # The search through the line settings takes minutes when nothing answers.
            wait_for(lambda: listening in read_text(err) or self.server.poll() is not None, 240,
                     "the server to listen")
            if self.server.poll() is None:
                return True
            if "Could not start HTTP server" not in read_text(err):
                return False
        raise Failure("the server found no free port")

    def wait_passes(self, after, count, what):
        """Waits until `count` passes have started at or after frame index
        `after`; the index of the last of those starts."""
        seen = [after, []]  # frames looked at so far, starts found in them

        def enough():
            frames = self.frames()
            seen[1] += starts_of(frames, self.start_key, seen[0])
            seen[0] = len(frames)
            return seen[1][count - 1] + 1 if len(seen[1]) >= count else None

        return wait_for(enough, 60, what, poll=0.005) - 1

    def record_passes(self):
        # The initial load reads every slow range, so the set of ranges the
        # passes read is complete once twenty more passes ran.
        def twenty():
            frames = self.frames()
            key = pass_start_key(frames)
            return key if len(starts_of(frames, key)) >= 22 else None

        self.start_key = wait_for(twenty, 60, "start-up and twenty passes", poll=0.05)
        frames = list(self.frames())
        starts = starts_of(frames, self.start_key)
        self.pass_keys = {f.key for f in frames if not f.is_write}
        self.out.append("== start-up and three passes")
        for i, f in enumerate(frames[:starts[4]]):
            if i == starts[0]:
                self.out.append("-- initial load")
            elif i in starts[1:4]:
                self.out.append("-- pass %d" % starts.index(i))
            self.out.append(clock_masked(f, self.family))

    def step_frames(self, first, last=None):
        """Frames from index first on, less the reads the passes make."""
        return [f for f in self.frames()[first:last] if f.is_write or f.key not in self.pass_keys]

    def write_step(self, method, path, body, names):
        self.out.append("== write %s %s %s" % (method, path, body))
        first = len(self.frames())
        status, answer = rest(self.port, method, path, body)
        self.out += answer_lines("answer", status, answer)
        answered = len(self.frames())
        last = self.wait_passes(answered, 2, "two passes after " + path)
        self.out.append("-- frames")
        self.out += [f.text for f in self.step_frames(first, last)]
        for n in names:
            self.out += answer_lines("GET /parameters/" + n, *rest(self.port, "GET",
                                                                    "/parameters/" + n))

    def sim_set(self, register, value):
        """Sets a register of the simulator through its control FIFO."""
        self.commands = getattr(self, "commands", 0) + 1
        line = "set 0x%04X 0x%04X" % (register, value)
        fd = os.open(self.path("control"), os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)
        want = "%d ok %s\n" % (self.commands, line)
        wait_for(lambda: want in read_text(self.path("acks")), 30, "bic-sim to take " + line,
                 poll=0.005)

    def text_sweeps(self):
        sweeps = TEXT_SWEEPS.get(self.family, [])
        if not sweeps:
            return
        self.out.append("== texts")
        for register, words, names, *left in sweeps:
            for word in list(words) + (left or [0]):
                self.sim_set(register, word)
                self.wait_passes(len(self.frames()), 2, "two passes after a set")
                values = []
                for n in names:
                    status, body = rest(self.port, "GET", "/parameters/" + n)
                    values.append("%s=%s" % (n, json.loads(body)["value"] if status == 200 else
                                             "(%d)" % status))
                self.out.append("0x%04X=0x%04X %s" % (register, word, " ".join(values)))
        self.out += answer_lines("GET /events", *rest(self.port, "GET", "/events"))

    def run(self):
        started = listening = time.monotonic()
        try:
            self.start_sim()
            if self.start_server():
                listening = time.monotonic()
                status, body = rest(self.port, "GET", "/device")
                self.family = json.loads(body).get("device_family") if status == 200 else None
                self.record_passes()
                self.out.append("== rest")
                for path in ("/device", "/parameters", "/commands"):
                    self.out += answer_lines("GET " + path, *rest(self.port, "GET", path))
                for step in WRITES.get(self.family, []):
                    self.write_step(*step)
                self.out.append("== after the writes")
                for path in ("/parameters", "/events"):
                    self.out += answer_lines("GET " + path, *rest(self.port, "GET", path))
                self.text_sweeps()
                first = len(self.frames())
                self.out.append("== stop")
                code = stop_process(self.server)
                stopped = self.step_frames(first)
            else:
                self.out.append("== search")
                code = self.server.returncode
                stopped = self.frames()
            self.out += [clock_masked(f, self.family) for f in stopped]
            self.out.append("exit status %d" % code)
        finally:
            for proc in (self.server, self.sim):
                if proc is not None:
                    stop_process(proc)
        elapsed = time.monotonic() - started
        if self.family is not None and time.monotonic() - listening > CASE_LIMIT_S:
            raise Failure("took %.0f s; the time backup timer may have added frames" % elapsed)
        return "\n".join(self.out).replace(self.dir, "<run>") + "\n", elapsed


def record(args):
    build = os.path.abspath(args.build)
    sim = find_binary(build, "bic-sim", "fixtures/bic-sim")
    server = find_binary(build, "kest-parameter-server",
                         "param-server/program/kest-parameter-server")
    tools = (sim, server, pause_settings(server))
    os.makedirs(args.out, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="family-frames-")
    failed = []
    try:
        cases = discover_cases(sim, scratch)
        if args.case:
            unknown = set(args.case) - {c[0] for c in cases}
            if unknown:
                raise Failure("no such case: " + ", ".join(sorted(unknown)))
            cases = [c for c in cases if c[0] in args.case]
        print("cases: " + " ".join(c[0] for c in cases), flush=True)
        print("pause settings: " + " ".join("%s=%s" % kv for kv in sorted(tools[2].items())),
              flush=True)

        def one(case):
            return case[0], Run(tools, case[0], case[1], case[2], scratch).run()

        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(one, c) for c in cases]
            for future, case in zip(futures, cases):
                try:
                    name, (text, elapsed) = future.result()
                except Failure as e:
                    failed.append(case[0])
                    print("%s: FAILED: %s" % (case[0], e), file=sys.stderr, flush=True)
                    continue
                with open(os.path.join(args.out, name + ".txt"), "w") as f:
                    f.write(text)
                print("%s: %d lines, %.1f s" % (name, text.count("\n"), elapsed), flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            print("run directories kept in " + scratch)
    return 1 if failed else 0


def compare(base, new):
    names = sorted(set(os.listdir(base)) | set(os.listdir(new)))
    differing = 0
    for name in names:
        a, b = os.path.join(base, name), os.path.join(new, name)
        if not os.path.exists(a) or not os.path.exists(b):
            print("%s: only in %s" % (name, base if os.path.exists(a) else new))
            differing += 1
            continue
        with open(a) as fa, open(b) as fb:
            left, right = fa.read().splitlines(), fb.read().splitlines()
        if left != right:
            differing += 1
            sys.stdout.writelines(
                line + "\n" for line in difflib.unified_diff(left, right, a, b, lineterm=""))
    print("%d of %d case files differ" % (differing, len(names)))
    return 1 if differing else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", help="build directory with bic-sim and the server")
    parser.add_argument("--out", help="directory for the case files")
    parser.add_argument("--case", action="append", help="only this case (repeatable)")
    parser.add_argument("--jobs", type=int, default=4, help="cases run at once (default 4)")
    parser.add_argument("--keep", action="store_true", help="keep the run directories")
    parser.add_argument("--compare", nargs=2, metavar=("BASE", "NEW"))
    args = parser.parse_args()
    try:
        if args.compare:
            return compare(*args.compare)
        if not args.build or not args.out:
            parser.error("--build and --out are needed (or --compare)")
        return record(args)
    except Failure as e:
        print("family_frames: " + str(e), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
