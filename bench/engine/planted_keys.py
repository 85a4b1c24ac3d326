#!/usr/bin/env python3
"""What a host's processes pay for the keys a cluster holds already: the
listing of the user's keys before a process's first creation, and the repair
of what an HSM lacks. Starts bench/engine/planted_cluster (the simulator's
library with the keys put straight into the HSMs, three HSMs), then runs the
engine's processes against it, the engine logging at DEBUG into one file, and
reads their lines by process id.

  planted_keys.py genpkey --keys SPEC... [--runs 5] [--slow I:MS]
      one `openssl genpkey` RSA-2048 process after another (the README's
      command; with --pins, RUNS as each user in turn), each with the listing's line, its time from login to the
      key handed out, its wall time, and its repair lines.
  planted_keys.py host --keys SPEC... [--threads 2] [--per-thread K] [--seconds S] [--until-repaired]
      one keygen_host (tests/integration/reliability/keygen_host.cpp) making
      keys on THREADS threads until the repair's closing line came (or for S
      seconds), or K keys a thread and then nothing (K 1, one thread: a
      repair with nothing beside it): its calls (each one's milliseconds and
      end) and the repair's lines; the calls that ended while a repair ran
      apart.
  planted_keys.py outages --keys SPEC... [--threads 2] [--outages 1|2] [--away S]
      a keygen_host making keys while HSM 2 is away (down) S seconds, OUTAGES
      times, each after the repair of the one before began; then every key
      HSM 2 was seen to lack (the control's `keys`, read over and over from
      its going until the host's line says it is usable again) against the
      copies the repair's lines count.

SPEC is planted_cluster's `COUNT[,owner=NAME][,lacking=I]`; `--user NAME:PASSWORD`
adds users (the first logs in unless `--pin` names another), `--build` the
build whose programs run (build/release). `--slow I:MS` makes HSM I answer MS
ms late from before the first process on.
"""

import argparse
import collections
import datetime
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STAMP = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+)?Z +(\w+) +\[(\d+)\]")
LISTED = re.compile(r"Keys listed on (\d+) of (\d+) usable HSMs in (\d+) ms: (\d+) keys at the most on one(.*)")
LACKED = re.compile(r"HSM (\S+) lacked keys the other HSMs hold: (\d+) copied to it, (\d+) there already, "
                    r"(\d+) not copied, in (\d+) ms")
USABLE_AGAIN = re.compile(r"HSM (\S+) is usable again: copying it the (\d+) keys")
NOT_LISTED = "The keys on the HSMs were not listed within"
CLASH = re.compile(r"was removed again: another key is held under its handle|holds another key under its handle")


def fail(message):
    sys.exit(f"planted_keys: {message}")


