#!/usr/bin/env python3
"""What a storm of control connections costs the program: clients connect and close as
fast as they can for a while (each accept checks the peer's user), then a new client's
first reply is timed.

usage (under an X server, e.g. xvfb-run -a): storm.py <zadoziv executable> [seconds]
Prints the connections made, the program's CPU time over the storm (from /proc), and the
first reply of a client that comes after it (the median of 20)."""
import os, socket, subprocess, sys, tempfile, threading, time

seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20


def cpu(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def first_reply(port):
    t0 = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b'{"id":1,"method":"ui.move","params":{"x":1}}\n')
        s.makefile("rb").readline()
    return time.perf_counter() - t0


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, ZADOZIV_NO_PREFS="", HOME=tmp)
    p = subprocess.Popen([sys.argv[1], "--no-audio", "--control", "0"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env)
    port = int(p.stdout.readline().decode().strip().split("=")[1])
    first_reply(port)
    made = [0]
    end = time.monotonic() + seconds

    def storm():
        while time.monotonic() < end:
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                made[0] += 1
            except OSError:
                time.sleep(0.01)

    before = cpu(p.pid)
    threads = [threading.Thread(target=storm) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    used = cpu(p.pid) - before
    replies = sorted(first_reply(port) for _ in range(20))
    print(f"{made[0]} connections in {seconds:.0f} s: the program used {used:.1f} s of CPU; "
          f"a new client's first reply after it: median {replies[10] * 1000:.1f} ms")
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b'{"method":"app.quit"}\n')
        s.recv(100)
    p.wait()
