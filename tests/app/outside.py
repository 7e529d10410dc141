#!/usr/bin/env python3
"""The real program against outside inputs that are not what they seem, under an X server:
a settings file that is a FIFO, a folder or a link to /dev/zero (start-up goes on with
the defaults and a warning); a window size stored far past the screen (the window opens
no larger than the screen, as X reports it and as the program does); a sparse gigabyte
of zeros named as a WAV file, imported over the channel and given on the command line
(refused from its first bytes, the program's memory flat); and fifteen thousand distinct
CJK characters typed into the command palette with the Big Counter open (the window
keeps drawing, as before and after, and the program's memory stays bounded), a few of
them typed as real X input to the same picture as over the channel.

usage: outside.py <zadoziv executable> <source folder> <scratch folder>
Prints one line per check and the figures measured; any failed check raises."""
import os, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402
import menus_support as ms  # noqa: E402

exe, source, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
check = ms.check


def env_for(cfg):
    return launch.settings_env(cfg, scratch)


memory = launch.memory


class Program(launch.Client):
    def __init__(self, cfg, args=(), err_path=None):
        os.makedirs(cfg, exist_ok=True)
        self.err_path = err_path or os.path.join(cfg, "stderr.txt")
        self.err = open(self.err_path, "wb")
        t0 = time.monotonic()
        super().__init__([exe, "--no-audio", "--control", "0", *args], env_for(cfg), stderr=self.err, timeout=120)
        self.started = time.monotonic() - t0

    def stderr(self):
        self.err.flush()
        return open(self.err_path, encoding="utf-8", errors="replace").read()

    def quit(self):
        super().quit()
        self.err.close()


def screen():
    w, h = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, check=True).stdout.split()
    return int(w), int(h)


# --- Settings files that are no files ---------------------------------------------------------
for kind in ("fifo", "folder", "zero"):
    cfg = os.path.join(scratch, "cfg-" + kind)
    os.makedirs(cfg, exist_ok=True)
    ui = os.path.join(cfg, "ui.json")
    {"fifo": lambda: os.mkfifo(ui), "folder": lambda: os.mkdir(ui), "zero": lambda: os.symlink("/dev/zero", ui)}[kind]()
    app = Program(cfg)
    app.drain()
    inspect = app.call("ui.inspect")
    check(f"ui.json as a {kind}: started in {app.started:.2f} s with the defaults",
          inspect["ui"]["theme"] == "dark" and inspect["ui"]["show_tracks_list"], inspect["ui"])
    check(f"ui.json as a {kind}: a warning says why", "Settings could not be read: not a regular file" in app.stderr(),
          app.stderr()[-2000:])
    app.quit()
    check(f"ui.json as a {kind}: kept aside, a settings file written in its place",
          os.path.lexists(ui + ".bad") and os.path.isfile(ui))

# --- A window stored past the screen -------------------------------------------------------------
sw, sh = screen()
for stored in ("[16384, 16384]", "[1e30, 1e30]", f"[{sw + 500}, 700]"):
    cfg = os.path.join(scratch, "cfg-window")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "ui.json"), "w") as f:
        f.write('{"window_size": %s}' % stored)
    app = Program(cfg)
    app.drain()
    w, h = app.call("ui.inspect")["window_size"]
    wid = launch.find_window("Dazuvoda Ridoz", pid=app.p.pid)
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True,
                              check=True).stdout
    xw, xh = (int(line.split("=")[1]) for line in geometry.split() if line.startswith(("WIDTH=", "HEIGHT=")))
    check(f"window_size {stored}: opened at {w:.0f} x {h:.0f} (X: {xw} x {xh}) on a {sw} x {sh} screen, "
          f"{memory(app.p, 'VmHWM'):.0f} MiB at most", w <= sw and h <= sh and xw <= sw and xh <= sh)
    app.quit()

# --- A gigabyte that is no audio -----------------------------------------------------------------
big = os.path.join(scratch, "big.wav")
with open(big, "wb") as f:
    f.truncate(1 << 30)
cfg = os.path.join(scratch, "cfg-import")
app = Program(cfg)
app.drain()
before = memory(app.p, "VmHWM")
t0 = time.monotonic()
r = app.send("command", {"id": "file.import_audio", "params": {"path": big}})
took = time.monotonic() - t0
after = memory(app.p, "VmHWM")
check(f"a sparse gigabyte imported: refused in {took:.2f} s, peak memory {before:.0f} -> {after:.0f} MiB "
      f"({r.get('error')})", not r.get("ok") and r.get("error", "").startswith("big.wav: ") and after - before < 64, r)