def stamp_of(line):
    """The line's time (seconds since the epoch), level and process id, or None."""
    found = STAMP.match(line)
    if not found:
        return None
    at = datetime.datetime.strptime(found[1], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return at.timestamp() + float(found[2] or 0), found[3], int(found[4])


class Cluster:
    def __init__(self, args, work):
        self.work = work
        build = os.path.abspath(args.build)
        program = os.path.join(build, "bench/engine/planted_cluster")
        self.engine = os.path.join(build, "src/engine/quillon_openssl_engine.so")
        self.keygen_host = os.path.join(build, "tests/integration/reliability/integration_keygen_host")
        for path in (program, self.engine):
            if not os.path.exists(path):
                fail(f"{path} is missing (build it in {args.build})")
        command = [program, "--dir", work, "--engine", self.engine]
        for spec in args.keys:
            command += ["--keys", spec]
        for user in args.user:
            command += ["--user", user]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.planting = None
        for line in self.process.stdout:
            if line.startswith("planted "):
                self.planting = line.strip()
            if line.strip() == "ready":
                break
        else:
            fail("planted_cluster did not start: " + self.process.stderr.read())
        self.env = dict(os.environ)
        with open(os.path.join(work, "env")) as f:
            for line in f:
                name, _, value = line.strip().partition("=")
                self.env[name] = value
        if args.pin:
            self.env["QUILLON_PIN"] = args.pin
        self.log = os.path.join(work, "engine.log")

    def control(self, command):
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(120)
            s.connect(os.path.join(self.work, "control.sock"))
            s.sendall((command + "\n").encode())
            answer = s.makefile().readline().strip()
        if not answer.startswith("ok"):
            fail(f"the control answered '{command}' with '{answer}'")
        return answer

    def private_keys(self, hsm):
        return {int(entry.split(":")[0]) for entry in self.control(f"keys {hsm}").split()[1:]}

    def lacking(self):
        """Per HSM, the private keys two others hold and it does not."""
        held = [self.private_keys(i) for i in range(3)]
        return [len((held[(i + 1) % 3] & held[(i + 2) % 3]) - held[i]) for i in range(3)]

    def lines_of(self, pid):
        """The engine's log lines of process `pid`: (time, level, text)."""
        out = []
        with open(self.log, errors="replace") as f:
            for line in f:
                stamp = stamp_of(line)
                if stamp and stamp[2] == pid:
                    out.append((stamp[0], stamp[1], line.rstrip("\n")))
        return out

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait()


def repair_lines(lines):
    """What a process's lines say of its listings and copies."""
    said = {"listed": [], "lacked": [], "usable_again": [], "not_listed": 0, "clashes": 0, "warn_error": []}
    for at, level, text in lines:
        if (found := LISTED.search(text)):
            said["listed"].append({"at": at, "hsms": int(found[1]), "ms": int(found[3]), "most": int(found[4]),
                                   "alike": bool(found[5])})
        elif (found := LACKED.search(text)):
            said["lacked"].append({"at": at, "hsm": found[1], "copied": int(found[2]), "there": int(found[3]),
                                   "not_copied": int(found[4]), "ms": int(found[5])})
        elif (found := USABLE_AGAIN.search(text)):
            said["usable_again"].append({"at": at, "hsm": found[1], "owed": int(found[2])})
        if NOT_LISTED in text:
            said["not_listed"] += 1
        if CLASH.search(text):
            said["clashes"] += 1
        if level in ("WARN", "ERROR"):
            said["warn_error"].append(text[text.find("]") + 1:][:200])
    return said


def run_genpkey(args, cluster):
    rows = []
    pins = args.pins.split(",") if args.pins else [cluster.env["QUILLON_PIN"]]
    for run in range(args.runs * len(pins)):
        out = os.path.join(cluster.work, f"key-{run}.pem")
        env = dict(cluster.env, QUILLON_PIN=pins[run // args.runs])
        began = time.time()
        process = subprocess.Popen(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                    "-out", out], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        output, _ = process.communicate()
        wall = time.time() - began
        pid = process.pid
        lines = cluster.lines_of(pid)
        made = next((at for at, _, text in lines if "quillon_rsa_key_pair_generation completed and succeeded" in text),
                    None)
        # The engine starts twice in a command (openssl.cnf's init, then the
        # key's): the login that served the creation is the last before it.
        login = max((at for at, _, text in lines if "Successfully logged in" in text and (not made or at <= made)),
                    default=None)
        said = repair_lines(lines)
        lacking = cluster.lacking() if args.count_lacking else None
        rows.append({"run": run + 1, "lacking_after": lacking, "user": env["QUILLON_PIN"].split(":")[0], "status": process.returncode, "wall_s": round(wall, 3),
                     "login_to_key_ms": round((made - login) * 1000) if login and made else None,
                     "listed": [(x["ms"], x["most"], x["alike"]) for x in said["listed"]],
                     "lacked": said["lacked"], "not_listed": said["not_listed"], "clashes": said["clashes"],
                     "warn_error": said["warn_error"][:3],
                     "error": "" if process.returncode == 0 else output.strip()[-300:]})
        print(json.dumps(rows[-1]), flush=True)
    ok = [r for r in rows if r["status"] == 0]
    if ok:
        walls = [r["wall_s"] for r in ok]
        logins = [r["login_to_key_ms"] for r in ok if r["login_to_key_ms"] is not None]
        listings = [r["listed"][0][0] for r in ok if r["listed"]]
        print(f"summary: {len(ok)} of {len(rows)} made; wall {min(walls)}-{max(walls)} s, median "
              f"{statistics.median(walls)}; login to key {min(logins)}-{max(logins)} ms, median "
              f"{statistics.median(logins)}; listing {min(listings) if listings else '-'}-"
              f"{max(listings) if listings else '-'} ms", flush=True)


class Host:
    """A keygen_host making keys on `threads` threads until told to stop."""

    def __init__(self, cluster, threads, per_thread=0, pin=None):
        self.calls = []  # (ended, ms, ok)
        env = dict(cluster.env, QUILLON_PIN=pin) if pin else dict(cluster.env)
        # The host loads the engine itself: openssl.cnf's would be a second.
        env.pop("OPENSSL_CONF", None)
        self.process = subprocess.Popen([cluster.keygen_host, cluster.engine, str(threads), str(per_thread)], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.done = threading.Event()
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            fields = line.split()
            if not fields:
                continue
            if fields[0] == "made":
                self.calls.append((time.time(), int(fields[3]), True))
            elif fields[0] == "failed":
                self.calls.append((time.time(), None, False))
            elif fields[0] == "done":
                self.done.set()

    def stop(self):
        # A host of KEYS_PER_THREAD keys is done by itself, and its first
        # line ends it.
        for _ in range(2):
            try:
                self.process.stdin.write("\n")
                self.process.stdin.flush()
            except BrokenPipeError:
                break
            self.done.wait(300)
        self.process.wait(300)
        self.reader.join()


def calls_text(calls):
    made = [ms for _, ms, ok in calls if ok]
    failed = sum(1 for _, _, ok in calls if not ok)
    if not made:
        return f"{failed} failed, none made"
    return (f"{len(made)} made, {failed} failed, median {statistics.median(made)} ms "
            f"({min(made)}-{max(made)})")


def run_one_host(args, cluster, pin):
    host = Host(cluster, args.threads, args.per_thread, pin)
    began = time.time()
    said = None
    while time.time() - began < args.seconds or (args.until_repaired and not (said and said["lacked"])):
        time.sleep(0.5)
        if time.time() - began > 600:
            break
        said = repair_lines(cluster.lines_of(host.process.pid))
    time.sleep(args.after)
    host.stop()
    said = repair_lines(cluster.lines_of(host.process.pid))
    if pin:
        print(f"host of {pin.split(':')[0]}: lacking after it, per HSM: {cluster.lacking()}")
    print(json.dumps({k: said[k] for k in ("listed", "lacked", "not_listed", "clashes", "warn_error")}))
    print("all calls: " + calls_text(host.calls))
    if said["listed"] and said["lacked"]:
        start = said["listed"][0]["at"]
        end = said["lacked"][-1]["at"]
        copied = sum(x["copied"] for x in said["lacked"])
        during = [c for c in host.calls if start <= c[0] <= end]
        print(f"repair: {copied} copied in {end - start:.2f} s from the listing's end ({copied / (end - start):.0f} "
              f"keys a second); the line's own: {said['lacked'][-1]['ms']} ms")
        print("calls during the repair: " + calls_text(during))
        print("their ms: " + json.dumps([ms for _, ms, ok in during if ok]))
        print("calls after it: " + calls_text([c for c in host.calls if c[0] > end]))
    elif said["listed"]:
        start = said["listed"][0]["at"]
        window = [c for c in host.calls if start <= c[0] <= start + args.window]
        print(f"no repair; calls in the {args.window} s after the listing: " + calls_text(window))
        print("their ms: " + json.dumps([ms for _, ms, ok in window if ok]))


def run_host(args, cluster):
    # With --pins, one host after another, each as its user.
    for pin in (args.pins.split(",") if args.pins else [None]):
        run_one_host(args, cluster, pin)


def run_outages(args, cluster):
    host = Host(cluster, args.threads)
    time.sleep(args.gap)
    lacked = []  # per outage, every key HSM 2 was seen to lack until this process saw it back
    for outage in range(args.outages):
        seen = set()
        count_before = len(repair_lines(cluster.lines_of(host.process.pid))["usable_again"])
        cluster.control("down 2")
        limit = time.time() + args.away
        while time.time() < limit:
            seen |= (cluster.private_keys(0) & cluster.private_keys(1)) - cluster.private_keys(2)
            time.sleep(0.2)
        cluster.control("up 2")
        # The next outage once this return's copies began; until then a key
        # made is still one HSM 2 lacks.
        limit = time.time() + 120
        while time.time() < limit:
            seen |= (cluster.private_keys(0) & cluster.private_keys(1)) - cluster.private_keys(2)
            if len(repair_lines(cluster.lines_of(host.process.pid))["usable_again"]) > count_before:
                break
            time.sleep(0.05)
        lacked.append(seen)
        time.sleep(args.between)
    limit = time.time() + 300
    while time.time() < limit:
        held = cluster.private_keys(0) & cluster.private_keys(1)
        if held <= cluster.private_keys(2):
            break
        time.sleep(0.5)
    time.sleep(args.after)
    host.stop()
    said = repair_lines(cluster.lines_of(host.process.pid))
    both = cluster.private_keys(0) & cluster.private_keys(1)
    print(json.dumps({k: said[k] for k in ("usable_again", "lacked", "clashes")}))
    print(f"warn/error lines: {len(said['warn_error'])}")
    distinct = set().union(*lacked)
    print(f"HSM 2 lacked, per outage: {[len(x) for x in lacked]}, {len(distinct)} keys in all; the returns' lines "
          f"owed {[x['owed'] for x in said['usable_again']]}; at the end it lacks "
          f"{len(both - cluster.private_keys(2))} of the {len(both)} private keys HSMs 0 and 1 hold")
    print(f"copied to it {sum(x['copied'] for x in said['lacked'])}, there already "
          f"{sum(x['there'] for x in said['lacked'])}, not copied {sum(x['not_copied'] for x in said['lacked'])} "
          f"in {len(said['lacked'])} closing lines; calls: " + calls_text(host.calls))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["genpkey", "host", "outages"])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--keys", action="append", default=[])
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--pin")
    parser.add_argument("--count-lacking", action="store_true",
                        help="genpkey: after each command, the private keys each HSM lacks (the control's `keys`)")
    parser.add_argument("--pins", help="NAME:PASSWORD,...: genpkey's runs, or hosts, as each user in turn")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--slow", help="I:MS")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--per-thread", type=int, default=0, help="keys a host thread makes (0: until stopped)")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--after", type=float, default=1)
    parser.add_argument("--window", type=float, default=10)
    parser.add_argument("--until-repaired", action="store_true")
    parser.add_argument("--outages", type=int, default=1)
    parser.add_argument("--away", type=float, default=5)
    parser.add_argument("--gap", type=float, default=2)
    parser.add_argument("--between", type=float, default=0.5)
    parser.add_argument("--keep", help="a folder to keep the cluster's files in")
    args = parser.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="quillon-planted.")
    os.makedirs(work, exist_ok=True)
    cluster = Cluster(args, work)
    print(f"{cluster.planting}; {' '.join(args.keys)}; load average {os.getloadavg()[0]:.1f}", flush=True)
    try:
        if args.slow:
            hsm, ms = args.slow.split(":")
            cluster.control(f"slow {hsm} {ms}")
        {"genpkey": run_genpkey, "host": run_host, "outages": run_outages}[args.mode](args, cluster)
    finally:
        cluster.stop()
        print(f"load average {os.getloadavg()[0]:.1f}", flush=True)


if __name__ == "__main__":
    main()
