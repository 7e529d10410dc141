#!/usr/bin/env python3
"""Drives the real program over its control channel under an X server.

usage: drive.py <zadoziv executable> <scratch folder>
Prints one line per check; any failure raises (non-zero exit status)."""
import base64, json, os, signal, socket, subprocess, sys, time

from launch import without_status

exe, scratch = sys.argv[1], sys.argv[2]
env = dict(os.environ, ZADOZIV_CONFIG_DIR=os.path.join(scratch, "cfg"), HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch)
env.pop("ZADOZIV_NO_PREFS", None)
# In the sanitizer build, the GL driver, X and D-Bus libraries keep memory to the end of the
# process (some from drivers already unloaded, so no suppression can name them); the
# program's own allocations are leak-checked by the in-process frame and server tests.
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")


def start(extra_env=None, args=("--no-audio", "--control", "0")):
    e = dict(env, **(extra_env or {}))
    p = subprocess.Popen([exe, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=e)
    line = p.stdout.readline().decode()
    assert line.startswith("ZADOZIV_CONTROL_PORT="), line
    return p, int(line.strip().split("=")[1])


class Conn:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.f = self.s.makefile("rwb")

    def send(self, data):
        self.f.write(data if isinstance(data, bytes) else data.encode())
        self.f.flush()

    def close(self):
        self.f.close()
        self.s.close()

    def line(self):
        return self.f.readline().decode()

    def call(self, obj):
        self.send(json.dumps(obj) + "\n")
        return json.loads(self.line())


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


# A window that fits the test's X screen (the server has no window manager to shrink a
# larger one), so that the X capture shows all that the program draws.
os.makedirs(os.path.join(scratch, "cfg"), exist_ok=True)
with open(os.path.join(scratch, "cfg", "ui.json"), "w") as f:
    f.write('{"window_size": [1000, 700]}')
p, port = start()
c = Conn(port)
check("id echo", c.call({"id": 7, "method": "ui.inspect"})["id"] == 7)
c.send("[1,2]\n")
check("array request", c.line() == '{"error":"unknown method ``","id":null,"ok":false}\n')
c.send("\r\n   \n" + json.dumps({"id": "crlf", "method": "ui.move", "params": {"x": 3}}) + "\r\n")
check("blank and CR LF lines", c.line() == '{"id":"crlf","ok":true,"result":{}}\n')
c.send("{\n")
bad = c.line()
check("bad JSON after a good line", bad.startswith('{"error":"bad JSON: ') and '"id"' not in bad, bad)
check("connection goes on", c.call({"id": 1, "method": "ui.text", "params": {"text": "x"}})["ok"])
for params, want in [({"key": "Hyper"}, "unknown key `Hyper`"), ({"key": "RETURN"}, None),
                     ({"key": "S", "cmd": True, "shift": True}, None)]:
    r = c.call({"id": 2, "method": "ui.key", "params": params})
    check(f"ui.key {params}", r.get("error") == want if want else r["ok"], r)
r = c.call({"id": 3, "method": "ui.zoom", "params": {"factor": 0}})
check("ui.zoom factor 0", r["error"] == "ui.zoom needs a positive factor (> 1 zooms in)", r)

# Screenshots: inline and to a file; a missing folder; outside the root.
shot = c.call({"id": 4, "method": "ui.screenshot"})
png = base64.b64decode(shot["result"]["png_base64"], validate=True)
check("inline screenshot is a PNG", png[:8] == b"\x89PNG\r\n\x1a\n" and shot["result"]["width"] > 0)
path = os.path.join(scratch, "shot.png")
r = c.call({"id": 5, "method": "ui.screenshot", "params": {"path": path}})
check("screenshot to a file", r["result"]["path"] == path and open(path, "rb").read()[:8] == png[:8], r)
inline = os.path.join(scratch, "inline.png")
open(inline, "wb").write(png)
for f in (path, inline):
    pc = subprocess.run(["pngcheck", f], capture_output=True, text=True)
    check("pngcheck " + os.path.basename(f), pc.returncode == 0 and pc.stdout.startswith("OK"), pc.stdout + pc.stderr)
missing = os.path.join(scratch, "missing", "x.png")
r = c.call({"id": 6, "method": "ui.screenshot", "params": {"path": missing}})
check("missing folder", r["error"] == missing + ": No such file or directory", r)
r = c.call({"id": 6, "method": "ui.screenshot", "params": {"path": "/proc/zadoziv-outside.png"}})
check("outside the root refused", not r["ok"] and not os.path.exists("/proc/zadoziv-outside.png") and
      r["error"].endswith(f"may write (`ZADOZIV_CONTROL_ROOT`, now `{scratch}`)"), r)
# A hard link inside the root to a file outside it: refused, the file outside unchanged.
outside = scratch.rstrip("/") + "-outside"
os.makedirs(outside, exist_ok=True)
kept = os.path.join(outside, "kept.png")
open(kept, "wb").write(b"outside")
linked = os.path.join(scratch, "linked.png")
if os.path.exists(linked):
    os.remove(linked)
os.link(kept, linked)
r = c.call({"id": 6, "method": "ui.screenshot", "params": {"path": linked}})
check("hard link refused", not r["ok"] and "other hard links" in r["error"] and open(kept, "rb").read() == b"outside", r)
# The same picture as the X server's own capture (RGB).
wid = subprocess.run(["xdotool", "search", "--name", "Dazuvoda Ridoz"], capture_output=True, text=True).stdout.split()
if wid:
    xcap = os.path.join(scratch, "x.png")
    subprocess.run(["import", "-window", wid[0], xcap], check=True)
    ours = os.path.join(scratch, "ours.png")
    c.call({"id": 8, "method": "ui.screenshot", "params": {"path": ours}})
    # (less the status bar: its frame time moves between the two captures)
    diff = subprocess.run(["compare", "-metric", "AE", "-alpha", "off", without_status(ours), without_status(xcap), "null:"],
                          capture_output=True, text=True)
    check("equals the X capture", diff.stderr.strip() == "0", diff.stderr)

# Another protocol is answered once and closed; nothing runs.
h = Conn(port)
body = json.dumps({"method": "app.quit"})
h.send(f"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(body)}\r\n\r\n{body}\n")
r = h.line()
check("HTTP request refused", r.startswith('{"error":"bad JSON: ') and h.line() == "", r)
check("still running", c.call({"id": 9, "method": "ui.inspect"})["ok"])

# Sixteen connections at once; the 17th is turned away.
extra = [Conn(port) for _ in range(15)]
for e in extra:
    e.call({"id": 0, "method": "ui.move"})
x = Conn(port)
check("17th connection", x.line() == '{"error":"too many control connections","ok":false}\n')
for e in extra:
    e.close()

# The line limit: exactly 90,527,064 bytes is read, one more without LF closes.
limit = 90527064
head = '{"id":10,"method":"m","params":"'
big = head + "a" * (limit - len(head) - 2) + '"}'
assert len(big) == limit
c.send(big + "\n")
check("longest line accepted", c.line() == '{"error":"unknown method `m`","id":10,"ok":false}\n')
time.sleep(0.2)  # the closed connections' threads end
l = Conn(port)
l.send("a" * (limit + 1))
check("over-long line", l.line() == '{"error":"request line longer than 90527064 bytes; closing the connection","ok":false}\n')

r = c.call({"id": 11, "method": "app.quit"})
check("quit answers", r == {"id": 11, "ok": True, "result": {}}, r)
check("exit status 0", p.wait(timeout=60) == 0)
ui = os.path.join(scratch, "cfg", "ui.json")
text = open(ui, encoding="utf-8").read()
check("ui.json re-dumped byte for byte", json.dumps(json.loads(text), indent=2, ensure_ascii=False) == text)

# SIGTERM with unsaved changes: the first asks through the window; a second soon after
# ends the program at once with status 0, keeping the autosave that the next start offers.
p, port = start()
c = Conn(port)
r = c.call({"id": 1, "method": "command", "params": {"command": "track.new", "params": {"name": "Kept"}}})
check("a change to keep", r["ok"], r)
p.send_signal(signal.SIGTERM)
# The signal is taken by the next frame, however long a busy machine makes that.
asked = None
deadline = time.monotonic() + 60
while p.poll() is None and time.monotonic() < deadline:
    asked = c.call({"id": 2, "method": "ui.inspect"})["result"]["dialog"]
    if asked is not None:
        break
    time.sleep(0.05)
check("first SIGTERM asks", p.poll() is None and asked == "save_changes", asked)
p.send_signal(signal.SIGTERM)
# Nothing else answers the question: only the second signal can end the program.
status = p.wait(timeout=60)
check("second SIGTERM ends the program", status == 0, f"status {status}")
autosaved = [os.path.join(root, d, "session.rirav") for root in [os.path.join(scratch, "cfg", "Autosave")]
             for d in os.listdir(root)]
check("the autosave is kept", any(os.path.exists(f) and '"Kept"' in open(f, encoding="utf-8").read() for f in autosaved),
      autosaved)

# No preferences: nothing written, not even the log folder.
quiet = os.path.join(scratch, "quiet")
p, port = start({"ZADOZIV_NO_PREFS": "", "ZADOZIV_CONFIG_DIR": quiet})
Conn(port).call({"id": 1, "method": "app.quit"})
check("no prefs writes nothing", p.wait(timeout=60) == 0 and not os.path.exists(quiet))

# The port from the environment when the command line gives none.
p, port = start({"ZADOZIV_CONTROL_PORT": "0"}, args=("--no-audio", "--control", "x", "--frobnicate"))
Conn(port).call({"id": 1, "method": "app.quit"})
check("port from the environment", p.wait(timeout=60) == 0)
print("done")
