#!/usr/bin/env python3
"""A peer that floods the program on loopback, and the CPU the program spends
on it: an APRS-IS server that sends one line that never ends, or an MQTT
broker that accepts the connection and then sends PINGRESP after PINGRESP.

  bench/peer_flood.py FRAMESCOUT aprs-endless|mqtt-pingresp [--seconds 15]

The program runs with no engine to talk to (its link retries on its own).
Prints the bytes the peer sent, the connections it took and the program's
user and system CPU time over the run.
"""
import argparse
import os
import socket
import subprocess
import tempfile
import threading
import time

CONNACK = bytes([0x20, 0x03, 0x00, 0x00, 0x00])  # MQTT 5, accepted, no properties
PINGRESP = bytes([0xD0, 0x00])


def serve(listener, kind, stop, counts):
    listener.settimeout(0.2)
    while not stop.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        counts["connections"] += 1
        conn.settimeout(1.0)
        try:
            if kind == "mqtt-pingresp":
                conn.recv(4096)  # CONNECT
                conn.sendall(CONNACK)
                chunk = PINGRESP * 32768
            else:
                conn.sendall(b"# fake banner\r\n")
                conn.recv(4096)  # the login
                chunk = b"x" * 65536
            while not stop.is_set():
                conn.sendall(chunk)
                counts["bytes"] += len(chunk)
        except OSError:
            pass
        finally:
            conn.close()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / ticks, int(fields[12]) / ticks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("framescout")
    parser.add_argument("kind", choices=["aprs-endless", "mqtt-pingresp"])
    parser.add_argument("--seconds", type=float, default=15)
    opts = parser.parse_args()

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    engine = socket.socket()
    engine.bind(("127.0.0.1", 0))  # bound, never listening: connects are refused
    stop = threading.Event()
    counts = {"bytes": 0, "connections": 0}
    server = threading.Thread(target=serve, args=(listener, opts.kind, stop, counts))
    server.start()
    with tempfile.TemporaryDirectory() as tmp:
        args = [opts.framescout, "--ip", "127.0.0.1", "--port", str(engine.getsockname()[1])]
        if opts.kind == "mqtt-pingresp":
            args += ["--mqtt", f"mqtt://127.0.0.1:{port}"]
        else:
            passcode = os.path.join(tmp, "passcode")
            with open(passcode, "w") as f:
                f.write("13023\n")
            args += ["--igate", f"127.0.0.1:{port}", "--my-call", "N0CALL",
                     "--igate-passcode-file", passcode]
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(opts.seconds)
        user, system = cpu_seconds(proc.pid)
        proc.terminate()
        _, err = proc.communicate(timeout=10)
    stop.set()
    server.join()
    print(f"{opts.kind}: {opts.seconds:.0f} s, peer sent {counts['bytes']} bytes on "
          f"{counts['connections']} connection(s); CPU user {user:.2f} s, system {system:.2f} s")
    long_lines = err.decode(errors="replace").count("line of more than")
    if long_lines:
        print(f"  'line of more than' said {long_lines} time(s)")


if __name__ == "__main__":
    main()
