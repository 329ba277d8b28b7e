#!/usr/bin/env python3
"""Runs tools/run.sh --gateway against a build tree and checks what the
building side was shown and that the chain stopped in order, leaving no
process behind.

    run_test.py SOURCE_DIR BUILD_DIR bacnet|modbus|keep

bacnet and modbus run the chain once; keep runs it with --keep, enters the
namespace with the command the script printed, reads a register there, then
stops the chain with a Ctrl-C as a terminal sends it (SIGINT to the
script's process group), and with a second one once the stop has begun.
The bacnet run keeps its run directory in a folder of the test's own
(KEST_RUN_DIR), whose logs it reads; the modbus run's directory is gone at
the end, the keep run's is left.

The controller map of the script holds, in 0.1 degC: outlet 0x1000 = 654,
inlet 0x1001 = -50, flue 0x1002 = 203, hot water 0x1003 = 482, system supply
0x1005 = 701; the hot-water tank setpoint 0x1008 low byte 0x78 (120 half
degrees, 60 degC). The expected values below follow from the 939 register
list, the gateway's MTR table of a Tarnel boiler and its register scaling.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import test_needs  # noqa: E402

BOUND_S = 150  # a whole run, build tree ready

# Lines the BACnet run shows: device instance base 610000 (Tarnel DF) plus
# address 1; objects of the MTR table; present-values in degC.
BACNET_LINES = [
    "I-Am from device 610001 (max APDU 1476)",
    "analog-input 8 outlet-temperature: present-value 65.4",
    "analog-input 9 inlet-temperature: present-value -5",
    "analog-input 10 flue-temperature: present-value 20.3",
    "analog-value 3 bas-control-hw-tank-setpoint-actual: present-value 60",
]

# mbpoll references (1 = the first register read) and values. Holding
# 40001-40008: 40004 shows hw-tank-setpoint-actual, 40005 hw-temperature,
# 40006 outdoor-temperature (not in the map: 0), 40007 system supply, each
# x10. Input 30001-30034: 30009 outlet, 30010 inlet (below zero reads 0),
# 30011 flue.
HOLDING = {4: 600, 5: 482, 6: 0, 7: 701}
INPUT = {9: 654, 10: 0, 11: 203}

STOP_ORDER = ["dvk-gateway", "kest-parameter-server", "bic-sim"]

# What the server logs when a value it reads has no valid form: the demo's
# controller holds none.
BAD_VALUE_LINES = re.compile(r"Invalid BIC|Unrecognized value|greater than 37|Could not build time")

# Error lines of the tools the script runs (a log read before it exists).
STRAY_LINES = re.compile(r"^(grep|sed|tail|cat|kill|wait|rm|mkdir|cut|realpath): |"
                         r"run\.sh: line \d+: |No such file or directory|command not found",
                         re.M)


def namespace_works():
    """Whether this user can make a network namespace, as the script does."""
    argv = ["unshare", "--net", "true"] if os.getuid() == 0 else \
        ["unshare", "--user", "--map-root-user", "--net", "true"]
    try:
        return subprocess.run(argv, capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def needs(case, source):
    tools = ["unshare", "nsenter", "ip", "socat", "curl", "mbpoll"]
    if case == "bacnet":
        tools.append("node")
    for tool in tools:
        if shutil.which(tool) is None:
            return f"{tool} is missing"
    if case == "bacnet" and not os.path.isdir(
            os.path.join(source, "tools/bacnet-peer/node_modules/@bacnet-js/client")):
        return "@bacnet-js/client not installed in tools/bacnet-peer (tools/deps.sh)"
    if not namespace_works():
        return "no network namespace can be made"
    return None


class Run:
    """tools/run.sh in a session of its own; its output read line by line."""

    def __init__(self, source, build, args, run_dir=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("KEST_RUN_NETNS", "KEST_RUN_KEEP", "KEST_RUN_PORT", "KEST_RUN_DIR")}
        if run_dir:
            env["KEST_RUN_DIR"] = run_dir
        self.lines = []
        self.namespace = None
        self.run_dir = None
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(
            [os.path.join(source, "tools/run.sh"), "--no-build", "--build-dir", build] + args,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
            start_new_session=True,
            # As from a terminal: SIGINT not ignored, whatever started the test.
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            m = re.match(r"network namespace of process (\d+); run directory .*: (\S+)$", line)
            if m:
                # Taken at once: the script stays in the namespace for the run.
                try:
                    self.namespace = os.readlink(f"/proc/{m.group(1)}/ns/net")
                except OSError:
                    pass
                self.run_dir = m.group(2)
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_line(self, pattern, seconds):
        """The first line matching the pattern, within the bound, or None."""
        deadline = time.monotonic() + seconds
        with self.cond:
            while True:
                for line in self.lines:
                    if re.search(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    return None
                self.cond.wait(min(left, 1.0))

    def finish(self, seconds=BOUND_S):
        """Exit code (None when it had to be killed)."""
        try:
            code = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            code = None
        self.reader.join(10)
        return code

    def output(self):
        with self.cond:
            return "\n".join(self.lines)


def processes():
    """pid -> (comm, network namespace, command line and environment)."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/comm") as f:
                comm = f.read().strip()
            ns = os.readlink(f"/proc/{name}/ns/net")
            with open(f"/proc/{name}/cmdline", "rb") as f:
                text = f.read()
            try:
                with open(f"/proc/{name}/environ", "rb") as f:
                    text += f.read()
            except OSError:
                pass
            found[int(name)] = (comm, ns, text.decode(errors="replace"))
        except OSError:
            continue
    return found


