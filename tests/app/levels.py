#!/usr/bin/env python3
"""The probe's level and pan controls under an X server: gestures sent over the control
channel give the laws' values (Control pressed alone in the middle of a drag changes the
rate from then on) and the same values and screenshots as the same gestures as real X
input (xdotool); the channel's screenshot equals the X server's capture; the
fader cap and the knob face match their golden pictures in both looks; an idle window
with its meters at silence wakes about once a second.

usage: levels.py <probe executable> <scratch folder> <goldens folder> [--write-goldens]
Any failed check raises (non-zero exit status)."""
import importlib.util, os, re, shutil, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

exe, scratch, golden_dir = sys.argv[1], sys.argv[2], sys.argv[3]
write_goldens = "--write-goldens" in sys.argv
here = os.path.dirname(os.path.abspath(__file__))
env = dict(os.environ, ZADOZIV_NO_PREFS="", HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch)
# A quit over the channel keeps a changed session's autosave, which the next start would
# offer to recover: every start here begins without one.
AUTOSAVES = os.path.join(scratch, ".config", "Dazuvoda Ridoz", "Autosave")
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")

found = importlib.util.spec_from_file_location("levels_oracle", os.path.join(here, "..", "ui", "look", "levels_oracle.py"))
laws = importlib.util.module_from_spec(found)
found.loader.exec_module(laws)


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


class Probe(launch.Client):
    def __init__(self, *args, extra_env=None):
        shutil.rmtree(AUTOSAVES, ignore_errors=True)
        super().__init__([exe, "--levels", *args], dict(env, **(extra_env or {})), stderr=subprocess.PIPE if extra_env else subprocess.DEVNULL)

    def settle(self):
        # Frames, not replies: one frame can answer several requests (the first ones
        # before the fonts are in and the probe has drawn its status line).
        self.drain(8)
        time.sleep(0.1)

    def status(self):
        values, places = self.call("ui.inspect")["status"].split(" | at ")
        return values, places

    def shot(self, name):
        return self.screenshot(os.path.join(scratch, name + ".png"))

    def theme(self, look):
        assert self.run("ui.theme", {"mode": look}) == {"mode": look}
        self.settle()


def values_of(status):
    """The status line's values by name: numbers, or pairs for positions."""
    out = {}
    for name, value in re.findall(r"(\w+) (\S+)", status):
        parts = [float(v) for v in value.split(",")]
        out[name] = parts[0] if len(parts) == 1 else tuple(parts)
    return out


# ---------------------------------------------------------------------------
# The layout of the probe (probe_levels.cpp): the faders at fixed places, the knobs and
# panners where the status line says.
c = Probe()
c.settle()
_, places = c.status()
at = {k: v for k, v in values_of(places).items()}
knob = (at["knob"][0] + 16, at["knob"][1] + 16)
knob_big = (at["knob_big"][0] + 24, at["knob_big"][1] + 24)
panner = at["panner"]
p12 = (at["panner12"][0] + 6, at["panner12"][1] + 6)
p10 = (at["panner10"][0] + 5, at["panner10"][1] + 5)
div_row_y = panner[1] + 88 + 4 + 5.5  # below the square, the facade's 4 points apart

# Goldens from the first frames: the wide fader's cap at 0 dB and the big knob at 0.5.
CROPS = {"fader_cap": "24x50+149+90", "knob_face": "48x48+%d+%d" % at["knob_big"]}


def golden_checks(shot, look):
    for name, geometry in CROPS.items():
        crop = os.path.join(scratch, f"{name}_{look}.png")
        subprocess.run(["convert", shot, "-crop", geometry, "+repage", "-alpha", "off", crop], check=True)
        golden = os.path.join(golden_dir, f"levels-{name.replace('_', '-')}-{look}.png")
        if write_goldens:
            os.makedirs(golden_dir, exist_ok=True)
            subprocess.run(["cp", crop, golden], check=True)
        w, h = (int(v) for v in geometry.split("+")[0].split("x"))
        ae = launch.compare_ae(golden, crop, "2%")
        check(f"golden {name} ({look})", 0 <= ae <= 0.001 * w * h, ae)


golden_checks(c.shot("start_dark"), "dark")
light = Probe()
light.theme("light")
golden_checks(light.shot("start_light"), "light")
light.quit()

