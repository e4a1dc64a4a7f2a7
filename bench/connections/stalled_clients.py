#!/usr/bin/env python3
"""Holds stalled connections open against a server, as phones that drop off a plant's Wi-Fi do.

    stalled_clients.py PORT SILENT HALF

SILENT connections send nothing; HALF send a request head that never ends. A connection that the
server closes (its timeout) is opened again, so that the number holds for as long as this runs.
Prints "ready N" once all are connected, then one line per reopened batch; ends on SIGTERM/SIGINT.
"""
import selectors
import signal
import socket
import sys

UNFINISHED = b"GET /x/test HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Unfinished: "


def main():
    port, silent, half = (int(a) for a in sys.argv[1:4])
    selector = selectors.DefaultSelector()
    running = True

    def stop(*_):
        nonlocal running
        running = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    def open_one(kind):
        s = socket.create_connection(("127.0.0.1", port))
        if kind == "half":
            s.sendall(UNFINISHED)
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ, kind)

    for _ in range(silent):
        open_one("silent")
    for _ in range(half):
        open_one("half")
    print("ready", silent + half, flush=True)

    while running:
        reopen = []
        for key, _ in selector.select(timeout=0.5):
            try:
                data = key.fileobj.recv(65536)
            except OSError:
                data = b""
            if not data:  # closed by the server (after its 408): take its place again
                selector.unregister(key.fileobj)
                key.fileobj.close()
                reopen.append(key.data)
        for kind in reopen:
            try:
                open_one(kind)
            except OSError:
                pass
        if reopen:
            print("reopened", len(reopen), flush=True)


if __name__ == "__main__":
    main()