def leftovers(run):
    """Processes that name the run directory in their command line or
    environment: every program of the chain does (its pty, database, log or
    serial port is there). The namespace's number alone would not do once
    the namespace is gone: the kernel gives it to the next one made."""
    return [f"{pid} {comm}" for pid, (comm, _, text) in processes().items()
            if run.run_dir and run.run_dir in text]


def mbpoll_values(text):
    return {int(m.group(1)): int(m.group(2)) for m in re.finditer(r"^\[(\d+)\]:\s*(-?\d+)", text,
                                                                    re.M)}


def section(out, header):
    """The lines after the command line that begins with the header, to the
    next blank line."""
    lines = out.split("\n")
    for i, line in enumerate(lines):
        if line.startswith(header):
            body = []
            for rest in lines[i + 1:]:
                if not rest:
                    break
                body.append(rest)
            return "\n".join(body)
    return ""


def check_stopped(run, code, failures):
    out = run.output()
    if code != 0:
        failures.append(f"exit code {code}")
    stopped = re.findall(r"^stopped (\S+) \(exit status (\d+)\)$", out, re.M)
    order = [name for name, _ in stopped if name in STOP_ORDER]
    if order != STOP_ORDER:
        failures.append(f"stop order {order}, expected {STOP_ORDER}")
    for name, status in stopped:
        if name in ("kest-parameter-server", "bic-sim") and status != "0":
            failures.append(f"{name} ended with status {status}")
    stray = STRAY_LINES.findall(out)
    if stray:
        failures.append(f"stray error lines: {stray}")
    if run.run_dir is None:
        failures.append("no run directory shown")
    left = leftovers(run)
    if left:
        failures.append(f"processes left: {left}")
        for entry in left:
            try:
                os.kill(int(entry.split()[0]), signal.SIGKILL)
            except OSError:
                pass


def check_server_log(run, failures):
    """The server read every value of the controller in a valid form."""
    try:
        with open(os.path.join(run.run_dir or "", "server.log"), errors="replace") as f:
            log = f.read()
    except OSError as e:
        failures.append(f"no server log: {e}")
        return
    bad = [line for line in log.split("\n") if BAD_VALUE_LINES.search(line)]
    if bad:
        failures.append(f"{len(bad)} server log lines of values not valid, the first: {bad[:3]}")


def check_sent(run, failures):
    """Every datagram the gateway logged as sent went to a loopback address,
    its start-up I-Am to the broadcast address of lo:1."""
    try:
        with open(os.path.join(run.run_dir or "", "gateway.log"), errors="replace") as f:
            log = f.read()
    except OSError as e:
        failures.append(f"no gateway log: {e}")
        return
    to = re.findall(r"==> send message, to ([0-9.]+):(\d+), length=", log)
    if ("127.0.1.255", "47808") not in to:
        failures.append(f"no broadcast to 127.0.1.255:47808 in {to}")
    away = [a for a, _ in to if not a.startswith("127.")]
    if away:
        failures.append(f"sent off loopback: {away}")


