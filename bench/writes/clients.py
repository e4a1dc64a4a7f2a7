#!/usr/bin/env python3
"""HTTP clients of the write benchmark: CLIENTS threads share TOTAL commands, alternating between
the instances given as base URLs (comma-separated, "http://127.0.0.1:PORT").

  clients.py moves BASES EVENT TOTAL CLIENTS
      moves failure EVENT to a state 1..7 chosen at random, title "Wspólna"
  clients.py create BASES MACHINE TOTAL CLIENTS PREFIX
      each command is a new failure of MACHINE titled PREFIX<n> and a reading n of MACHINE

Prints the number of commands, the answers that were not 200 (with the first few bodies), and the
commands per second."""
import http.client
import json
import random
import sys
import threading
import time
import urllib.parse


def get(base, command, args):
    host, port = base.replace("http://", "").split(":")
    conn = http.client.HTTPConnection(host, int(port), timeout=60)
    conn.request("GET", "/x/" + command + "?" + urllib.parse.quote(json.dumps(args, ensure_ascii=False)),
                 headers={"Connection": "close"})
    r = conn.getresponse()
    body = r.read().decode("utf-8", "replace")
    conn.close()
    return r.status, body


def main():
    what, bases = sys.argv[1], sys.argv[2].split(",")
    total, clients = int(sys.argv[4]), int(sys.argv[5])
    failures, lock = [], threading.Lock()

    def work(t):
        rnd = random.Random(t)
        for i in range(t, total, clients):
            base = bases[i % len(bases)]
            if what == "moves":
                answers = [get(base, "ev_command", {"q0": int(sys.argv[3]), "q10": 1, "q11": 0,
                                                    "q12": rnd.randint(1, 7), "q20": "Wspólna"})]
            else:
                machine = int(sys.argv[3])
                answers = [get(base, "ev_command", {"q0": 0, "q10": 1, "q11": 0, "q12": 0, "q17": machine,
                                                    "q20": sys.argv[6] + str(i)}),
                           get(bases[(i + 1) % len(bases)], "count_command",
                               {"q0": machine, "q1": i + 1, "q2": i, "q3": 1})]
            for status, body in answers:
                if status != 200:
                    with lock:
                        failures.append((status, body[:200]))

    start = time.monotonic()
    threads = [threading.Thread(target=work, args=(t,)) for t in range(clients)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    seconds = time.monotonic() - start
    print(f"commands {total} not_200 {len(failures)} per_second {total / seconds:.1f}")
    for status, body in failures[:5]:
        print(f"  {status} {body!r}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
