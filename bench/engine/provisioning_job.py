#!/usr/bin/env python3
"""A provisioning job as a user runs it the README's way: one `openssl genpkey`
process through the engine per key, in LOOPS loops at once, while each HSM of a
three-HSM cluster goes down in turn, the same cluster round after round.

Starts the simulator program (three HSMs, each on its own address, one free
port for all, the README's crypto user, the control socket), writes the
engine's configuration with `configure` under the name `configure-dyn` as the
README does (its addresses, then the trust-anchor folder and the simulator's
port put in), and runs:

  - LOOPS loops, each making RSA-2048 key pairs on the HSMs one `openssl genpkey`
    process a key (the README's command), every key file kept;
  - meanwhile a controller: GAP seconds with no fault, then, ROUNDS times, HSM 0
    down DOWN seconds, up, GAP seconds, HSM 1 the same, then HSM 2; the loops
    go on GAP seconds after the last return and stop;
  - then every key made listed on every HSM (the control socket's `keys`: each
    live private key's handle and the SHA-256 of its public key, so that
    another key under the handle does not count), once as the loops stop and
    once after the signatures;
  - then one signature with every key made, `openssl dgst -sha256 -sign`
    through the engine in a fresh process each, LOOPS at once, the engine
    logging at debug, and its check with the public key alone, without it.

Reports the keys made, the failures with their reasons (the engine's error
text, grouped; the clashes among them: another key under the new key's
handle), the longest run of failures in a loop, the failures per round and
change of the cluster, the pairs made again, the signatures that failed and
the engine's "Key with handle ... not found on ..." and WARN/ERROR lines while
they were made, and each key not on every HSM with why.

  bench/engine/provisioning_job.py [--build build/ci] [--loops 1|2|4] [--rounds 3]
      [--down 15] [--gap 7] [--keep DIR]

Run it pinned, as the other measurements on a shared machine are:
`taskset -c 8-11 bench/engine/provisioning_job.py --loops 2` (the simulator and
every openssl process inherit the CPUs). A sanitized build's engine gets its
runtime preloaded into the system's openssl (scripts/host-program-env.sh).
Exits non-zero when the set-up fails; the figures are the result, whatever
they are.
"""

import argparse
import base64
import collections
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PIN = "alice:secret"
CALL_LIMIT = 300  # seconds: a process still running then is killed and counted as failed
CLASH = re.compile(r"was removed again: another key is held under its handle|holds another key under its handle")
MADE_AGAIN = "making a new key pair in its place"
NOT_FOUND = re.compile(r"Key with handle (\d+)\S* not found on (\S+)")
LEVEL = re.compile(r"^\S+ (ERROR|WARN) ")


def fail(message):
    sys.exit(f"provisioning_job: {message}")


def normalised(text):
    """A reason with its numbers, addresses and times replaced, for grouping."""
    text = re.sub(r"0x[0-9a-fA-F]+", "0x…", text)
    text = re.sub(r"\d+(\.\d+)*", "N", text)
    return text


def reason_of(output):
    """What openssl and the engine said of a failed call: the engine's own line, else the first line."""
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    for line in lines:
        if "AddressSanitizer" in line or "runtime error:" in line:
            return line
    for line in lines:
        if line.startswith("Error encountered during RSA key generation: "):
            return line[len("Error encountered during RSA key generation: "):]
    return lines[0] if lines else "(no output)"


def der_item(data, at):
    """The tag, contents and end of the DER item at `at`."""
    tag, length = data[at], data[at + 1]
    start = at + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, data[start:start + length], start + length


def key_handle(pem_path):
    """The HSM handle a key file's reference names: its private exponent is
    EA FC FC EE twice, the handle as 8 bytes little-endian, then the marker
    repeated (README, "Key files for HSM keys"). None when it is no reference."""
    with open(pem_path) as f:
        body = "".join(line for line in f if not line.startswith("-----"))
    pkcs8 = base64.b64decode(body)
    _, outer, _ = der_item(pkcs8, 0)
    at = 0
    for _ in range(2):  # version, algorithm
        _, _, at = der_item(outer, at)
    _, rsa_key, _ = der_item(outer, at)
    _, fields, _ = der_item(rsa_key, 0)
    at = 0
    for _ in range(3):  # version, modulus, public exponent
        _, _, at = der_item(fields, at)
    _, exponent, _ = der_item(fields, at)
    exponent = exponent.lstrip(b"\0")
    marker = bytes.fromhex("EAFCFCEE")
    if exponent[:8] != marker * 2:
        return None
    return int.from_bytes(exponent[8:16], "little")


