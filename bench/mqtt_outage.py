#!/usr/bin/env python3
"""The MQTT broker stopped and started again, over and over, while a live
stream of UI frames goes on: measures the longest gap between listing lines,
the program's RSS after each cycle, and whether the link comes back by itself.

  bench/mqtt_outage.py FRAMESCOUT [--cycles 10] [--down 30] [--up 10] [--rate 20]

Exits non-zero when a listing gap passes 100 ms beyond the frame spacing, the
link does not come back, or RSS grows by more than 1 MiB from the first
cycle to the last.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from agwpe_frames import monitor_frame


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int([l for l in f if l.startswith("VmRSS")][0].split()[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("framescout")
    parser.add_argument("--cycles", type=int, default=10)
    parser.add_argument("--down", type=float, default=30)
    parser.add_argument("--up", type=float, default=10)
    parser.add_argument("--rate", type=float, default=20)
    opts = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="framescout-mqtt-outage-")
    probe = socket.create_server(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    conf = os.path.join(tmp, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % port)
        if os.geteuid() == 0:
            f.write("user root\n")

    def broker():
        return subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    mosq = broker()
    time.sleep(0.5)
    engine = socket.create_server(("127.0.0.1", 0))
    proc = subprocess.Popen(
        [opts.framescout, "--ip", "127.0.0.1", "--port", str(engine.getsockname()[1]),
         "--mqtt", "mqtt://127.0.0.1:%d" % port, "--mqtt-prefix", "outage"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    listed = []
    reconnects = [0]

    def read_out():
        for line in proc.stdout:
            if line.startswith(b">seq "):
                listed.append(time.monotonic())

    def read_err():
        for line in proc.stderr:
            pass

    def read_connected():
        pass

    threading.Thread(target=read_out, daemon=True).start()
    threading.Thread(target=read_err, daemon=True).start()
    conn, _ = engine.accept()
    conn.recv(36)
    stop = [False]

    def send():
        i = 0
        start = time.monotonic()
        while not stop[0]:
            time.sleep(max(0, start + i / opts.rate - time.monotonic()))
            conn.sendall(monitor_frame("N0CALL-9", ">seq %d" % i))
            i += 1

    threading.Thread(target=send, daemon=True).start()
    time.sleep(opts.up)
    rss = []
    for cycle in range(opts.cycles):
        mosq.send_signal(signal.SIGTERM)
        mosq.wait(5)
        time.sleep(opts.down)
        mosq = broker()
        time.sleep(opts.up)
        rss.append(rss_kib(proc.pid))
        print("cycle %d: RSS %d KiB, frames listed %d" % (cycle + 1, rss[-1], len(listed)), flush=True)
    # The link is back when a subscriber sees the retained status online.
    sub = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t",
                          "outage/status", "-C", "1", "-W", "5"], capture_output=True, text=True)
    stop[0] = True
    proc.terminate()
    proc.wait(5)
    mosq.terminate()
    gaps = [b - a for a, b in zip(listed, listed[1:])]
    worst = max(gaps) * 1000 if gaps else float("inf")
    spacing = 1000 / opts.rate
    print("worst gap between listing lines %.1f ms (frames every %.1f ms); status after the "
          "last cycle: %s; RSS first %d KiB, last %d KiB"
          % (worst, spacing, sub.stdout.strip() or "none", rss[0], rss[-1]))
    ok = worst <= spacing + 100 and '"online"' in sub.stdout and rss[-1] - rss[0] <= 1024
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