# (name, control method and parameters, xdotool steps)
GESTURES = [
    ("drag the wide fader down 100", ("ui.drag", {"x": 160, "y": 115, "to_x": 160, "to_y": 215, "steps": 5}),
     [("mousemove", 160, 115), ("mousedown",)] + [("mousemove", 160, 115 + 20 * i) for i in range(1, 6)] + [("mouseup",)]),
    # Control pressed alone in the middle of the drag, the pointer still, then let go: a
    # tenth of the rate from then on, the full rate again after.
    ("drag the wide fader up 100, Ctrl held for 40 in the middle",
     [("ui.press", {"x": 160, "y": 200}), ("ui.move", {"x": 160, "y": 180}), ("ui.move", {"x": 160, "y": 160}),
      ("ui.press", {"key": "ctrl"}), ("ui.move", {"x": 160, "y": 140}), ("ui.move", {"x": 160, "y": 120}),
      ("ui.release", {"key": "ctrl"}), ("ui.move", {"x": 160, "y": 100}), ("ui.release", {"x": 160, "y": 100})],
     [("mousemove", 160, 200), ("mousedown",), ("mousemove", 160, 180), ("mousemove", 160, 160), ("keydown", "ctrl"),
      ("mousemove", 160, 140), ("mousemove", 160, 120), ("keyup", "ctrl"), ("mousemove", 160, 100), ("mouseup",)]),
    ("Ctrl-drag the narrow fader up 100", ("ui.drag", {"x": 268, "y": 161, "to_x": 268, "to_y": 61, "steps": 5, "ctrl": True}),
     [("mousemove", 268, 161), ("keydown", "ctrl"), ("mousedown",)] + [("mousemove", 268, 161 - 20 * i) for i in range(1, 6)]
     + [("mouseup",), ("keyup", "ctrl")]),
    ("Alt-click the 40-point fader", ("ui.click", {"x": 320, "y": 60, "alt": True}),
     [("mousemove", 320, 60), ("keydown", "alt"), ("click",), ("keyup", "alt")]),
    ("drag the 20-point fader down", ("ui.drag", {"x": 320, "y": 110, "to_x": 320, "to_y": 150, "steps": 4}),
     [("mousemove", 320, 110), ("mousedown",)] + [("mousemove", 320, 110 + 10 * i) for i in range(1, 5)] + [("mouseup",)]),
    ("drag the knob right 100", ("ui.drag", {"x": knob[0], "y": knob[1], "to_x": knob[0] + 100, "to_y": knob[1], "steps": 4}),
     [("mousemove", *knob), ("mousedown",)] + [("mousemove", knob[0] + 25 * i, knob[1]) for i in range(1, 5)] + [("mouseup",)]),
    ("double-click the big knob", ("ui.click", {"x": knob_big[0], "y": knob_big[1], "count": 2}),
     [("mousemove", *knob_big), ("doubleclick",)]),
    ("click the panner's top-left corner", ("ui.click", {"x": panner[0], "y": panner[1]}),
     [("mousemove", *panner), ("click",)]),
    ("Alt-drag the panner up 50", ("ui.drag", {"x": panner[0] + 44, "y": panner[1] + 44, "to_x": panner[0] + 44,
                                               "to_y": panner[1] - 6, "steps": 5, "alt": True}),
     [("mousemove", panner[0] + 44, panner[1] + 44), ("keydown", "alt"), ("mousedown",)]
     + [("mousemove", panner[0] + 44, panner[1] + 44 - 10 * i) for i in range(1, 6)] + [("mouseup",), ("keyup", "alt")]),
    ("click the divergence row", ("ui.click", {"x": panner[0] + 51, "y": div_row_y}),
     [("mousemove", panner[0] + 51, div_row_y), ("click",)]),
    ("drag the 12-point panner right and up", ("ui.drag", {"x": p12[0], "y": p12[1], "to_x": p12[0] + 5, "to_y": p12[1] - 5,
                                                           "steps": 1}),
     [("mousemove", *p12), ("mousedown",), ("mousemove", p12[0] + 5, p12[1] - 5), ("mouseup",)]),
    ("drag the 10-point panner left and down", ("ui.drag", {"x": p10[0], "y": p10[1], "to_x": p10[0] - 6, "to_y": p10[1] + 6,
                                                            "steps": 1}),
     [("mousemove", *p10), ("mousedown",), ("mousemove", p10[0] - 6, p10[1] + 6), ("mouseup",)]),
    ("move away", ("ui.move", {"x": 900, "y": 500}), [("mousemove", 900, 500)]),
]

