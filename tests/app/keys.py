#!/usr/bin/env python3
"""The keyboard and the command palette of the real program under an X server.

A table of keys is pressed on a demo session three times: in the test build (the probe),
whose record of the commands reaching the command entry must hold what the key tables
give, and with "ui.key" over the control channel
and as real X input (xdotool) on a second copy of the program; every press must have the
effect the key tables give (in "session.inspect", "engine.history" and "ui.inspect"), and
both copies must agree after every press. F1 pressed while F4 is held is sent as real X
input only ("ui.key" releases each key at once). The palette is opened by "window.search",
a query typed, Down and Enter pressed, both ways: same picture, same command run; the
channel's screenshot equals an X capture of the window. An idle window with the palette
open still draws about once a second. Last, the palette with its query in both looks at
the smallest and a large window against golden images.

usage: keys.py <zadoziv executable> <scratch folder> <goldens folder> <probe executable>
With ZADOZIV_UPDATE_GOLDENS=1 the pictures are written as the new goldens.
Any failed check raises (non-zero exit status)."""
import json, os, re, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402
import menus_support as ms  # noqa: E402

exe, scratch, goldens, probe = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
update = os.environ.get("ZADOZIV_UPDATE_GOLDENS") == "1"
check = ms.check
SMALL, LARGE = (960, 600), (1600, 1000)  # the smallest window the program allows, and a large one


def flat(v, prefix=""):
    """A nested JSON value as {path: leaf}."""
    if isinstance(v, dict):
        return {k: x for key, val in v.items() for k, x in flat(val, f"{prefix}.{key}").items()}
    if isinstance(v, list):
        return {k: x for i, val in enumerate(v) for k, x in flat(val, f"{prefix}[{i}]").items()}
    return {prefix: v}


def state(app):
    """What the keys can change: the session, the undo history and the UI state."""
    s = app.call("session.inspect", {"detail": "full"})
    ui = app.call("ui.inspect")
    for volatile in ("frame_ms", "frame_number", "edit_layout"):
        ui.pop(volatile, None)
    history = app.call("command", {"id": "engine.history"})
    return {"s": s, "ui": ui, "h": history}


def fresh(size=SMALL):
    app = ms.App(exe, scratch, size=size)
    app.settle()
    app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    app.settle()
    return app


def still(app):
    """No track selected: the edit window's insertion line, which blinks on the selected
    tracks' rows, stays off, so pictures taken at different moments can be equal."""
    app.call("command", {"id": "edit.select_none", "params": {}})
    app.settle()


# --- The key table -----------------------------------------------------------------------
def boundaries(s):
    """The clip starts and ends on the selected tracks, sorted."""
    out = []
    for t in s["tracks"]:
        if t["id"] in s["selection"]["tracks"]:
            for c in t["clips"]:
                out += [c["start"], c["start"] + c["length"]]
    return sorted(out)


def visible(s):
    return [t["id"] for t in s["tracks"] if not t["hidden"]]


def next_visible(s, delta):
    shown = visible(s)
    at = shown.index(s["selection"]["tracks"][0])
    return shown[max(0, min(len(shown) - 1, at + delta))]


def undo_labels(st):
    return st["h"]["undo"]


def height_rank(h):
    return ["micro", "mini", "small", "medium", "large", "jumbo", "extreme", "fit"].index(h)