check("nothing was added", app.call("session.inspect")["sources"] == [])
app.quit()
# Given on the command line: start-up goes on, the refusal logged.
app = Program(os.path.join(scratch, "cfg-argument"), args=(big,))
app.drain()
check(f"the gigabyte on the command line: started in {app.started:.2f} s, {memory(app.p, 'VmHWM'):.0f} MiB at most, "
      "the refusal logged", "big.wav: " in app.stderr() and app.call("session.inspect")["sources"] == [],
      app.stderr()[-2000:])
app.quit()

# --- Fifteen thousand distinct CJK characters typed into the palette -------------------------------
CJK = "".join(chr(c) for c in range(0x4E00, 0x4E00 + 15000))
cfg = os.path.join(scratch, "cfg-cjk")


def palette_app():
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "ui.json"), "w") as f:
        f.write('{"window_size": [%d, %d], "show_big_counter": true}' % (min(sw, 1000), min(sh, 700)))
    app = Program(cfg)
    app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    app.call("command", {"id": "edit.select_none", "params": {}})
    app.call("command", {"id": "window.search"})
    app.drain(5)
    return app


def shot(app, name):
    path = os.path.join(scratch, name + ".png")
    app.call("ui.screenshot", {"path": path})
    return path


def settled_shot(app, name):
    """A screenshot once the picture holds still: after a slow atlas build, glyphs new to
    it are drawn as the replacement box for a moment before the next build."""
    last = shot(app, name)
    for i in range(40):
        time.sleep(0.25)
        app.drain(3)
        now = shot(app, f"{name}-{i}")
        if launch.compare_ae(ms.without_status(last), ms.without_status(now)) == 0:
            return now
        last = now
    return last


def lit(path):
    """The share of pixels that are not black."""
    _, _, d = ms.gray(path)
    return sum(1 for g in d if g > 8) / len(d)


# A few as real X input and over the channel: the same picture.
FEW = CJK[:40]
# Each character gets a key of its own in the X server's keyboard map before the program
# starts, as a keyboard layout would give it: xdotool then presses that key and never
# remaps a spare one for the moment, which left the program a race to read the key before
# the map changed back.
subprocess.run(["xmodmap", "-"], input="".join(f"keycode {200 + i} = U{ord(ch):04X}\n" for i, ch in enumerate(FEW)),
               text=True, check=True)
real = palette_app()
wid = launch.find_window("Dazuvoda Ridoz", pid=real.p.pid)
subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True)
subprocess.run(["xdotool", "type", "--window", wid, FEW], check=True)
real.drain(10)
# Home and End: the field scrolls to its end from its start, as it does over the channel
# below (how far a field has scrolled depends on how many characters came in each frame).
subprocess.run(["xdotool", "key", "--window", wid, "Home", "End"], check=True)
real.drain(10)
real_shot = settled_shot(real, "cjk-xinput")
real.quit()
app = palette_app()
empty = shot(app, "cjk-empty")
rss0 = memory(app.p, "VmRSS")
for ch in FEW:  # as typed by hand above, a character a frame
    app.call("ui.text", {"text": ch})
    app.drain(1)
app.drain(10)
for key in ("Home", "End"):
    app.call("ui.key", {"key": key})
    app.drain(1)
app.drain(10)
check("forty CJK characters: the same picture as real X input and over the channel",
      launch.compare_ae(ms.without_status(real_shot), ms.without_status(settled_shot(app, "cjk-channel"))) == 0)
t0 = time.monotonic()
for i in range(len(FEW), len(CJK), 1000):
    app.call("ui.text", {"text": CJK[i:i + 1000]})
    app.drain(2)
app.drain(10)
full = shot(app, "cjk-full")
rss1, peak = memory(app.p, "VmRSS"), memory(app.p, "VmHWM")
check(f"15,000 CJK characters typed in {time.monotonic() - t0:.1f} s: the window still draws "
      f"({lit(empty):.2f} -> {lit(full):.2f} of the pixels lit), memory {rss0:.0f} -> {rss1:.0f} MiB "
      f"(peak {peak:.0f})", lit(full) > 0.5 * lit(empty) and rss1 - rss0 < 400, (rss0, rss1, peak))
app.call("ui.key", {"key": "Escape"})
app.drain(10)
cleared = shot(app, "cjk-cleared")
check(f"the palette closed again: the window draws as before ({lit(cleared):.2f} lit)",
      launch.compare_ae(ms.without_status(cleared), ms.without_status(empty), "2%") < 0.05 * sw * sh or
      lit(cleared) > 0.9 * lit(empty))
app.quit()
print("done")
