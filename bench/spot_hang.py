#!/usr/bin/env python3
"""A spot server that takes connections and never answers, against a live
stream of UI frames: measures how long each frame's listing line and UDP
event take after the frame is sent, the dropped-spot lines, the program's
peak RSS, and whether spots go out again once the server starts answering.

  bench/spot_hang.py FRAMESCOUT [--rate 10] [--seconds 60] [--answer-for 10]

Prints one summary; exits non-zero when a latency passes 100 ms or no spot
went out after the server started answering.
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import threading
import time

from agwpe_frames import monitor_frame


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("framescout")
    parser.add_argument("--rate", type=float, default=10)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--answer-for", type=float, default=10)
    opts = parser.parse_args()

    engine = socket.create_server(("127.0.0.1", 0))
    spots = socket.create_server(("127.0.0.1", 0), backlog=2000)
    events = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    events.bind(("127.0.0.1", 0))
    events.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    url = "http://127.0.0.1:%d/api/v1/spot" % spots.getsockname()[1]
    proc = subprocess.Popen(
        [opts.framescout, "--ip", "127.0.0.1", "--port", str(engine.getsockname()[1]),
         "--uport", str(events.getsockname()[1]), "--heardmap", "--heardmap-alt", url],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    sent, listed, heard = {}, {}, {}
    dropped = [0]
    answered_lines = [0]

    def read_console():
        for line in proc.stdout:
            now = time.monotonic()
            if line.startswith(b">seq "):
                listed.setdefault(int(line[5:].split()[0]), now)
            elif line.startswith(b"res = dropped:"):
                dropped[0] += 1
            elif line.startswith(b"res = response from"):
                answered_lines[0] += 1

    def read_events():
        events.settimeout(0.5)
        while True:
            try:
                data = events.recv(65536)
            except socket.timeout:
                if proc.poll() is not None:
                    return
                continue
            now = time.monotonic()
            event = json.loads(data)
            text = event.get("text", "")
            at = text.find(">seq ")
            if at >= 0:
                heard.setdefault(int(text[at + 5:].split()[0]), now)

    threading.Thread(target=read_console, daemon=True).start()
    threading.Thread(target=read_events, daemon=True).start()
    conn, _ = engine.accept()
    conn.recv(36)
    time.sleep(1)
    count = int(opts.rate * opts.seconds)
    start = time.monotonic()
    for i in range(count):
        due = start + i / opts.rate
        time.sleep(max(0, due - time.monotonic()))
        sent[i] = time.monotonic()
        conn.sendall(monitor_frame("N0CALL-9", ">seq %d" % i))
    with open("/proc/%d/status" % proc.pid) as f:
        hwm = [l for l in f if l.startswith("VmHWM")][0].split()[1]

    # Now the server answers: what waited goes out again.
    def answer(c):
        try:
            c.settimeout(5)
            buf = b""
            while b"\r\n\r\n" not in buf:
                chunk = c.recv(65536)
                if not chunk:
                    return
                buf += chunk
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        except OSError:
            pass
        finally:
            c.close()

    spots.settimeout(0.2)
    stop_at = time.monotonic() + opts.answer_for
    while time.monotonic() < stop_at:
        try:
            c, _ = spots.accept()
        except socket.timeout:
            continue
        threading.Thread(target=answer, args=(c,), daemon=True).start()
    proc.terminate()
    proc.wait(5)
    time.sleep(0.5)

    def worst(got):
        lat = [got[i] - sent[i] for i in sent if i in got]
        return (max(lat) * 1000 if lat else float("inf")), len(lat)

    listing_ms, listing_n = worst(listed)
    event_ms, event_n = worst(heard)
    print("frames sent %d at %.1f/s; listed %d, worst %.1f ms; events %d, worst %.1f ms"
          % (count, opts.rate, listing_n, listing_ms, event_n, event_ms))
    print("dropped lines %d; peak RSS %s KiB; spots answered in the %.0f s after the server "
          "started answering: %d" % (dropped[0], hwm, opts.answer_for, answered_lines[0]))
    ok = listing_ms <= 100 and event_ms <= 100 and answered_lines[0] > 0 and listing_n == count
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