# (name, "ui.key" parameters, xdotool key, check(before, after)). The checks transcribe the
# key tables: stage A's fixed map (F-keys, grave, Tab, Enter, Control with the arrows and
# Equals), stage D's single keys in the Edit window's commands focus (; P ' B Z), stage E's
# shortcut texts (Control+M is the first command whose text is "Cmd+M": off macOS Control
# is the command key).
KEYS = [
    ("F3 Spot", {"key": "F3"}, "F3", lambda b, a: a["s"]["edit_mode"] == "Spot"),
    ("F4 Grid", {"key": "F4"}, "F4", lambda b, a: a["s"]["edit_mode"] == "Grid"),
    ("grave: after Grid comes Shuffle", {"key": "Backtick"}, "grave", lambda b, a: a["s"]["edit_mode"] == "Shuffle"),
    ("grave: after Shuffle comes Slip", {"key": "Backtick"}, "grave", lambda b, a: a["s"]["edit_mode"] == "Slip"),
    ("Alt+3 Spot", {"key": "Num3", "alt": True}, "alt+3", lambda b, a: a["s"]["edit_mode"] == "Spot"),
    ("; one track down", {"key": "Semicolon"}, "semicolon",
     lambda b, a: a["s"]["selection"]["tracks"] == [next_visible(b["s"], 1)]),
    ("P one track up", {"key": "P"}, "p", lambda b, a: a["s"]["selection"]["tracks"] == [next_visible(b["s"], -1)]),
    ("' to the next clip edge", {"key": "Quote"}, "apostrophe",
     lambda b, a: a["ui"]["position"] == min(x for x in boundaries(b["s"]) if x > b["s"]["selection"]["start"])),
    ("L: no clip edge before", {"key": "L"}, "l", lambda b, a: a["ui"]["position"] == b["ui"]["position"]),
    ("B separates", {"key": "B"}, "b", lambda b, a: len(undo_labels(a)) == len(undo_labels(b)) + 1),
    ("Z undoes", {"key": "Z"}, "z", lambda b, a: a["h"]["can_redo"] and len(undo_labels(a)) == len(undo_labels(b)) - 1),
    ("Shift+Z redoes", {"key": "Z", "shift": True}, "shift+z", lambda b, a: not a["h"]["can_redo"]),
    ("F5 Zoom tool", {"key": "F5"}, "F5", lambda b, a: a["s"]["tool"] == "Zoom"),
    ("F8 Grabber tool", {"key": "F8"}, "F8", lambda b, a: a["s"]["tool"] == "Grabber"),
    ("Enter adds a marker", {"key": "Enter"}, "Return",
     lambda b, a: len(a["s"]["markers"]) == len(b["s"]["markers"]) + 1 and
     a["s"]["transport"]["position"] in [m["start"] for m in a["s"]["markers"]]),
    ("Tab", {"key": "Tab"}, "Tab", lambda b, a: a["ui"]["position"] > b["ui"]["position"]),
    ("Ctrl+Up: a taller track", {"key": "Up", "ctrl": True}, "ctrl+Up",
     lambda b, a: [height_rank(t["height"]) for t in a["s"]["tracks"]] !=
     [height_rank(t["height"]) for t in b["s"]["tracks"]]),
    ("Ctrl+M mutes the clips", {"key": "M", "ctrl": True}, "ctrl+m", lambda b, a: undo_labels(a)[-1] == "Mute"),
    ("Ctrl+= the Mix window", {"key": "Equals", "ctrl": True}, "ctrl+equal",
     lambda b, a: a["ui"]["ui"]["window"] == "Mix"),
    ("; in the Mix window: nothing", {"key": "Semicolon"}, "semicolon", lambda b, a: a["s"] == b["s"]),
    ("Ctrl+= the Edit window", {"key": "Equals", "ctrl": True}, "ctrl+equal",
     lambda b, a: a["ui"]["ui"]["window"] == "Edit"),
]


def locate_next(s):
    return min(x for x in boundaries(s) if x > s["selection"]["start"])


def select_track(s, delta):
    sel = s["selection"]
    return {"tracks": [next_visible(s, delta)], "start": sel["start"], "end": sel["end"], "exact": True}


def mode(name, snap=None):
    return ["edit.mode", {"mode": name} if snap is None else {"mode": name, "snap_to_grid": snap}]


# What each key of KEYS sends to the command entry: [id, parameters] in order, from the
# state before the press and `text`, the first command (engine's, then UI-only) whose
# shortcut text is the given one.
SENT = {
    "F3 Spot": lambda b, text: [mode("spot", False)],
    "F4 Grid": lambda b, text: [mode("grid", False)],
    "grave: after Grid comes Shuffle": lambda b, text: [mode("shuffle")],
    "grave: after Shuffle comes Slip": lambda b, text: [mode("slip")],
    "Alt+3 Spot": lambda b, text: [mode("spot", False)],
    "; one track down": lambda b, text: [["edit.select", select_track(b["s"], 1)]],
    "P one track up": lambda b, text: [["edit.select", select_track(b["s"], -1)]],
    "' to the next clip edge": lambda b, text: [["transport.locate", {"at": locate_next(b["s"])}]],
    "L: no clip edge before": lambda b, text: [],
    "B separates": lambda b, text: [["edit.separate", {}]],
    "Z undoes": lambda b, text: [["edit.undo", {}]],
    "Shift+Z redoes": lambda b, text: [["edit.redo", {}]],
    "F5 Zoom tool": lambda b, text: [["edit.tool", {"tool": "zoom"}]],
    "F8 Grabber tool": lambda b, text: [["edit.tool", {"tool": "grabber"}]],
    "Enter adds a marker": lambda b, text: [["markers.add", {}]],
    "Tab": lambda b, text: [["edit.tab", {"back": False, "extend": False}]],
    "Ctrl+Up: a taller track": lambda b, text: [["track.height_up", {"tracks": b["s"]["selection"]["tracks"]}]],
    "Ctrl+M mutes the clips": lambda b, text: [[text("Cmd+M"), {}]],
    "Ctrl+= the Mix window": lambda b, text: [["window.toggle_mix_edit", {}]],
    "; in the Mix window: nothing": lambda b, text: [[text(";"), {}]] if text(";") else [],
    "Ctrl+= the Edit window": lambda b, text: [["window.toggle_mix_edit", {}]],
}


