#!/usr/bin/env python3
"""An HTTPS server on Python's ssl module, as an application would write it:
one ssl.SSLContext per certificate and key file, the handshake run in the
thread that serves the connection. Python loads libssl and libcrypto
privately (RTLD_LOCAL); the engine comes in through OPENSSL_CONF, which the
ssl module reads when it is imported.

    tls_server.py --serve CERT:KEY [--serve CERT:KEY ...]

Each --serve gets a listening socket on 127.0.0.1 and a port of its own. Once
all of them listen, one line on standard output names their ports in order:

    listening ports=<port>,<port>

Every response's body is the server's pid. A handshake that fails is told on
standard error. Ends on SIGTERM or SIGINT.
"""

import argparse
import http.server
import os
import signal
import ssl
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # The handshake signs; here it runs on this connection's own thread.
        self.request.do_handshake()
        super().setup()

    def do_GET(self):
        body = f"{os.getpid()}\n".encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        connection, address = self.socket.accept()
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address

    def shutdown_request(self, request):
        # A close_notify before the socket goes: without one the client sees
        # its connection cut short.
        try:
            request.unwrap()
        except (OSError, ValueError):
            pass
        super().shutdown_request(request)

    def handle_error(self, request, client_address):
        print(f"handshake or request failed: {sys.exc_info()[1]!r}", file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--serve", action="append", required=True, help="CERT:KEY")
    args = parser.parse_args()

    servers = []
    for pair in args.serve:
        cert, _, key = pair.partition(":")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        # ECDHE only: an RSA key exchange needs a private decryption, which
        # the engine refuses.
        context.set_ciphers("ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256")
        context.options |= ssl.OP_NO_TICKET
        context.load_cert_chain(cert, key)
        servers.append(TlsServer(context))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("listening ports=" + ",".join(str(s.server_address[1]) for s in servers), flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    for server in servers:
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
