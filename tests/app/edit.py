#!/usr/bin/env python3
"""The edit window's pieces in the probe window (probe_edit.cpp) under an X server:
clicks on the header keys, a height drag, a name drag, a ruler click and a double click
on a name sent over the control channel do what they say (the session, one undo step per
drag, the dialog, the playhead), and give the same session and screenshot as the same
gestures as real X input (xdotool); the layout record's rows are the rows drawn; the
channel's screenshot equals the X server's capture; the headers at the four height
thresholds and the ruler stack with every ruler match their golden pictures in both
looks; an idle window wakes about once a second.

usage: edit.py <probe executable> <scratch folder> <goldens folder> [--write-goldens]
Any failed check raises (non-zero exit status)."""
import json, os, re, shutil, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

exe, scratch, golden_dir = sys.argv[1], sys.argv[2], sys.argv[3]
write_goldens = "--write-goldens" in sys.argv
env = dict(os.environ, ZADOZIV_NO_PREFS="", HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch)
# A quit over the channel keeps a changed session's autosave, which the next start would
# offer to recover: every start here begins without one.
AUTOSAVES = os.path.join(scratch, ".config", "Dazuvoda Ridoz", "Autosave")
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


class Probe(launch.Client):
    def __init__(self, *args, extra_env=None):
        shutil.rmtree(AUTOSAVES, ignore_errors=True)
        super().__init__([exe, "--edit", "--size", "1000", "740", *args], dict(env, **(extra_env or {})), stderr=subprocess.PIPE if extra_env else subprocess.DEVNULL)

    def settle(self):
        # An injected drag plays one event a frame: wait for frames, not only replies.
        self.drain(16)
        time.sleep(0.1)

    def layout(self):
        return self.call("ui.inspect")["edit_layout"]

    def tracks(self):
        out = []
        for t in self.call("session.inspect")["tracks"]:
            out.append((t["name"], t["height"], t["record_arm"], t["solo"], t["mute"]))
        return out

    def history(self):
        return self.run("engine.history")

    def shot(self, name):
        # After a quiet spell, so that the status bar's frame time (shown below 50 ms)
        # has gone and the picture no longer changes from frame to frame.
        time.sleep(2.5)
        return self.screenshot(os.path.join(scratch, name + ".png"))

    def theme(self, look):
        assert self.run("ui.theme", {"mode": look}) == {"mode": look}
        self.settle()



# ---------------------------------------------------------------------------
# The layout record: its keys (the channel lists every reply's keys in byte order; the
# record's own order is checked where it is written), its rows against the session.
c = Probe()
c.settle()
inspect = c.send("ui.inspect")["result"]
layout_pairs = json.loads(json.dumps(inspect["edit_layout"]), object_pairs_hook=lambda kv: [k for k, _ in kv])
check("layout record keys", sorted(layout_pairs) == sorted(
    ["timeline", "rows", "scroll_y", "content_h", "zoom_back", "follow_hold", "last_scroll", "last_follow_to"]),
      layout_pairs)
layout = inspect["edit_layout"]
start_tracks = c.tracks()
rows = layout["rows"]
check("a row per track, in order, as tall as the track",
      len(rows) == len(start_tracks) == 9 and [r[1][3] - r[1][1] for r in rows] == [94, 76, 58, 37, 46, 24, 24, 46, 16],
      rows)
check("rows stack without gaps", all(rows[i][1][3] == rows[i + 1][1][1] for i in range(len(rows) - 1)))
check("content height", layout["content_h"] == sum(r[1][3] - r[1][1] for r in rows))
check("the timeline right of the headers", layout["timeline"][0] == rows[0][1][0] + 136, layout["timeline"])

# Goldens of the first frames: the headers at the four thresholds (the first four rows)
# and the ruler stack.
x0, top0 = int(rows[0][1][0]), int(rows[0][1][1])
CROPS = {"headers": f"136x{int(rows[3][1][3]) - top0}+{x0}+{top0}",
         "rulers": f"{1000 - 2 * x0}x{top0 - 72}+{x0}+72"}


def golden_checks(shot, look):
    for name, geometry in CROPS.items():
        crop = os.path.join(scratch, f"{name}_{look}.png")
        subprocess.run(["convert", shot, "-crop", geometry, "+repage", "-alpha", "off", crop], check=True)
        golden = os.path.join(golden_dir, f"edit-{name}-{look}.png")
        if write_goldens:
            os.makedirs(golden_dir, exist_ok=True)
            subprocess.run(["cp", crop, golden], check=True)
        w, h = (int(v) for v in geometry.split("+")[0].split("x"))
        ae = launch.compare_ae(golden, crop, "2%")
        check(f"golden {name} ({look})", 0 <= ae <= 0.001 * w * h, ae)


golden_checks(c.shot("start_dark"), "dark")
light = Probe()
light.settle()
light.theme("light")
golden_checks(light.shot("start_light"), "light")
light.quit()


