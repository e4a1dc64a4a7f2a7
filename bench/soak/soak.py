#!/usr/bin/env python3
"""Load of the soak benchmark: readers, writers and a photo uploader against one server for a
given time, while the caller kills and restarts the Firebird server. Samples the server's resident
set and writes what was answered 200 to a folder, for the check against the databases afterwards.

  soak.py PORT SERVER_PID SECONDS OUT_DIR MACHINE_ID JPEG_FILE

Every write carries an Idempotency-Key and is sent again with the same key, a second later, until
it is answered 200 (as the web front end does): each must then be stored exactly once, however
often it was sent. A write still unanswered when the time (and a minute's grace) is up is counted
in unresolved.txt.

OUT_DIR gets rss.txt (seconds, KiB), photos.txt (keys answered "FID:n"), readings.txt (meter
readings answered 200), unresolved.txt ("photos N", "readings N") and counts.txt (answers per kind
and status)."""
import collections
import http.client
import os
import random
import sys
import threading
import time
import urllib.parse
import uuid

port, server_pid, seconds, out, machine, jpeg_file = sys.argv[1:7]
port, seconds, machine = int(port), float(seconds), int(machine)
start = time.monotonic()
deadline = start + seconds
lock = threading.Lock()
counts = collections.Counter()
photos, readings = [], []
unresolved = collections.Counter()
GRACE = 60  # seconds a write may still be sent again after the deadline

READS = ["/x/get_asset_list?", "/x/get_crr_ev?", "/x/get_insp_list?", "/x/get_asset_listold?"]


def call(method, target, body=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read()
    except OSError as e:
        return 0, str(e).encode()
    finally:
        connection.close()


def reader(n):
    while time.monotonic() < deadline:
        target = READS[n % len(READS)] + urllib.parse.quote("{}")
        status, _ = call("GET", target)
        with lock:
            counts["read %d" % status] += 1
        n += 1


def send_until_answered(kind, method, target, body=None, headers=None):
    """The write, sent again with its key until it is answered 200; its body, or None."""
    headers = dict(headers or {}, **{"Idempotency-Key": uuid.uuid4().hex})
    while time.monotonic() < deadline + GRACE:
        status, answer = call(method, target, body, headers)
        with lock:
            counts["%s %d" % (kind, status)] += 1
        if status == 200:
            return answer
        time.sleep(1)
    with lock:
        unresolved[kind] += 1
    return None


def writer(w):
    i = 0
    while time.monotonic() < deadline:
        i += 1
        value = w * 1000000 + i
        args = '{"q0":%d,"q1":%d,"q2":%d,"q3":1}' % (machine, value, value - 1)
        if send_until_answered("write", "GET", "/x/count_command?" + urllib.parse.quote(args)) is not None:
            with lock:
                readings.append(value)
        time.sleep(0.05)


def uploader():
    with open(jpeg_file, "rb") as f:
        head = f.read()
    rng = random.Random(7)
    while time.monotonic() < deadline:
        # About 200 KB: a real header, then bytes that differ from photo to photo.
        photo = head + rng.randbytes(200 * 1024 - len(head))
        body = send_until_answered("photo", "POST", "/x/fr_upload", photo, {"Content-Type": "image/jpeg"})
        if body is not None and body.startswith(b"FID:"):
            with lock:
                photos.append(int(body[4:]))
        time.sleep(0.1)


def rss_kib():
    with open("/proc/%s/status" % server_pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


threads = [threading.Thread(target=reader, args=(n,)) for n in range(4)]
threads += [threading.Thread(target=writer, args=(w,)) for w in (1, 2)]
threads += [threading.Thread(target=uploader)]
for t in threads:
    t.start()
with open(os.path.join(out, "rss.txt"), "w") as rss:
    while time.monotonic() < deadline:
        rss.write("%d %d\n" % (time.monotonic() - start, rss_kib()))
        rss.flush()
        time.sleep(5)
    for t in threads:
        t.join()
    rss.write("%d %d\n" % (time.monotonic() - start, rss_kib()))
with open(os.path.join(out, "photos.txt"), "w") as f:
    f.write("".join("%d\n" % k for k in photos))
with open(os.path.join(out, "readings.txt"), "w") as f:
    f.write("".join("%d\n" % v for v in readings))
with open(os.path.join(out, "unresolved.txt"), "w") as f:
    f.write("photos %d\nreadings %d\n" % (unresolved["photo"], unresolved["write"]))
with open(os.path.join(out, "counts.txt"), "w") as f:
    f.write("".join("%s %d\n" % kv for kv in sorted(counts.items())))
