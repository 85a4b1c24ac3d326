#!/usr/bin/env python3
"""What a host process keeps per key it makes and frees at once.

Starts the simulator program with three HSMs and a crypto user, then one
keygen_host (tests/integration/reliability/keygen_host.cpp) in its "free"
mode: THREADS threads making RSA-2048 keys through the engine, each key
signed, verified and freed at once, the process's resident memory told after
every key. Prints the resident memory and the live heap every STEP keys, and
the growth per key from the WARM-th key to the last (the heap's as the least
of 12 readings in a row, up to each).

  bench/engine/keygen_memory.py [--build build/release] [--threads 2]
      [--keys-per-thread 520] [--warm 40] [--step 100] [--engine PATH]
      [--wrap "heaptrack -o FILE"]
"""

import argparse
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--keys-per-thread", type=int, default=520)
    parser.add_argument("--warm", type=int, default=40, help="keys made before the growth is counted")
    parser.add_argument("--step", type=int, default=100)
    parser.add_argument("--engine", help="another engine build to load")
    parser.add_argument("--wrap", default="", help="a command the host runs under (heaptrack, valgrind)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    simulator = os.path.join(build, "tools/hsm-simulator/hsm-simulator")
    host = os.path.join(build, "tests/integration/reliability/integration_keygen_host")
    engine = args.engine or os.path.join(build, "src/engine/quillon_openssl_engine.so")
    for path in (simulator, host, engine):
        if not os.path.exists(path):
            sys.exit(f"keygen_memory: {path} is missing (build the {args.build} tree first)")

    with tempfile.TemporaryDirectory(prefix="quillon-keygen-memory.") as work:
        pki = os.path.join(work, "pki")
        sim = subprocess.Popen(
            [simulator, "--hsms", "3", "--dir", pki, "--address-base", "127.0.0.2", "--crypto-user",
             "host_user:host-pass", "--parent", str(os.getpid())],
            stdout=subprocess.PIPE, text=True)
        try:
            servers = []
            while len(servers) < 3:
                line = sim.stdout.readline()
                if not line:
                    sys.exit("keygen_memory: the simulator did not start its HSMs")
                found = re.search(r"address=(\S+) port=(\d+)", line)
                if found:
                    servers.append({"hostname": found[1], "port": int(found[2]), "enable": True})
            config = os.path.join(work, "engine.cfg")
            with open(config, "w") as out:
                json.dump({"clusters": [{"type": "qv1", "cluster": {
                    "hsm_ca_file": os.path.join(pki, "hsm-ca.pem"),
                    "ca_cert_path": os.path.join(pki, "trust-anchors"),
                    "client_cert_path": os.path.join(pki, "client-cert.pem"),
                    "client_key_path": os.path.join(pki, "client-key.pem"),
                    "servers": servers}}],
                    "logging": {"log_type": "file", "log_file": os.path.join(work, "engine.log"),
                                "log_level": "info", "log_interval": "never"}}, out)
            env = dict(os.environ, QUILLON_CONFIG_FILENAME=config, QUILLON_PIN="host_user:host-pass")
            command = shlex.split(args.wrap) + [host, engine, str(args.threads), str(args.keys_per_thread), "free"]
            run = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
            resident = []
            heap = []
            failed = 0
            for line in run.stdout:
                fields = line.split()
                if not fields:
                    continue
                if fields[0] == "freed":
                    resident.append(int(fields[2]))
                    heap.append(int(fields[3]))
                    if len(resident) % args.step == 0:
                        print(f"{len(resident)} keys: {resident[-1]} KiB, live heap {min(heap[-12:])} bytes",
                              flush=True)
                elif fields[0] == "failed":
                    failed += 1
                elif fields[0] == "now" and fields[2] != "ok":
                    print("did not sign: " + line.strip(), flush=True)
                elif fields[0] == "done":
                    run.stdin.write("end\n")
                    run.stdin.flush()
            status = run.wait()
        finally:
            sim.send_signal(signal.SIGTERM)
            sim.wait()
    if status != 0:
        sys.exit(f"keygen_memory: the host ended with {status}")
    if len(resident) <= args.warm:
        sys.exit(f"keygen_memory: {len(resident)} keys made, not more than the {args.warm} of the warm-up")
    grown = resident[-1] - resident[args.warm - 1]
    counted = len(resident) - args.warm
    print(f"{len(resident)} keys made and freed, {failed} calls failed; resident {resident[args.warm - 1]} KiB "
          f"after key {args.warm}, {resident[-1]} KiB after the last: {grown * 1024 / counted / 1000:.2f} KB "
          f"({grown / counted:.2f} KiB) a key over {counted} keys")
    if len(heap) >= 12 and args.warm >= 12:
        heap_grown = min(heap[-12:]) - min(heap[args.warm - 12:args.warm])
        print(f"live heap {min(heap[args.warm - 12:args.warm])} bytes after key {args.warm}, {min(heap[-12:])} after "
              f"the last: {heap_grown / counted:.0f} bytes a key")


if __name__ == "__main__":
    main()
