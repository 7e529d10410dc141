#!/usr/bin/env python3
"""The video windows and the operation windows in the real program under an X server: a
movie made by ffmpeg imported on a video track; the Video window's picture against
ffmpeg's frame at the display position scaled to the same rectangle; the Video Universe
strip clicked over the control channel and as real X input (xdotool), and an operation
window's Apply pressed both ways, giving the same session and the same picture; the
channel's screenshot equal to the X server's capture; golden images of the windows in
both looks.

usage: video.py <zadoziv> <scratch folder> <goldens folder>
With ZADOZIV_UPDATE_GOLDENS=1 the goldens are written instead of compared (look at each
one before keeping it). Any failed check raises (non-zero exit status)."""
import atexit, json, math, os, shutil, socket, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

exe, scratch, goldens = sys.argv[1:4]
update = os.environ.get("ZADOZIV_UPDATE_GOLDENS") == "1"
base_env = dict(os.environ, HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch)
base_env["ASAN_OPTIONS"] = (base_env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
base_env.pop("ZADOZIV_NO_PREFS", None)
RATE = 48000

# Where things are in a 960 × 600 window: the Video window's first place and size (a
# 4:3 movie: 480 × 388 inside), the Video Universe's (640 x 90 inside), and each operation
# window's (a cascade).
VIDEO = (60, 36, 496, 421)
UNIVERSE = (60, 460, 656, 123)
# Each window's default size is that of its contents; the title bar and margins add 16 x 33.
OPS = {"beat_detective": (100, 64, 376, 253), "tempo_ops": (128, 92, 376, 233), "time_ops": (156, 120, 376, 233),
       "midi_ops": (184, 148, 376, 253), "rtp": (212, 176, 356, 233)}
AWAY = (900, 580)

started = []


@atexit.register
def stop_all():
    for p in started:
        if p.poll() is None:
            p.kill()


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


movie = os.path.join(scratch, "movie.mov")
subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=size=320x240:rate=25,gblur=sigma=1.5", "-frames:v", "50", "-c:v", "mjpeg", "-q:v", "2",
                "-pix_fmt", "yuvj444p", "-f", "mov", movie], check=True)


class Program:
    def __init__(self, name):
        self.cfg = os.path.join(scratch, name, "cfg")
        shutil.rmtree(os.path.join(scratch, name), ignore_errors=True)
        os.makedirs(self.cfg)
        with open(os.path.join(self.cfg, "ui.json"), "w") as f:
            json.dump({"window_size": [960, 600]}, f)
        env = dict(base_env, ZADOZIV_CONFIG_DIR=self.cfg)
        self.p, self.s, self.f = launch.start([exe, "--no-audio", "--control", "0"], env, started=started)
        self.n = 0
        self.settle()

    def call(self, method, params=None):
        self.n += 1
        self.f.write((json.dumps({"id": self.n, "method": method, "params": params or {}}) + "\n").encode())
        self.f.flush()
        return json.loads(self.f.readline())

    def ok(self, method, params=None):
        r = self.call(method, params)
        assert r.get("ok"), r
        return r.get("result")

    def run(self, command, params=None):
        return self.ok("command", {"command": command, "params": params or {}})

    def settle(self, frames=20):
        for _ in range(frames):
            self.ok("ui.inspect")
        time.sleep(0.3)
        for _ in range(5):
            self.ok("ui.inspect")

    def shot(self, name):
        self.settle()
        path = os.path.join(scratch, name + ".png")
        self.ok("ui.screenshot", {"path": path})
        return path

    def session(self):
        s = self.ok("session.inspect")
        return json.dumps(s, sort_keys=True)

    def quit(self):
        self.ok("app.quit")
        assert self.p.wait(timeout=60) == 0


def window(pid):
    return launch.find_window("Dazuvoda Ridoz", pid=pid)


ae = launch.compare_ae


def rgb(path, x, y, w, h):
    """The pixels of a region as bytes, three a pixel, rows from the top."""
    return subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-alpha", "off", "-depth", "8",
                           "rgb:-"], capture_output=True, check=True).stdout


def golden(name, shot, rect):
    x, y, w, h = rect
    cut = os.path.join(scratch, "cut-" + name + ".png")
    subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-alpha", "off", cut], check=True)
    want = os.path.join(goldens, "video-" + name + ".png")
    if update:
        shutil.copyfile(cut, want)
        print("wrote", want)
        return
    differ = ae(want, cut, "2%")
    check(f"golden {name}", differ <= 0.001 * w * h, f"{differ:.0f} of {w * h} pixels differ")


def psnr(a, b):
    se = sum((p - q) * (p - q) for p, q in zip(a, b))
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 / (se / len(a)))


def setup(p, at):
    r = p.run("file.import_video", {"path": movie, "at": 0})
    check("the movie is imported on a video track", r["video"]["info"]["width"] == 320, r)
    p.ok("ui.menu.invoke", {"id": "window.video"})
    p.ok("ui.menu.invoke", {"id": "window.video_universe"})
    p.run("edit.select", {"start": at, "end": at})