def check_shown(case, out, failures):
    if case == "bacnet":
        for line in BACNET_LINES:
            if line not in out.split("\n"):
                failures.append(f"missing line: {line}")
        return
    holding = mbpoll_values(section(out, "$ mbpoll -m tcp -a 1 -t 4 "))
    inputs = mbpoll_values(section(out, "$ mbpoll -m tcp -a 1 -t 3 "))
    if sorted(holding) != list(range(1, 9)):
        failures.append(f"holding references {sorted(holding)}")
    if sorted(inputs) != list(range(1, 35)):
        failures.append(f"input references {sorted(inputs)}")
    for ref, value in HOLDING.items():
        if holding.get(ref) != value:
            failures.append(f"holding 4000{ref} = {holding.get(ref)}, expected {value}")
    for ref, value in INPUT.items():
        if inputs.get(ref) != value:
            failures.append(f"input {30000 + ref} = {inputs.get(ref)}, expected {value}")


def run_once(source, build, case):
    failures = []
    kept = tempfile.mkdtemp(prefix="kest-run-") if case == "bacnet" else None
    run = Run(source, build, ["--gateway", case], kept)
    code = run.finish()
    check_shown(case, run.output(), failures)
    if kept:
        check_sent(run, failures)
        check_server_log(run, failures)
    elif run.run_dir and os.path.exists(run.run_dir):
        failures.append(f"run directory {run.run_dir} left after the run")
    check_stopped(run, code, failures)
    return run, failures


def run_keep(source, build):
    failures = []
    run = Run(source, build, ["--gateway", "modbus", "--keep"])
    enter = None
    if run.wait_line(r"stops it in order$", BOUND_S) is None:
        failures.append("no line saying how to stop the chain")
    else:
        line = run.wait_line(r"^  nsenter ", 1)
        enter = line.split() if line else None
    if enter is None:
        failures.append("no command to enter the namespace")
    else:
        # Inside: the gateway answers at 127.0.0.1:502 (outlet at 30009).
        read = subprocess.run(enter + ["mbpoll", "-m", "tcp", "-a", "1", "-t", "3", "-r", "9",
                                       "-c", "1", "-1", "-o", "3", "127.0.0.1"],
                              capture_output=True, text=True, timeout=60)
        if mbpoll_values(read.stdout).get(9) != 654:
            failures.append(f"read inside the namespace: {read.stdout}{read.stderr}")
        # Every program of the chain is in the script's namespace, not in ours.
        own = os.readlink("/proc/self/ns/net")
        inside = sorted(comm for comm, ns, _ in processes().values() if ns == run.namespace)
        for comm in ["bic-sim", "dvk-gateway", "kest-paramete", "socat"]:
            if not any(c.startswith(comm) for c in inside):
                failures.append(f"{comm} not in the chain's namespace: {inside}")
        if run.namespace == own:
            failures.append("the chain runs in the test's own namespace")
        # Nothing but loopback there.
        addresses = subprocess.run(enter + ["ip", "-o", "-4", "addr", "show"],
                                   capture_output=True, text=True, timeout=30).stdout
        links = subprocess.run(enter + ["ip", "-o", "link", "show"],
                               capture_output=True, text=True, timeout=30).stdout
        names = re.findall(r"^\d+: ([^:@]+)", links, re.M)
        inet = re.findall(r"inet ([0-9.]+)/", addresses)
        if names != ["lo"] or not inet or any(not a.startswith("127.") for a in inet):
            failures.append(f"the namespace has more than loopback: {names} {inet}")
    os.killpg(run.proc.pid, signal.SIGINT)
    # A second Ctrl-C once the gateway has stopped, while the server and
    # the simulator are still to stop: the stop goes on.
    if run.wait_line(r"^stopped dvk-gateway ", 30) is None:
        failures.append("the first Ctrl-C did not stop the gateway")
    elif run.proc.poll() is None:
        try:
            os.killpg(run.proc.pid, signal.SIGINT)
        except ProcessLookupError:
            pass
    code = run.finish()
    check_stopped(run, code, failures)
    if run.run_dir and not os.path.isdir(run.run_dir):
        failures.append(f"--keep removed the run directory {run.run_dir}")
    return run, failures


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("bacnet", "modbus", "keep"):
        print(__doc__, file=sys.stderr)
        return 2
    source, build, case = sys.argv[1:]
    reason = needs("bacnet" if case == "bacnet" else "modbus", source)
    if reason:
        return test_needs.missing(reason)
    run, failures = run_keep(source, build) if case == "keep" else run_once(source, build, case)
    if failures:
        print(run.output())
        for f in failures:
            print(f"FAIL: {f}", file=sys.stderr)
        return 1
    print(run.output())
    print(f"ok: tools/run.sh --gateway {case}")
    if run.run_dir and os.path.basename(run.run_dir).startswith("kest-run-"):
        shutil.rmtree(run.run_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