for name, calls, _ in GESTURES:
    for method, params in calls if isinstance(calls, list) else [calls]:
        c.call(method, params)
        c.settle()
channel_values, _ = c.status()
channel_dark = c.shot("channel_dark")
wid = launch.find_window("Dazuvoda Ridoz")
xcap = os.path.join(scratch, "xcapture.png")
subprocess.run(["import", "-window", wid, xcap], check=True)
check("the channel's screenshot equals the X capture", launch.compare_ae(channel_dark, xcap) == 0)
c.theme("light")
channel_light = c.shot("channel_light")
c.quit()

# The values the laws give.
v = values_of(channel_values)
gain = 0.0
for _ in range(5):  # the drag's five steps of 20 points on a 220-point slot
    gain = laws.inverse(min(max(laws.fader(gain) - 20 / 220, 0.0), 1.0))
for k in (1, 1, 0.1, 0.1, 1):  # up 20 points a step, Control held in the third and fourth
    gain = laws.inverse(min(max(laws.fader(gain) + 20 / 220 * k, 0.0), 1.0))
check("a 100-point drag gives the law's value; Ctrl pressed and let go within a drag changes the rate from then on",
      abs(v["fader"] - gain) < 1e-4, (v["fader"], gain))
fine = laws.inverse(laws.fader(-10.0) + 100 / 220 * 0.1)
check("Ctrl moves ten times less", abs(v["narrow"] - fine) < 1e-4, (v["narrow"], fine))
check("Alt-click gives 0 dB", v["short40"] == 0)
check("the 20-point fader pins at the bottom", v["short20"] == -144)
check("100 points right turn the knob to +1", v["knob"] == 1)
check("a double click centres the big knob", v["knob_big"] == 0)
check("the top-left corner is (-1, 1)", v["panner"] == (-1, 1))
check("the divergence row sets half", abs(v["div"] - 0.5) < 1e-6, v["div"])
check("small panners follow the pointer", v["panner12"] == (1, 1) and v["panner10"] == (-1, -1), channel_values)

# The same as real X input.
x = Probe()
x.settle()
wid = launch.find_window("Dazuvoda Ridoz")
subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
for name, _, steps in GESTURES:
    for step in steps:
        kind, rest = step[0], [str(int(a)) if isinstance(a, float) else str(a) for a in step[1:]]
        if kind == "mousemove":
            cmd = ["mousemove", "--window", wid, *rest]
        elif kind == "mousedown" or kind == "mouseup":
            cmd = [kind, "1"]
        elif kind == "click":
            cmd = ["click", "1"]
        elif kind == "doubleclick":
            cmd = ["click", "--repeat", "2", "--delay", "40", "1"]
        else:
            cmd = [kind, *rest]
        subprocess.run(["xdotool", *cmd], check=True)
        x.settle()
x_values, _ = x.status()
x_dark = x.shot("xinput_dark")
x.theme("light")
x_light = x.shot("xinput_light")
x.quit()
check("same values as real input", x_values == channel_values, f"{x_values!r} vs {channel_values!r}")
check("same screenshot (dark)", launch.compare_ae(channel_dark, x_dark) == 0)
check("same screenshot (light)", launch.compare_ae(channel_light, x_light) == 0)

# Idle with the meters at silence: about one frame a second.
RECORD = re.compile(r"frame (\d+): ([0-9.]+) ms, ([0-9.]+) ms after the last; next (.*)$")
frames = []
q = Probe("--silent", extra_env={"ZADOZIV_LOG": "warn,zadoziv::frame=trace"})


def read_trace(stream):
    for raw in stream:
        m = RECORD.search(raw.decode(errors="replace").rstrip())
        if m:
            frames.append((time.monotonic(), float(m[3]), m[4]))


threading.Thread(target=read_trace, args=(q.p.stderr,), daemon=True).start()
q.settle()
time.sleep(2.0)
t0 = time.monotonic()
time.sleep(5.0)
idle = [f for f in frames if f[0] >= t0]
wakes = [f for f in idle if f[1] > 100]
check("idle at silence: about one wake a second", 2 <= len(wakes) <= 8 and len(idle) <= 3 * len(wakes) + 3,
      [(round(f[1]), f[2]) for f in idle])
q.quit()
print(f"idle at silence: {len(wakes)} wakes, {len(idle)} frames in 5 s")
print("done")