def window_of(app):
    def found():
        ids = subprocess.run(["xdotool", "search", "--pid", str(app.p.pid), "--name", "Dazuvoda Ridoz"],
                             capture_output=True, text=True).stdout.split()
        return ids[0] if ids else None

    wid = launch.wait_for("no window", found)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    return wid


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


def run_table(press):
    """The state before the table and after each key, the keys pressed by `press`."""
    app = fresh()
    wid = window_of(app)
    seen = [state(app)]
    for name, params, xkey, effect in KEYS:
        press(app, params, xkey)
        app.settle()
        seen.append(state(app))
    return app, wid, seen


def by_channel(app, params, xkey):
    app.call("ui.key", params)


def by_x(app, params, xkey):
    xdo("key", xkey)


# The test build's record of the commands each key sent.
sent = []


def read_sent(stream):
    for raw in stream:
        line = raw.decode(errors="replace").rstrip("\n")
        if line.startswith("command: "):
            cid, _, params = line[len("command: "):].partition(" ")
            if cid != "engine.history":  # the test's own question
                sent.append([cid, json.loads(params)])


recorder = ms.App(probe, scratch, args=("--record",), size=SMALL, err=subprocess.PIPE)
threading.Thread(target=read_sent, args=(recorder.p.stderr,), daemon=True).start()
recorder.settle()
texts = {}
for row in recorder.call("engine.commands"):
    texts.setdefault(row.get("shortcut"), row["id"])
recorder.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
recorder.settle()
before = state(recorder)
for name, params, xkey, effect in KEYS:
    sent.clear()
    recorder.call("ui.key", params)
    recorder.settle()
    after = state(recorder)
    want = SENT[name](before, texts.get)
    check(f"{name}: sends {want}", sent == want, sent)
    check(f"{name}: as the tables say, in the test build", effect(before, after), flat(after))
    before = after
# F1 while F4 is held, as real X input: F4 in Grid goes to the relative grid and notes
# "grid"; F1 then puts "grid" back before Shuffle with snapping.
recorder.call("ui.key", {"key": "F4"})  # Spot -> Grid
recorder.settle()
window_of(recorder)
sent.clear()
xdo("keydown", "F4")
recorder.settle()
check("F4 held in Grid sends the relative grid", sent == [mode("relative_grid", False)], sent)
sent.clear()
xdo("key", "F1")
xdo("keyup", "F4")
recorder.settle()
check("F1 while F4 is held sends the noted grid mode, then Shuffle with snapping",
      sent == [["edit.mode", {"mode": "grid"}], mode("shuffle", True)], sent)
# The palette's choice reaches the entry as its menu item would.
recorder.call("command", {"id": "window.search"})
recorder.settle()
recorder.call("ui.text", {"text": "spot"})
recorder.call("ui.key", {"key": "Down"})
recorder.settle()
sent.clear()
recorder.call("ui.key", {"key": "Enter"})
recorder.settle()
check("the palette's second row for \"spot\" sends the Transport window", sent == [["window.transport", {}]], sent)
recorder.quit()

channel, _, channel_seen = run_table(by_channel)
channel.quit()
real, wid, real_seen = run_table(by_x)
for (name, params, xkey, effect), b, a, a_real in zip(KEYS, channel_seen, channel_seen[1:], real_seen[1:]):
    check(f"{name}: as the tables say", effect(b, a), flat(a))
    diff = {k: (flat(a).get(k), v) for k, v in flat(a_real).items() if flat(a).get(k) != v}
    check(f"{name}: the channel and X input agree", a == a_real, diff)

# F1 while F4 is held: F4 alone switches Grid to its relative form and notes "grid"; F1
# with F4 down puts the noted grid mode back first, then Shuffle with snapping to the grid.
real.call("ui.key", {"key": "F4"})  # Spot -> Grid
real.settle()
check("F4 from Spot gives Grid", state(real)["s"]["edit_mode"] == "Grid")
xdo("keydown", "F4")
real.settle()
held = state(real)["s"]
xdo("key", "F1")
xdo("keyup", "F4")
real.settle()
after = state(real)["s"]
check("F4 pressed in Grid gives the relative grid", held["edit_mode"] == "GridRelative", held["edit_mode"])
check("F1 while F4 is held gives Shuffle", after["edit_mode"] == "Shuffle", after["edit_mode"])
# Without the noted mode put back the session would still hold the relative grid, and F4
# would go to it (F4, F4, F1, F4 over the channel ends in GridRelative).
real.call("ui.key", {"key": "F4"})
real.settle()
check("the grid mode was put back first: F4 alone then gives Grid", state(real)["s"]["edit_mode"] == "Grid",
      state(real)["s"]["edit_mode"])