# ---------------------------------------------------------------------------
# The gestures, each worked out from the layout record before it: (name, channel method
# and parameters, xdotool steps).
def gestures(probe):
    def row(i):
        return probe.layout()["rows"][i][1]
    r = row(3)  # Bass DI, 37 points: its keys at y + 28
    yield ("arm, solo and mute Bass DI", [("ui.click", {"x": r[0] + 31, "y": r[1] + 28}),
                                         ("ui.click", {"x": r[0] + 83, "y": r[1] + 28}),
                                         ("ui.click", {"x": r[0] + 109, "y": r[1] + 28})],
           [("mousemove", r[0] + 31, r[1] + 28), ("click",), ("mousemove", r[0] + 83, r[1] + 28), ("click",),
            ("mousemove", r[0] + 109, r[1] + 28), ("click",)])
    r = row(3)
    edge = r[3] - 1
    yield ("drag Bass DI's edge down 30", [("ui.drag", {"x": r[0] + 70, "y": edge, "to_x": r[0] + 70,
                                                        "to_y": edge + 30, "steps": 6})],
           [("mousemove", r[0] + 70, edge), ("mousedown",)] + [("mousemove", r[0] + 70, edge + 5 * i) for i in range(1, 7)]
           + [("mouseup",)])
    r, first = row(4), row(0)
    yield ("drag Reverb's name to the top", [("ui.drag", {"x": r[0] + 60, "y": r[1] + 9, "to_x": r[0] + 60,
                                                          "to_y": first[1] + 5, "steps": 6})],
           [("mousemove", r[0] + 60, r[1] + 9), ("mousedown",)]
           + [("mousemove", r[0] + 60, r[1] + 9 + (first[1] + 5 - r[1] - 9) * i / 6) for i in range(1, 7)]
           + [("mouseup",)])
    tl = probe.layout()["timeline"]
    samples_y = 72 + 3 + 17 * 5 + 8.5  # the sixth ruler row
    yield ("click the samples ruler", [("ui.click", {"x": tl[0] + 250, "y": samples_y})],
           [("mousemove", tl[0] + 250, samples_y), ("click",)])
    r = row(2)
    yield ("double-click a name", [("ui.click", {"x": r[0] + 60, "y": r[1] + 9, "count": 2})],
           [("mousemove", r[0] + 60, r[1] + 9), ("doubleclick",)])
    yield ("move away", [("ui.move", {"x": 900, "y": 700})], [("mousemove", 900, 700)])


history0 = len(c.history()["undo"])
steps = {}
for name, calls, _ in gestures(c):
    before = len(c.history()["undo"])
    for method, params in calls:
        c.call(method, params)
        c.settle()
    steps[name] = len(c.history()["undo"]) - before
channel_tracks = c.tracks()
channel_inspect = c.call("ui.inspect")
channel_shot = c.shot("channel_dark")
xcap = os.path.join(scratch, "xcapture.png")
subprocess.run(["import", "-window", launch.find_window("Dazuvoda Ridoz"), xcap], check=True)
check("the channel's screenshot equals the X capture", launch.compare_ae(channel_shot, xcap) == 0,
      launch.compare_ae(channel_shot, xcap))
c.quit()

names = [t[0] for t in channel_tracks]
bass = next(t for t in channel_tracks if t[0] == "Bass DI")
check("keys arm, solo and mute", bass[2:] == (True, True, True), bass)
check("the height drag gives Small in one undo step", bass[1] == "small" and steps["drag Bass DI's edge down 30"] == 1,
      (bass, steps))
check("the name drag moves Reverb to the top", names[0] == "Reverb", names)
check("a double click opens the rename dialog", channel_inspect["dialog"] == "rename_track", channel_inspect["dialog"])
check("the ruler click locates", channel_inspect["position"] == 250 * 400, channel_inspect["position"])
rows = channel_inspect["edit_layout"]["rows"]
check("the layout follows the new order and height",
      [r[1][3] - r[1][1] for r in rows][:5] == [46, 94, 76, 58, 46], rows)

# The same as real X input.
x = Probe()
x.settle()
wid = launch.find_window("Dazuvoda Ridoz")
subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
for name, _, xsteps in gestures(x):
    for step in xsteps:
        kind, rest = step[0], [str(int(round(a))) if isinstance(a, float) else str(a) for a in step[1:]]
        if kind == "mousemove":
            cmd = ["mousemove", "--window", wid, *rest]
        elif kind in ("mousedown", "mouseup"):
            cmd = [kind, "1"]
        elif kind == "click":
            cmd = ["click", "1"]
        else:
            cmd = ["click", "--repeat", "2", "--delay", "40", "1"]
        subprocess.run(["xdotool", *cmd], check=True)
        x.settle()
x_tracks = x.tracks()
x_inspect = x.call("ui.inspect")
x_shot = x.shot("xinput_dark")
x.quit()
check("same session as real input", x_tracks == channel_tracks, f"{x_tracks!r} vs {channel_tracks!r}")
check("same dialog, playhead and layout", (x_inspect["dialog"], x_inspect["position"], x_inspect["edit_layout"]) ==
      (channel_inspect["dialog"], channel_inspect["position"], channel_inspect["edit_layout"]))
check("same screenshot", launch.compare_ae(channel_shot, x_shot) == 0)

# Idle: about one frame a second.
RECORD = re.compile(r"frame (\d+): ([0-9.]+) ms, ([0-9.]+) ms after the last; next (.*)$")
frames = []
q = Probe(extra_env={"ZADOZIV_LOG": "warn,zadoziv::frame=trace"})


def read_trace(stream):
    for raw in stream:
        m = RECORD.search(raw.decode(errors="replace").rstrip())
        if m:
            frames.append((time.monotonic(), float(m[3]), m[4], float(m[2])))


threading.Thread(target=read_trace, args=(q.p.stderr,), daemon=True).start()
q.settle()
time.sleep(2.0)
t0 = time.monotonic()
time.sleep(5.0)
idle = [f for f in frames if f[0] >= t0]
wakes = [f for f in idle if f[1] > 100]
check("idle: about one wake a second", 2 <= len(wakes) <= 8 and len(idle) <= 3 * len(wakes) + 3,
      [(round(f[1]), f[2]) for f in idle])
q.quit()
print(f"idle: {len(wakes)} wakes, {len(idle)} frames in 5 s; gaps {[round(f[1]) for f in idle]} ms")
print("done")
