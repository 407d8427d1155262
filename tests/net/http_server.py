#!/usr/bin/env python3
"""The web server the external-link tests talk to: on loopback only, answers chosen by the path.

Prints its port once it listens on every --bind address; logs one JSON line per request when it
arrives ("start") and when its answer is sent ("end"); exits when its standard input closes.
"""
import argparse
import email.utils
import gzip
import http.server
import itertools
import json
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

log_lock = threading.Lock()
counts_lock = threading.Lock()
counts = {}
log_file = None
next_id = [0]

PAGE = b'<!DOCTYPE html><html><body><p id="top">x</p><a name="old">y</a></body></html>'


def log(record):
    with log_lock:
        log_file.write(json.dumps(record) + "\n")
        log_file.flush()


def count(path):
    with counts_lock:
        counts[path] = counts.get(path, 0) + 1
        return counts[path]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="text/html", headers=()):
        if status in (204, 304) or status < 200:
            body = b""  # these have no body, whatever Content-Length would say
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        # The request ends for the client when these last bytes go: a time taken after them could
        # fall after the client's next request began.
        self.answered_at = time.time()
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def serve(self):
        self.answered_at = None
        with log_lock:
            next_id[0] += 1
            rid = next_id[0]
        log({"event": "start", "id": rid, "time": time.time(),
             "address": self.server.server_address[0], "method": self.command, "path": self.path,
             "host": self.headers.get("Host", ""),
             "authorization": self.headers.get("Authorization", ""),
             "user_agent": self.headers.get("User-Agent", ""),
             "accept_encoding": self.headers.get("Accept-Encoding", ""),
             "extra": self.headers.get("X-Extra", "")})
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True
        log({"event": "end", "id": rid, "time": self.answered_at or time.time()})

    do_GET = serve
    do_HEAD = serve

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        query = urllib.parse.parse_qs(url.query)
        head = self.command == "HEAD"
        if parts[0] == "status":
            self.answer(int(parts[1]), b"status")
        elif parts[0] == "nohead":
            self.answer(405 if head else 200, b"page")
        elif parts[0] == "forbidhead":
            self.answer(403 if head else 200, b"page")
        elif parts[0] == "retry":
            # /retry/TIMES/STATUS/AFTER/...: STATUS with Retry-After AFTER ("-" none, "dN" a date
            # N seconds ahead) for the first TIMES requests to the path, then 200.
            times, status, after = int(parts[1]), int(parts[2]), parts[3]
            if count(url.path) <= times:
                headers = []
                if after.startswith("d"):
                    when = time.time() + int(after[1:])
                    headers.append(("Retry-After", email.utils.formatdate(when, usegmt=True)))
                elif after != "-":
                    headers.append(("Retry-After", after))
                self.answer(status, b"wait", headers=headers)
            else:
                self.answer(200, b"page")
        elif parts[0] == "redirect":
            # /redirect/STATUS?to=URL
            self.answer(int(parts[1]), headers=[("Location", to) for to in query.get("to", [])])
        elif parts[0] == "chain":
            n = int(parts[1])
            if n > 0:
                self.answer(301, headers=[("Location", "/chain/%d" % (n - 1))])
            else:
                self.answer(200, PAGE)
        elif parts[0] == "loop":
            self.answer(301, headers=[("Location", "/loop")])
        elif parts[0] == "headloop":
            if head:
                self.answer(301, headers=[("Location", "/headloop")])
            else:
                self.answer(200, PAGE)
        elif parts[0] == "page.html":
            self.answer(200, PAGE)
        elif parts[0] == "plain":
            self.answer(200, b'id="top"', content_type="text/plain")
        elif parts[0] == "gzip.html":
            if "gzip" in self.headers.get("Accept-Encoding", ""):
                self.answer(200, gzip.compress(PAGE), headers=[("Content-Encoding", "gzip")])
            else:
                self.answer(200, PAGE)
        elif parts[0] in ("chunked.html", "endless.html"):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if head:
                return
            pieces = [b"<html><body>", b'<p id="chunk">', b"z</p>"]
            if parts[0] == "endless.html":
                # Never ends (until the client goes); id="far" only after the first 64 KiB.
                filler = b"x" * 65536
                pieces = itertools.chain([b"<p>" + filler + b"</p>"],
                                         itertools.repeat(b'<p id="far">' + filler + b"</p>"))
            for piece in pieces:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif parts[0] == "reset":
            # /reset/TIMES/...: the connection closed without an answer TIMES times, then 200.
            if count(url.path) <= int(parts[1]):
                self.close_connection = True
            else:
                self.answer(200, b"page")
        elif parts[0] == "garbage":
            self.wfile.write(b"this is no status line\r\n\r\n")
            self.close_connection = True
        elif parts[0] == "slow":
            time.sleep(int(parts[1]) / 1000)
            self.answer(200, b"page")
        else:
            self.answer(404, b"none")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        # The base class looks the name of the address up, a DNS query; the tests make none.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def main():
    global log_file
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", action="append", default=[])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    log_file = open(args.log, "a", encoding="utf-8")
    port = args.port
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    for address in args.bind or ["127.0.0.1"]:
        server = Server((address, port), Handler)
        if context:
            server.socket = context.wrap_socket(server.socket, server_side=True,
                                                do_handshake_on_connect=False)
        port = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(port, flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
