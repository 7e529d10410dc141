#!/usr/bin/env python3
"""Side-by-side figures for the control channel and the screenshot encoder.

usage (under an X server, e.g. xvfb-run -a): peers.py <zadoziv executable>
1. Round trips of one python3 client, one request at a time: against a python3
   JSON-lines echo server on loopback, and against the real program (each request
   wakes its main loop and is answered in a frame).
2. ImageMagick `convert` encoding a 1600 x 1000 raw RGBA picture to PNG (whole process),
   to set beside BM_ScreenshotPng."""
import json, os, socket, subprocess, sys, tempfile, threading, time

N = 5000


def measure(port, request):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    f = s.makefile("rwb")
    times = []
    for _ in range(N):
        t0 = time.perf_counter()
        f.write(request)
        f.flush()
        f.readline()
        times.append((time.perf_counter() - t0) * 1e6)
    s.close()
    times.sort()
    return times[len(times) // 2], times[len(times) * 99 // 100], N / (sum(times) / 1e6)


def echo_server(sock):
    while True:
        conn, _ = sock.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        f = conn.makefile("rwb")
        for line in f:
            req = json.loads(line)
            f.write((json.dumps({"id": req.get("id"), "ok": True, "result": {}}, separators=(",", ":")) + "\n").encode())
            f.flush()


request = b'{"id":1,"method":"ui.move","params":{"x":1}}\n'
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen()
threading.Thread(target=echo_server, args=(srv,), daemon=True).start()
print("python3 echo server: p50 %.0f us, p99 %.0f us, %.0f requests/s" % measure(srv.getsockname()[1], request))

with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, ZADOZIV_NO_PREFS="", HOME=tmp)
    p = subprocess.Popen([sys.argv[1], "--no-audio", "--control", "0"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env)
    port = int(p.stdout.readline().decode().strip().split("=")[1])
    print("zadoziv (real window): p50 %.0f us, p99 %.0f us, %.0f requests/s" % measure(port, request))
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b'{"method":"app.quit"}\n')
    s.recv(100)
    p.wait()

    raw = os.path.join(tmp, "shot.raw")
    with open(raw, "wb") as out:
        for y in range(1000):
            row = bytearray()
            for x in range(1600):
                line = (y % 24) < 2 or x % 200 == 0
                row += bytes([(x * 7) & 255 if line else 30, (y * 3) & 255 if line else 32, 200 if line else 36, 255])
            out.write(row)
    best = None
    for _ in range(5):
        t0 = time.perf_counter()
        subprocess.run(["convert", "-size", "1600x1000", "-depth", "8", "rgba:" + raw, os.path.join(tmp, "shot.png")],
                       check=True)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    print("convert 1600x1000 RGBA to PNG (whole process, best of 5): %.0f ms, %d bytes" %
          (best * 1000, os.path.getsize(os.path.join(tmp, "shot.png"))))
