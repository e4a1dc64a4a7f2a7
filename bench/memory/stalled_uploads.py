#!/usr/bin/env python3
"""Opens connections that each announce a large photo upload, send part of it and stall.

    stalled_uploads.py PORT COUNT ANNOUNCED SENT

Each of COUNT connections sends the head of "POST /x/fr_upload" with Content-Length ANNOUNCED,
then SENT bytes of the body (as far as the server takes them), then nothing more. Prints
"ready COUNT <refused> <sending>" once every connection has sent its part or been answered
("refused": the server answered before the body was complete, with the status counts), then
holds the connections until SIGTERM or SIGINT.
"""
import collections
import selectors
import signal
import socket
import sys
import time


def main():
    port, count, announced, sent = (int(a) for a in sys.argv[1:5])
    head = (f"POST /x/fr_upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/jpeg\r\n"
            f"Content-Length: {announced}\r\n\r\n").encode()
    chunk = b"\xff" * 65536
    selector = selectors.DefaultSelector()
    left = {}        # socket -> body bytes still to send
    answers = collections.Counter()
    running = True

    def stop(*_):
        nonlocal running
        running = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    held = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(head)
        s.setblocking(False)
        left[s] = sent
        selector.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
        held.append(s)

    deadline = time.monotonic() + 120
    while left and time.monotonic() < deadline:
        for key, events in selector.select(timeout=1):
            s = key.fileobj
            if s not in left:
                continue
            if events & selectors.EVENT_READ:
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b""
                status = data.split(b" ", 2)[1].decode() if data.startswith(b"HTTP/1.1 ") else "closed"
                answers[status] += 1
                selector.unregister(s)
                del left[s]
                continue
            try:
                n = s.send(chunk[: min(len(chunk), left[s])])
            except BlockingIOError:
                continue
            except OSError:
                answers["reset"] += 1
                selector.unregister(s)
                del left[s]
                continue
            left[s] -= n
            if left[s] == 0:
                selector.unregister(s)
                del left[s]
    answered = sum(answers.values())
    print("ready", count, answered, " ".join(f"{k}:{v}" for k, v in sorted(answers.items())) or "-",
          f"still-sending:{len(left)}", flush=True)
    while running:
        time.sleep(0.2)
    for s in held:
        s.close()


if __name__ == "__main__":
    main()