class Control:
    """The simulator's control socket: one command, one answer line."""

    def __init__(self, path):
        self.path = path

    def __call__(self, command):
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(120)
            s.connect(self.path)
            s.sendall((command + "\n").encode())
            answer = s.makefile().readline().strip()
        if answer != "ok" and not answer.startswith("ok "):
            raise RuntimeError(f"the control answered '{command}' with '{answer}'")
        return answer


class Job:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        build = os.path.abspath(args.build)
        self.simulator_program = os.path.join(build, "tools/hsm-simulator/hsm-simulator")
        self.engine = os.path.join(build, "src/engine/quillon_openssl_engine.so")
        self.configure = os.path.join(build, "src/configure/configure")
        for path in (self.simulator_program, self.engine, self.configure):
            if not os.path.exists(path):
                fail(f"{path} is missing (build the engine, configure and hsm-simulator in {args.build})")
        preload = subprocess.run(
            ["bash", "-c", 'source "$1/scripts/host-program-env.sh" && engine_preload "$2"', "preload", ROOT, build],
            capture_output=True, text=True, check=True).stdout.strip()
        self.pki = os.path.join(work, "pki")
        self.config = os.path.join(work, "quillon-dyn.cfg")
        self.openssl_cnf = os.path.join(work, "openssl.cnf")
        self.keys_dir = os.path.join(work, "keys")
        os.makedirs(self.keys_dir)
        self.engine_env = dict(os.environ, OPENSSL_CONF=self.openssl_cnf, QUILLON_CONFIG_FILENAME=self.config,
                               QUILLON_PIN=PIN)
        if preload:
            self.engine_env.update(LD_PRELOAD=preload, ASAN_OPTIONS="detect_leaks=0")
        self.calls = []  # every genpkey call, in the order they ended
        self.calls_lock = threading.Lock()
        self.events = []  # (time, what) of the controller
        self.stop = threading.Event()

    # --- set-up ---------------------------------------------------------------------------------------------

    def start_simulator(self):
        self.control = Control(os.path.join(self.work, "control.sock"))
        self.sim_err = open(os.path.join(self.work, "simulator.err"), "w")
        self.sim = subprocess.Popen(
            [self.simulator_program, "--parent", str(os.getpid()), "--hsms", "3", "--dir", self.pki,
             "--address-base", "127.0.0.2", "--crypto-user", PIN, "--control", self.control.path],
            stdout=subprocess.PIPE, stderr=self.sim_err, text=True)
        self.hsms = []
        while len(self.hsms) < 3:
            line = self.sim.stdout.readline()
            if not line:
                fail("the simulator did not start its HSMs (simulator.err: "
                     f"{open(self.sim_err.name).read().strip()})")
            found = re.search(r"address=(\S+) port=(\d+)", line)
            if found:
                self.hsms.append((found[1], int(found[2])))

    def write_config(self, log_file, level):
        """configure-dyn as the README runs it, then the trust anchors' folder
        (which has no option) and the simulator's port (configure writes 2223)."""
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        link = os.path.join(bin_dir, "configure-dyn")
        if not os.path.exists(link):
            os.symlink(self.configure, link)
        command = ["configure-dyn", "-p", self.config, "-a"] + [address for address, _ in self.hsms] + [
            "--hsm-ca-cert", os.path.join(self.pki, "hsm-ca.pem"),
            "--server-client-cert-file", os.path.join(self.pki, "client-cert.pem"),
            "--server-client-key-file", os.path.join(self.pki, "client-key.pem"),
            "--log-type", "file", "--log-file", log_file, "--log-level", level, "--log-rotation", "never"]
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        made = subprocess.run(command, env=env, capture_output=True, text=True)
        if made.returncode != 0:
            fail(f"configure-dyn failed ({made.returncode}): {made.stdout}{made.stderr}")
        with open(self.config) as f:
            config = json.load(f)
        cluster = config["clusters"][0]["cluster"]
        cluster["ca_cert_path"] = os.path.join(self.pki, "trust-anchors")
        ports = {address: port for address, port in self.hsms}
        for server in cluster["servers"]:
            server["port"] = ports[server["hostname"]]
        with open(self.config, "w") as f:
            json.dump(config, f, indent=2)
        return command

    def write_openssl_cnf(self):
        with open(self.openssl_cnf, "w") as f:
            f.write(f"""openssl_conf = openssl_init
config_diagnostics = 1

[openssl_init]
engines = engine_section

[engine_section]
quillon = quillon_section

[quillon_section]
engine_id = dynamic
SO_PATH = {self.engine}
ID = quillon
LIST_ADD = 1
LOAD = EMPTY
init = 1
default_algorithms = RSA,EC
""")

    def run_with_engine(self, command):
        """The command with the engine's environment; its status and output."""
        try:
            done = subprocess.run(command, env=self.engine_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, errors="replace", timeout=CALL_LIMIT)
            return done.returncode, done.stdout
        except subprocess.TimeoutExpired as expired:
            output = expired.stdout or b""
            if isinstance(output, bytes):
                output = output.decode(errors="replace")
            return -1, f"no end within {CALL_LIMIT} s (killed)\n{output}"

    # --- the job --------------------------------------------------------------------------------------------

    @staticmethod
    def genpkey(out):
        return ["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", out]

    def loop(self, index):
        number = 0
        while not self.stop.is_set():
            number += 1
            out = os.path.join(self.keys_dir, f"loop{index}-{number:05d}.pem")
            began = time.time()
            status, output = self.run_with_engine(self.genpkey(out))
            ended = time.time()
            made = status == 0 and os.path.exists(out) and os.path.getsize(out) > 0
            if status == 0 and not made:
                output = "status 0, but no key file written\n" + output
            with self.calls_lock:
                self.calls.append({"loop": index, "number": number, "began": began, "ended": ended,
                                   "made": made, "path": out, "output": output})

    def controller(self):
        args = self.args
        self.events.append((time.time(), "start"))
        if self.stop.wait(args.gap):
            return
        for round_number in range(1, args.rounds + 1):
            for hsm in range(3):
                self.control(f"down {hsm}")
                self.events.append((time.time(), f"round {round_number}: HSM {hsm} down"))
                time.sleep(args.down)
                self.control(f"up {hsm}")
                self.events.append((time.time(), f"round {round_number}: HSM {hsm} up"))
                time.sleep(args.gap)
        self.events.append((time.time(), "stop"))
        self.stop.set()

    def keys_on_hsms(self):
        """Per HSM, {handle: public key hash} of its live private keys."""
        held = []
        for hsm in range(3):
            answer = self.control(f"keys {hsm}")
            held.append({int(h): digest for h, digest in (entry.split(":") for entry in answer.split()[1:])})
        return held

    def sign_all(self, keys):
        """One signature with each key, LOOPS processes at once: the failures."""
        message = os.path.join(self.work, "message.txt")
        with open(message, "w") as f:
            f.write("A file signed by keys the HSMs hold.\n")
        todo = list(keys)
        lock = threading.Lock()
        failures = []

        def worker():
            while True:
                with lock:
                    if not todo:
                        return
                    key = todo.pop()
                signature = key["path"][:-4] + ".sig"
                status, output = self.run_with_engine(
                    ["openssl", "dgst", "-sha256", "-sign", key["path"], "-out", signature, message])
                if status == 0:
                    checked = subprocess.run(["openssl", "dgst", "-sha256", "-verify", key["public_pem"],
                                              "-signature", signature, message], capture_output=True, text=True)
                    if checked.returncode != 0:
                        status, output = 1, "the signature does not verify: " + checked.stdout + checked.stderr
                if status != 0:
                    with lock:
                        failures.append((key, output))

        threads = [threading.Thread(target=worker) for _ in range(self.args.loops)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return failures


def longest_run(calls):
    longest = run = 0
    for call in calls:
        run = 0 if call["made"] else run + 1
        longest = max(longest, run)
    return longest


def public_parts(key):
    """The key file's public key: SHA-256 of its DER SubjectPublicKeyInfo, and a PEM beside it for the check."""
    der = subprocess.run(["openssl", "pkey", "-in", key["path"], "-pubout", "-outform", "DER"],
                         capture_output=True, check=True).stdout
    key["hash"] = hashlib.sha256(der).hexdigest()
    key["public_pem"] = key["path"][:-4] + ".pub.pem"
    subprocess.run(["openssl", "pkey", "-in", key["path"], "-pubout", "-out", key["public_pem"]], check=True)
    key["handle"] = key_handle(key["path"])


def absent(keys, held, hsms, log_lines):
    """Each key not on every HSM: (key, HSM, why, the engine's lines that name it there)."""
    missing = []
    for key in keys:
        for index, on in enumerate(held):
            if on.get(key["handle"]) == key["hash"]:
                continue
            why = "another key under its handle" if key["handle"] in on else "no key under its handle"
            address = f"{hsms[index][0]}:{hsms[index][1]}"
            handle = re.compile(rf"(?<![0-9]){key['handle']}(?![0-9])")
            said = [line for line in log_lines
                    if ("KS002" in line or "holds another key under" in line) and address in line and handle.search(line)]
            missing.append((key, index, why, said))
    return missing


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build/ci"))
    parser.add_argument("--loops", type=int, default=1, choices=(1, 2, 4))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--down", type=float, default=15, help="seconds each HSM is down")
    parser.add_argument("--gap", type=float, default=7, help="seconds after each return (and before the first)")
    parser.add_argument("--keep", help="a new folder to keep the keys, logs and outputs in")
    args = parser.parse_args()

    if args.keep:
        os.makedirs(args.keep)
        work = os.path.abspath(args.keep)
    else:
        work = tempfile.mkdtemp(prefix="quillon-provisioning.")
    job = Job(args, work)
    try:
        run(job)
    finally:
        if getattr(job, "sim", None):
            job.sim.send_signal(signal.SIGTERM)
            job.sim.wait()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def run(job):
    args = job.args
    keygen_log = os.path.join(job.work, "engine.log")
    sign_log = os.path.join(job.work, "sign.log")
    job.start_simulator()
    configure_command = job.write_config(keygen_log, "info")
    job.write_openssl_cnf()
    taskset = subprocess.run(["taskset", "-pc", str(os.getpid())], capture_output=True, text=True).stdout.strip()
    print(f"provisioning job: {args.loops} loop(s), {args.rounds} round(s) of each HSM down {args.down:g} s "
          f"then {args.gap:g} s up; {time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime())}; {taskset}")
    print(f"HSMs: {', '.join(f'{a}:{p}' for a, p in job.hsms)}; work folder {job.work}")
    environment = f"OPENSSL_CONF={job.openssl_cnf} QUILLON_CONFIG_FILENAME={job.config} QUILLON_PIN={PIN}"
    if "LD_PRELOAD" in job.engine_env:
        environment += f" LD_PRELOAD={job.engine_env['LD_PRELOAD']} ASAN_OPTIONS=detect_leaks=0"
    print("configuration:  " + " ".join(configure_command) + "  (then ca_cert_path and the port put in)")
    print("each key:       " + environment + " " + " ".join(job.genpkey(os.path.join(job.keys_dir, "loopL-N.pem"))))
    print("each signature: " + environment + " openssl dgst -sha256 -sign KEY.pem -out KEY.sig message.txt"
          " && openssl dgst -sha256 -verify KEY.pub.pem -signature KEY.sig message.txt", flush=True)

    loops = [threading.Thread(target=job.loop, args=(i,)) for i in range(args.loops)]
    controller = threading.Thread(target=job.controller)
    controller.start()
    for thread in loops:
        thread.start()
    controller.join()
    for thread in loops:
        thread.join()
    ended = time.time()

    calls = sorted(job.calls, key=lambda c: c["ended"])
    made = [c for c in calls if c["made"]]
    failed = [c for c in calls if not c["made"]]
    for key in made:
        public_parts(key)
    held_at_stop = job.keys_on_hsms()
    with open(keygen_log, errors="replace") as f:
        keygen_lines = f.read().splitlines()

    # --- the keys -------------------------------------------------------------------------------------------
    start = job.events[0][0]
    print(f"\n{len(calls)} calls in {ended - start:.0f} s: {len(made)} keys made, {len(failed)} failed")
    reasons = collections.Counter(normalised(reason_of(c["output"])) for c in failed)
    clashes = [c for c in failed if CLASH.search(c["output"])]
    print(f"failed on a clash (another key under the new key's handle): {len(clashes)}")
    for reason, count in reasons.most_common():
        print(f"  {count} x {reason}")
    for index in range(args.loops):
        own = [c for c in calls if c["loop"] == index]
        print(f"loop {index}: {sum(c['made'] for c in own)} made, {sum(not c['made'] for c in own)} failed, "
              f"longest run of failures {longest_run(own)}")
    clash_lines = [line for line in keygen_lines if "was removed again: another key is held under its handle" in line]
    again = [line for line in clash_lines if MADE_AGAIN in line]
    print(f"engine log: {len(clash_lines)} clash lines ('was removed again: another key is held under its handle'),"
          f" {len(again)} of them pairs made again ('{MADE_AGAIN}')")
    ks002 = collections.Counter(normalised(re.sub(r"^.*?\] ", "", line)) for line in keygen_lines if "KS002" in line)
    for text, count in ks002.most_common():
        print(f"  KS002: {count} x {text}")

    # Per change of the cluster: the calls that ended between one change and the next.
    print("\nper change (the calls that ended from it to the next):")
    print("| from | to | calls | made | failed | clashes | longest call |")
    print("|---|---|---|---|---|---|---|")
    events = job.events + [(float("inf"), "")]
    for (at, what), (until, _) in zip(events, events[1:]):
        within = [c for c in calls if at <= c["ended"] < until]
        if what == "stop":
            what = "the last return + gap (the loops ending)"
        longest = max((c["ended"] - c["began"] for c in within), default=0)
        to = f"{min(until, ended) - start:.0f} s"
        print(f"| {what} ({at - start:.0f} s) | {to} | {len(within)} | {sum(c['made'] for c in within)} | "
              f"{sum(not c['made'] for c in within)} | {sum(1 for c in within if c in clashes)} | {longest:.1f} s |")
    for round_number in range(1, args.rounds + 1):
        begun = [t for t, what in job.events if what == f"round {round_number}: HSM 0 down"][0]
        after = [t for t, what in job.events if what == f"round {round_number + 1}: HSM 0 down"]
        until = after[0] if after else float("inf")
        within = [c for c in calls if begun <= c["ended"] < until]
        print(f"round {round_number}: {len(within)} calls, {sum(not c['made'] for c in within)} failed")

    # --- where the keys are ---------------------------------------------------------------------------------
    def tell_absent(held, when):
        missing = absent(made, held, job.hsms, keygen_lines + sign_lines)
        off = {id(k) for k, _, _, _ in missing}
        print(f"\nkeys on every HSM {when}: {len(made) - len(off)} of {len(made)}")
        for index, on in enumerate(held):
            theirs = {(k["handle"], k["hash"]) for k in made}
            left = sum(1 for h, d in on.items() if (h, d) not in theirs and not h & 0x20000)
            print(f"  HSM {index}: {sum(1 for k in made if on.get(k['handle']) == k['hash'])} of the keys made, "
                  f"{left} private key(s) no call got")
        for key, index, why, said in missing:
            print(f"  key {key['handle']} ({os.path.basename(key['path'])}) not on HSM {index}: {why}")
            for line in said[:3]:
                print(f"      {line}")
            if not any("KS002" in line for line in said):
                print("      (no KS002 line names it)")
        return len(off)

    sign_lines = []
    absent_at_stop = tell_absent(held_at_stop, "as the loops stopped")

    # --- a signature with every key -------------------------------------------------------------------------
    job.write_config(sign_log, "debug")
    began = time.time()
    sign_failures = job.sign_all(made)
    with open(sign_log, errors="replace") as f:
        sign_lines = f.read().splitlines()
    print(f"\nsignatures: {len(made)} keys, {len(sign_failures)} failed ({time.time() - began:.0f} s)")
    for reason, count in collections.Counter(normalised(reason_of(o)) for _, o in sign_failures).most_common():
        print(f"  {count} x {reason}")
    not_found = [NOT_FOUND.search(line) for line in sign_lines]
    not_found = [m for m in not_found if m]
    print(f"engine log while signing: {len(not_found)} 'Key with handle ... not found on ...' lines, "
          f"{len({m[1] for m in not_found})} keys, per HSM "
          f"{dict(collections.Counter(m[2] for m in not_found))}")
    levels = collections.Counter(normalised(re.sub(r"^\S+ (\S+) +\S+ \S+ ", r"\1 ", line))
                                 for line in sign_lines if LEVEL.match(line))
    print(f"engine log while signing: {sum(levels.values())} WARN/ERROR lines")
    for text, count in levels.most_common():
        print(f"  {count} x {text}")
    absent_after = tell_absent(job.keys_on_hsms(), "after the signatures")

    print(f"\nsummary: loops {args.loops}, made {len(made)}, failed {len(failed)}, on a clash {len(clashes)}, "
          f"longest run {max(longest_run([c for c in calls if c['loop'] == i]) for i in range(args.loops))}, "
          f"pairs made again {len(again)}, signatures failed {len(sign_failures)}, not-found lines {len(not_found)}, "
          f"keys not on every HSM {absent_at_stop} at the stop and {absent_after} after the signatures")


if __name__ == "__main__":
    main()
