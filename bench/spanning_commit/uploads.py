#!/usr/bin/env python3
"""Photo uploads of the crash benchmark: CLIENTS threads post a SIZE-byte JPEG file to BASE's
/x/fr_upload, one after another, until the file STOP exists (or LIMIT seconds have passed).

  uploads.py BASE CLIENTS SIZE STOP LIMIT

Prints the uploads answered 200 with a key, answered otherwise (by status; 0: no answer), and the
first few bodies that were not a key."""
import http.client
import os
import random
import sys
import threading
import time


def jpeg(size):
    # A well-formed header up to the start of scan (all the server checks), then image bytes.
    header = (b"\xff\xd8"
              + b"\xff\xdb\x00\x43\x00" + bytes(range(1, 65))
              + b"\xff\xc0\x00\x0b\x08\x00\x10\x00\x10\x01\x01\x11\x00"
              + b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00")
    body = bytes(random.Random(7).randrange(0, 255) for _ in range(max(0, size - len(header) - 2)))
    return header + body + b"\xff\xd9"


def main():
    base, clients, size, stop, limit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
    host, port = base.replace("http://", "").split(":")
    photo = jpeg(size)
    lock = threading.Lock()
    stored, refused, samples = [0], {}, []
    end = time.monotonic() + limit

    def client():
        while not os.path.exists(stop) and time.monotonic() < end:
            status, body = 0, ""
            try:
                conn = http.client.HTTPConnection(host, int(port), timeout=120)
                conn.request("POST", "/x/fr_upload", body=photo,
                             headers={"Content-Type": "image/jpeg", "Connection": "close"})
                r = conn.getresponse()
                status, body = r.status, r.read().decode("utf-8", "replace")
                conn.close()
            except OSError as e:
                body = str(e)
            with lock:
                if status == 200 and body.startswith("FID:"):
                    stored[0] += 1
                else:
                    refused[status] = refused.get(status, 0) + 1
                    if len(samples) < 3:
                        samples.append(f"{status} {body[:160]}")
            if status != 200:
                time.sleep(0.05)  # a database away: do not spin

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    other = ", ".join(f"{n} x {s}" for s, n in sorted(refused.items())) or "none"
    print(f"uploads: {stored[0]} stored (200 FID), others: {other}")
    for s in samples:
        print(f"  e.g. {s}")


if __name__ == "__main__":
    main()