# --- The Video window's picture at the display position against ffmpeg's frame.
p = Program("picture")
setup(p, RATE // 2)  # 0.5 s: frame 12
ui = p.ok("ui.inspect")["ui"]
check("the windows' flags are set", ui.get("show_video") is True and ui.get("show_video_universe") is True, ui)
shot = p.shot("picture")
x, y, w, h = VIDEO
pixels = rgb(shot, x, y, w, h)
# The picture area is filled black: its bounds are those of the black pixels in the window.
black = [(i % w, i // w) for i in range(w * h) if max(pixels[3 * i:3 * i + 3]) <= 2]
check("a black picture area", len(black) > 100, len(black))
ax0, ay0 = min(b[0] for b in black), min(b[1] for b in black)
ax1, ay1 = max(b[0] for b in black) + 1, max(b[1] for b in black) + 1
aw, ah = ax1 - ax0, ay1 - ay0
fw, fh = (round(ah * 4 / 3), ah) if ah * 4 / 3 <= aw else (aw, round(aw * 3 / 4))
fx, fy = ax0 + (aw - fw) // 2, ay0 + (ah - fh) // 2
inner = 2  # the edges' blending with the black around them is left out
# The frame shown at 0.5 s is the last one at or before it: frame 12, at 0.48 s.
ref = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", "0.48", "-i", movie, "-frames:v", "1", "-vf",
                      f"scale={fw}:{fh}:flags=bilinear", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                     capture_output=True, check=True).stdout
got = rgb(shot, x + fx, y + fy, fw, fh)
def inside(buf):
    return bytes(b for r in range(inner, fh - inner) for b in buf[3 * (r * fw + inner):3 * (r * fw + fw - inner)])
value = psnr(inside(got), inside(ref))
check("the picture is ffmpeg's frame at 0.5 s (PSNR >= 35 dB)", value >= 35, f"{value:.1f} dB in {fw}x{fh}")
print(f"picture {fw}x{fh} at ({x + fx}, {y + fy}): {value:.1f} dB against ffmpeg")
# The X server's capture of the same screen.
wid = window(p.p.pid)
xcap = os.path.join(scratch, "picture-x.png")
subprocess.run(["import", "-window", wid, xcap], check=True)
check("ui.screenshot equals the X capture", ae(launch.without_status(shot), launch.without_status(xcap)) == 0)
# Goldens: the Video window with the burn-in and the strip, in both looks.
p.ok("ui.set", {"video_burn_in": True})
for look in ("dark", "light"):
    p.run("ui.theme", {"mode": look})
    s = p.shot("video-" + look)
    golden("window-" + look, s, VIDEO)
    golden("strip-" + look, s, UNIVERSE)
p.run("ui.theme", {"mode": "dark"})
p.quit()

# --- The strip clicked, and an operation window's Apply: over the channel and as X input.
STRIP_AT = (UNIVERSE[0] + 400, UNIVERSE[1] + 50)
c = Program("channel")
setup(c, 0)
c.ok("ui.menu.invoke", {"id": "window.video"})  # closed again: the strip alone
c.ok("ui.menu.invoke", {"id": "window.time_ops"})
c.settle()
c.ok("ui.move", {"x": STRIP_AT[0], "y": STRIP_AT[1]})
c.settle(5)
c.ok("ui.click", {"x": STRIP_AT[0], "y": STRIP_AT[1]})
c.settle(5)
after = json.loads(c.session())
check("the strip's click collapsed the selection onto its position",
      after["selection"]["start"] == after["selection"]["end"] > 0, after["selection"])
TIME_APPLY = (OPS["time_ops"][0] + 36, OPS["time_ops"][1] + 80)
c.ok("ui.move", {"x": TIME_APPLY[0], "y": TIME_APPLY[1]})
c.settle(5)
c.ok("ui.click", {"x": TIME_APPLY[0], "y": TIME_APPLY[1]})
c.settle(5)
c.ok("ui.move", {"x": AWAY[0], "y": AWAY[1]})
channel_session, channel_shot = c.session(), c.shot("channel")
c.quit()

x = Program("xinput")
setup(x, 0)
x.ok("ui.menu.invoke", {"id": "window.video"})
x.ok("ui.menu.invoke", {"id": "window.time_ops"})
x.settle()
wid = window(x.p.pid)


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)
    x.settle(5)


for at in (STRIP_AT, TIME_APPLY):
    xdo("mousemove", "--window", wid, str(at[0]), str(at[1]))
    xdo("click", "1")
xdo("mousemove", "--window", wid, str(AWAY[0]), str(AWAY[1]))
x_session, x_shot = x.session(), x.shot("xinput")
x.quit()
check("Apply inserted time", json.loads(channel_session)["undo"] is not None, channel_session[:400])
diff = [(k, v, json.loads(x_session).get(k)) for k, v in json.loads(channel_session).items() if json.loads(x_session).get(k) != v]
check("the same session both ways", x_session == channel_session, diff)
check("the same picture both ways", ae(launch.without_status(channel_shot), launch.without_status(x_shot)) == 0)

# --- Goldens of the operation windows, one at a time, in both looks.
g = Program("goldens")
for name in OPS:
    g.ok("ui.menu.invoke", {"id": "window." + name})
    for look in ("dark", "light"):
        g.run("ui.theme", {"mode": look})
        golden(name + "-" + look, g.shot(name + "-" + look), OPS[name])
    g.ok("ui.menu.invoke", {"id": "window." + name})
g.run("ui.theme", {"mode": "dark"})
g.quit()
print("done")