real.quit()


# --- The palette: opened, typed into, Down, Enter -----------------------------------------
QUERY = "spot"  # its second row is the Transport window


def palette_shot(app, name):
    shot = os.path.join(scratch, name + ".png")
    app.call("ui.screenshot", {"path": shot})
    return shot


def ae(a, b, fuzz=None):
    args = ["compare", "-metric", "AE", "-alpha", "off"] + (["-fuzz", fuzz] if fuzz else []) + [a, b, "null:"]
    r = subprocess.run(args, capture_output=True, text=True)
    return float(r.stderr.split()[0]) if r.stderr.split() else -1


channel = fresh()
still(channel)
channel.call("command", {"id": "window.search"})
channel.settle()
channel.call("ui.text", {"text": QUERY})
channel.call("ui.key", {"key": "Down"})
channel.settle()
channel_shot = palette_shot(channel, "palette-channel")
channel.call("ui.key", {"key": "Enter"})
channel.settle()
channel_after = state(channel)
channel.quit()

real = fresh()
still(real)
wid = window_of(real)
real.call("command", {"id": "window.search"})
real.settle()
xdo("type", QUERY)
xdo("key", "Down")
real.settle()
real_shot = palette_shot(real, "palette-xinput")
capture = os.path.join(scratch, "palette-xcapture.png")
subprocess.run(["import", "-window", wid, capture], check=True)
xdo("key", "Return")
real.settle()
real_after = state(real)
real.quit()

check("the palette: same picture both ways", ae(ms.without_status(channel_shot), ms.without_status(real_shot)) == 0)
check("ui.screenshot equals the X capture", ae(ms.without_status(real_shot), ms.without_status(capture)) == 0)
check("Enter ran the second row (the Transport window) and closed the palette",
      channel_after["ui"]["ui"]["show_transport"] and not channel_after["ui"]["ui"]["show_search"])
check("the palette: same result both ways", channel_after == real_after)


# --- Idle frames with the palette open: its field's focus request repaints nothing ----------
RECORD = re.compile(r"frame (\d+): ([0-9.]+) ms, ([0-9.]+) ms after the last; next (.*)$")
frames = []  # (arrival, ms after the last)


def read_trace(stream):
    for raw in stream:
        m = RECORD.search(raw.decode(errors="replace"))
        if m:
            frames.append((time.monotonic(), float(m[3])))


os.environ["ZADOZIV_LOG"] = "warn,zadoziv::frame=trace"
app = ms.App(exe, scratch, size=SMALL, err=subprocess.PIPE)
del os.environ["ZADOZIV_LOG"]
threading.Thread(target=read_trace, args=(app.p.stderr,), daemon=True).start()
app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
app.call("command", {"id": "window.search"})
app.settle()
app.call("ui.text", {"text": QUERY})
app.settle()
time.sleep(2.0)
t0 = time.monotonic()
time.sleep(5.0)
idle = [f for f in frames if t0 <= f[0] < t0 + 5.0]
wakes = [f for f in idle if f[1] > 100]
# The field's caret and, behind the palette, the edit window's insertion line on the demo's
# selected track blink twice a second each: at most 20 wakes in 5 s, no run of frames.
check(f"palette open and idle: {len(idle)} frames, {len(wakes)} wakes in 5 s", 2 <= len(wakes) <= 20 and
      len(idle) <= 3 * len(wakes) + 3, [round(f[1]) for f in idle])
print("idle frames with the palette open, ms apart:", [round(f[1]) for f in idle])
check("the palette is still open", app.call("ui.inspect")["ui"]["show_search"])
app.quit()


# --- Goldens: the palette with its query, both looks, small and large --------------------
for theme in ("dark", "light"):
    for size, tag in ((SMALL, "small"), (LARGE, "large")):
        app = fresh(size)
        still(app)
        app.call("ui.set", {"theme": theme})
        app.call("command", {"id": "window.search"})
        app.settle()  # the field takes the keyboard in the palette's first frame
        app.call("ui.text", {"text": QUERY})
        app.call("ui.key", {"key": "Down"})
        app.settle()
        name = f"palette-{tag}-{theme}"
        shot = ms.without_status(palette_shot(app, name))
        app.quit()
        golden = os.path.join(goldens, name + ".png")
        if update:
            subprocess.run(["cp", shot, golden], check=True)
            print("wrote", golden)
            continue
        w, h, _ = ms.gray(shot)
        differ = ae(shot, golden, "2%")
        check(f"golden {name}: {differ:.0f} of {w * h} pixels differ", 0 <= differ <= 0.001 * w * h, differ)
print("done")
