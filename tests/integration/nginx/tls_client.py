#!/usr/bin/env python3
"""Handshakes with the TLS server under test, each on a new connection with no
session to resume, so that every one has the server sign. Each handshake
verifies the server's chain against the test CA and its name, sends one HTTP
request and reads the body, the pid of the worker that answered. One line per
handshake on standard output:

    ok start=<time> end=<time> port=<port> version=<TLSv1.x> cipher=<name> pid=<worker pid>
    failed start=<time> end=<time> port=<port> reason=<why>

where the times are when the connection began and when the handshake's
request was answered (or failed), in seconds since the epoch.

Targets (PORT:NAME) take turns. The run ends after --count handshakes, or
--time-limit seconds, or, with --want-pids, as soon as every pid named has
answered. Exit status 0 when no handshake failed (and, with --want-pids,
every pid named answered), else 1.
"""

import argparse
import concurrent.futures
import socket
import ssl
import sys
import threading
import time


def handshake(context, port, name, timeout):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as raw:
        with context.wrap_socket(raw, server_hostname=name) as tls:
            tls.sendall(f"GET / HTTP/1.0\r\nHost: {name}\r\n\r\n".encode())
            response = b""
            while True:
                chunk = tls.recv(4096)
                if not chunk:
                    break
                response += chunk
            head, _, body = response.partition(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 200"):
                raise RuntimeError(f"status line {head.splitlines()[0]!r}" if head else "no response")
            return tls.version(), tls.cipher()[0], int(body.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ca", required=True)
    parser.add_argument("--target", action="append", required=True, help="PORT:NAME")
    parser.add_argument("--tls", choices=["1.2", "1.3"], required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--time-limit", type=float, required=True)
    parser.add_argument("--concurrency", type=int, default=1)
    parser.add_argument("--want-pids", default="")
    args = parser.parse_args()

    version = ssl.TLSVersion.TLSv1_3 if args.tls == "1.3" else ssl.TLSVersion.TLSv1_2
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.minimum_version = version
    context.maximum_version = version
    context.load_verify_locations(cafile=args.ca)
    targets = []
    for target in args.target:
        port, _, name = target.partition(":")
        targets.append((int(port), name))
    wanted = {int(p) for p in args.want_pids.split(",") if p}
    unseen = set(wanted)

    lock = threading.Lock()
    state = {"started": 0, "failed": 0}
    deadline = time.monotonic() + args.time_limit
    done = threading.Event()

    def worker():
        while not done.is_set() and time.monotonic() < deadline:
            with lock:
                if state["started"] >= args.count:
                    return
                index = state["started"]
                state["started"] += 1
            port, name = targets[index % len(targets)]
            began = time.time()
            try:
                got_version, cipher, pid = handshake(context, port, name, max(1.0, deadline - time.monotonic()))
                line = (f"ok start={began:.6f} end={time.time():.6f} port={port} version={got_version} "
                        f"cipher={cipher} pid={pid}")
                with lock:
                    unseen.discard(pid)
                    if wanted and not unseen:
                        done.set()
            except (OSError, ssl.SSLError, RuntimeError, ValueError) as error:
                line = f"failed start={began:.6f} end={time.time():.6f} port={port} reason={error}"
                with lock:
                    state["failed"] += 1
            with lock:
                print(line, flush=True)

    with concurrent.futures.ThreadPoolExecutor(args.concurrency) as pool:
        for future in [pool.submit(worker) for _ in range(args.concurrency)]:
            future.result()
    if unseen:
        print(f"missing pids={','.join(str(p) for p in sorted(unseen))}", flush=True)
    return 0 if state["failed"] == 0 and not unseen else 1


if __name__ == "__main__":
    sys.exit(main())
