#!/usr/bin/python3
"""A web server for the external links' benchmark: loopback only, every answer after a fixed delay.

  delay_server.py --delay MS --log PREFIX ADDRESS...

Listens on one port on every ADDRESS, one process per address so that no host waits on another's
loop, prints the port once all listen, and stops when its standard input closes. Each process then
writes PREFIX.ADDRESS: a first line with its processor seconds, then one line per request,
"ARRIVED SENT METHOD PATH" (seconds since the epoch).

The answer is chosen by the path's first segment:
  /ok/...        200, a small HTML page
  /missing/...   404
  /forbidden/... 403
  /moved/NAME    301 to /ok/NAME-moved
  /busy-once/... 429 with Retry-After: 1 the first time, then 200
  /busy/...      429 with Retry-After: 1, always
anything else 404.
"""

import argparse
import asyncio
import os
import resource
import signal
import socket
import sys
import time

PAGE = b"<!DOCTYPE html><html><head><title>ok</title></head><body><p>ok</p></body></html>"
REASONS = {200: "OK", 301: "Moved Permanently", 403: "Forbidden", 404: "Not Found",
           429: "Too Many Requests"}


def route(path, asked):
    """(status, extra header lines) for a path; `asked` counts the requests of each path."""
    kind = path.split("/")[1] if path.startswith("/") else ""
    if kind == "ok":
        return 200, []
    if kind == "forbidden":
        return 403, []
    if kind == "moved":
        return 301, [f"Location: /ok/{path.split('/', 2)[2]}-moved"]
    if kind in ("busy-once", "busy"):
        asked[path] = asked.get(path, 0) + 1
        if kind == "busy" or asked[path] == 1:
            return 429, ["Retry-After: 1"]
        return 200, []
    return 404, []


class Connection(asyncio.Protocol):
    """One keep-alive connection; requests answered in turn, each after the delay."""

    def __init__(self, server):
        self.server = server
        self.buffer = b""
        self.busy = False
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def data_received(self, data):
        self.buffer += data
        self.next_request()

    def connection_lost(self, exc):
        self.transport = None

    def next_request(self):
        if self.busy or self.transport is None:
            return
        end = self.buffer.find(b"\r\n\r\n")
        if end < 0:
            return
        head, self.buffer = self.buffer[:end].decode("latin-1"), self.buffer[end + 4:]
        lines = head.split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3:
            self.transport.close()
            return
        method, path, version = parts
        close = version == "HTTP/1.0"
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "connection":
                close = value.strip().lower() == "close"
        self.busy = True
        arrived = time.time()
        self.server.loop.call_later(self.server.delay, self.answer, method, path, close, arrived)

    def answer(self, method, path, close, arrived):
        self.busy = False
        if self.transport is None:
            return
        status, extra = route(path.split("?")[0], self.server.asked)
        body = PAGE if status == 200 else f"<html><body>{status}</body></html>".encode()
        head = [f"HTTP/1.1 {status} {REASONS[status]}", "Content-Type: text/html; charset=utf-8",
                f"Content-Length: {len(body)}"] + extra
        if close:
            head.append("Connection: close")
        data = ("\r\n".join(head) + "\r\n\r\n").encode()
        if method != "HEAD":
            data += body
        self.transport.write(data)
        self.server.log.append(f"{arrived:.6f} {time.time():.6f} {method} {path}")
        if close:
            self.transport.close()
        else:
            self.next_request()


class Server:
    def __init__(self, loop, delay):
        self.loop = loop
        self.delay = delay
        self.asked = {}
        self.log = []


def serve(sock, delay, log_path, stop_fd):
    loop = asyncio.new_event_loop()
    server = Server(loop, delay)
    done = loop.create_future()
    loop.add_reader(stop_fd, lambda: done.done() or done.set_result(None))
    listener = loop.run_until_complete(
        loop.create_server(lambda: Connection(server), sock=sock, backlog=1024))
    loop.run_until_complete(done)
    listener.close()
    usage = resource.getrusage(resource.RUSAGE_SELF)
    with open(log_path, "w") as out:
        out.write(f"{usage.ru_utime + usage.ru_stime:.3f}\n")
        out.write("\n".join(server.log) + ("\n" if server.log else ""))


def listen(address, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((address, port))
    sock.listen(1024)
    return sock


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--delay", type=float, required=True, help="milliseconds before each answer")
    parser.add_argument("--log", required=True)
    parser.add_argument("addresses", nargs="+")
    args = parser.parse_args()
    for address in args.addresses:
        if not address.startswith("127."):
            sys.exit(f"delay_server.py: {address} is not a loopback address")
    # One port for all: the first address picks it.
    first = listen(args.addresses[0], 0)
    port = first.getsockname()[1]
    sockets = [first] + [listen(address, port) for address in args.addresses[1:]]
    # The children stop when this pipe's write end closes, that is when this process ends.
    stop_read, stop_write = os.pipe()
    children = []
    for address, sock in zip(args.addresses, sockets):
        pid = os.fork()
        if pid == 0:
            os.close(stop_write)
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            serve(sock, args.delay / 1000, f"{args.log}.{address}", stop_read)
            os._exit(0)
        children.append(pid)
        sock.close()
    os.close(stop_read)
    print(port, flush=True)
    sys.stdin.read()
    os.close(stop_write)
    for pid in children:
        os.waitpid(pid, 0)


if __name__ == "__main__":
    main()
