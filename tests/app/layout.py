#!/usr/bin/env python3
"""The layout check over every window of the real program: each path of the menu tree
invoked on the demo session, every menu of the menu bar opened, and the toolbar's
drop-down boxes opened, in both looks, at the main window's default size and at
960 x 600, with the program's layout check on (ZADOZIV_LAYOUT_CHECK=1). The check's
records of each window, dialog, panel and menu shown (texts cut, widgets out of reach,
identities met twice in a window, auto-sized windows that do not settle, windows that
must scroll to show their content at their default size, windows the user moves over
the menu bar, scroll bars that reveal nothing) are compared with the reviewed lists below;
any other record fails.

With WIDTHxHEIGHT@SCALE (interface scale) it checks, at that size and scale, the same
windows, dialogs, panels and menus, and besides: the recovery prompt of a session with a
long name, the command palette with its selection moved to its last row (which shows,
highlighted), Task Manager during a bounce, that Fill Window With Session shows the
whole session in the lanes, that the lanes keep a whole track row beside the docked MIDI
editor, that hiding and showing Tracks and Clips leaves the lanes as wide as they were,
the Video and Video Universe windows of a movie (apart), Session Info, and a send's
hover text in the Mix window.

usage: layout.py <zadoziv executable> <scratch folder> [WIDTHxHEIGHT[@SCALE]]
(one size; without it, both)
Runs under an X server of its own, large enough for the default window size."""
import collections, fnmatch, json, os, shutil, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402
from menus_support import bar_menus, gray, menu_rows  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]
SIZE_ARG, _, SCALE = (sys.argv[3] if len(sys.argv) > 3 else "").partition("@")
SIZES = [tuple(int(v) for v in SIZE_ARG.split("x"))] if SIZE_ARG else [(1600, 1000), (960, 600)]
os.makedirs(scratch, exist_ok=True)

started = []
launch.stop_at_exit(started, gently=False)


def own_display():
    """An X server of its own for each program, 1700 x 1150: the default window (1600 x 1000) fits."""
    xvfb, display = launch.start_x_server(1700, 1150)
    started.append(xvfb)
    return display


# --- What the check may report, reviewed ---------------------------------------------------
# Each entry: (kind, window, text) as shell patterns, and why the record stays.
#
# ACCEPTED: the geometry that the windows' own design fixes forces the record.
ACCEPTED = [
]
# PENDING: faults of particular windows being fixed apart from the shared machinery (the
# edit-window and mix-window rounds); they move out of this list as those land.
PENDING = [
    ("cut", "Workspace", "/*", "the session folder's path, as long as the folder the test runs in, passes the window"),
    ("unsettled", "Appearance", "", "on two cores at 960x600@1.5 the Appearance window changes size three frames running "
     "while the walk opens Window > Metadata Inspector; not yet understood"),
]


def matches(entry, record):
    kind, window, text = entry[:3]
    return (fnmatch.fnmatchcase(record[0], kind) and fnmatch.fnmatchcase(record[1], window)
            and fnmatch.fnmatchcase(record[2], text))


# --- The program -------------------------------------------------------------------------
class App(launch.Client):
    def __init__(self, size, name, scale=1.0, leftover=None):
        cfg = os.path.join(scratch, name, "cfg")
        shutil.rmtree(os.path.join(scratch, name), ignore_errors=True)
        os.makedirs(cfg)
        if leftover:  # an autosave an earlier run left, which the recovery prompt offers
            folder = os.path.join(cfg, "Autosave", "Left-1")
            os.makedirs(os.path.join(folder, "Audio Files"))
            open(os.path.join(folder, "lock"), "w").close()
            with open(os.path.join(folder, "session.rirav"), "w") as f:
                json.dump({"name": leftover}, f)
        with open(os.path.join(cfg, "ui.json"), "w") as f:
            json.dump({"window_size": list(size), "ui_scale": scale}, f)
        env = dict(os.environ, DISPLAY=own_display(), ZADOZIV_CONFIG_DIR=cfg, HOME=os.path.join(scratch, name),
                   ZADOZIV_CONTROL_ROOT=os.path.join(scratch, name), ZADOZIV_LAYOUT_CHECK="1")
        env.pop("ZADOZIV_NO_PREFS", None)
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        super().__init__([exe, "--no-audio", "--demo", "--control", "0"], env, started=started, timeout=120)
        self.folder = os.path.join(scratch, name)
        self.scale = scale
        self.settle()

    def settle(self, frames=5):
        """Lets queued input play and `frames` frames without input pass: auto-sized
        windows measure themselves a frame after their contents change."""
        self.drain(frames)

    def records(self):
        return self.call("ui.layout_check")["records"]

    def shot(self, name):
        """The window's picture in points (the input's unit), at a scale shrunk to them."""
        path = os.path.join(self.folder, name + ".png")
        self.call("ui.screenshot", {"path": path})
        if self.scale != 1.0:
            subprocess.run(["convert", path, "-resize", f"{100 / self.scale}%", path], check=True)
        return gray(path)


found = collections.defaultdict(set)  # (kind, window, text) -> where it was met
sample = {}  # (kind, window, text) -> one such record, for the report


def note(app, where):
    app.settle()
    for r in app.records():
        found[(r["kind"], r["window"], r["text"])].add(where)
        sample.setdefault((r["kind"], r["window"], r["text"]), r)


# --- Every path of the menu tree ---------------------------------------------------------
EXTRA = ["Window > Reset Panel Layout", "Clip > New MIDI Clip", "Setup > Appearance"]
SKIP = {"app.quit"}
UNWATCHED = {"status", "window_size"}  # UI-state keys a command changes without showing anything


def restore(app, base):
    """Back to the demo session as it started: no dialog, the UI state of the start."""
    for _ in range(10):
        if app.call("ui.inspect")["dialog"] is None:
            break
        app.call("ui.key", {"key": "Escape"})
        app.drain(1)
    app.run("transport.stop")
    app.run("session.new", {"name": "Demo", "template": "demo"})
    app.call("ui.set", base)


def walk_tree(app, tag, paths):
    base = app.call("ui.inspect")["ui"]
    shown = set()
    for path in paths:
        r = app.send("ui.menu.invoke", {"path": path})
        if not r["ok"] or r["result"]["invoked"] in SKIP:
            continue
        command = r["result"]["invoked"]
        after = app.call("ui.inspect")
        changed = tuple(sorted(k for k, v in after["ui"].items() if k not in UNWATCHED and v != base.get(k)))
        showing = (after["dialog"], changed)
        # Each window, dialog and panel once; the edit window again after each view option.
        if (after["dialog"] or changed) and showing not in shown:
            shown.add(showing)
            note(app, f"{tag} {path}")
        elif command.startswith("view."):
            note(app, f"{tag} {path}")
        if after["dialog"] or changed or not command.startswith(("window.", "ui.")):
            restore(app, base)


# --- Every menu of the bar, and every submenu ------------------------------------------------
NAMES = ["Dazuvoda Ridoz", "File", "Edit", "View", "Track", "Clip", "Event", "DirizAzoza", "Options", "Setup", "Window"]


def children(tree, parent):
    """The labels directly below a menu, in menu order."""
    out = []
    for p in tree:
        if p.startswith(parent + " > "):
            label = p[len(parent) + 3:].split(" > ")[0]
            if label not in out:
                out.append(label)
    if parent == "Clip":
        out.insert(0, out.pop())  # "New MIDI Clip" comes first
    return out


def has_children(tree, path):
    return any(p.startswith(path + " > ") for p in tree)


def walk_menu(app, tag, tree, parent, left, top, depth=0):
    """Hovers each entry of an open menu that opens a submenu, and notes what shows."""
    from menus_support import popup_right
    labels = children(tree, parent)
    picture = app.shot("menu")
    rows = menu_rows(picture, left + 8, top)
    for index, label in enumerate(labels):
        if index >= len(rows) or not has_children(tree, f"{parent} > {label}"):
            continue
        y0, y1 = rows[index]
        app.call("ui.move", {"x": left + 30, "y": (y0 + y1) // 2})
        note(app, f"{tag} menu {parent} > {label}")
        if depth < 2:
            sub = app.shot("submenu")
            walk_menu(app, tag, tree, f"{parent} > {label}", popup_right(sub, left + 10, (y0 + y1) // 2),
                      y0 - 8, depth + 1)
            app.call("ui.move", {"x": left + 30, "y": (y0 + y1) // 2})
            app.settle(2)


def walk_bar(app, tag, tree):
    labels = bar_menus(app.shot("bar"))
    for name, (x0, x1) in zip(NAMES, labels):
        app.call("ui.click", {"x": (x0 + x1) // 2, "y": 12})
        note(app, f"{tag} menu {name}")
        # Below the bar, however long: none of its entries comes up under the pointer.
        opened = [w["rect"] for w in app.call("ui.layout_check")["windows"] if w["title"] == "panel › menu"]
        assert opened and opened[0][1] >= 23.5, f"{tag}: the {name} menu opens at {opened}, over the bar"
        if name != NAMES[0]:
            walk_menu(app, tag, tree, name, x0 - 4, 26)
        # Off the menu (a hovered entry would open its submenu again), then Escape closes a
        # submenu and then its menu.
        app.call("ui.move", {"x": 2, "y": app.call("ui.inspect")["window_size"][1] - 4})
        for _ in range(4):
            if not app.call("ui.inspect")["popup_open"]:
                break
            app.call("ui.key", {"key": "Escape"})
            app.settle(2)
        assert not app.call("ui.inspect")["popup_open"], f"{tag}: Escape left the {name} menu open"


# --- Windows the menus open only together with a session's view options -------------------
def scenes(app, tag):
    base = app.call("ui.inspect")["ui"]
    # The Transport window with every section on.
    app.run("window.transport", {"value": True})
    for flag in ("view.transport_expanded", "view.transport_counters", "view.transport_midi_controls",
                 "view.transport_output_meters"):
        app.run(flag, {"value": True})
    note(app, f"{tag} Transport, every section")
    restore(app, base)


# --- The runs: one program per look and size, side by side ---------------------------------
def one_run(size, look):
    tag = f"{look} {size[0]}x{size[1]}"
    app = App(size, f"{size[0]}x{size[1]}-{look}")
    listed = app.call("ui.menu.list")
    paths = [r["path"] for r in listed if r["command"]] + EXTRA
    tree = [r["path"] for r in listed] + EXTRA
    tree.insert(max(i for i, p in enumerate(tree) if p == "File > Open" or p.startswith("File > Open > ")) + 1,
                "File > Open Recent")
    app.call("ui.set", {"theme": look})
    note(app, f"{tag} start")
    start = time.monotonic()
    walk_tree(app, tag, paths)
    walk_bar(app, tag, tree)
    scenes(app, tag)
    print(f"{tag}: {time.monotonic() - start:.0f} s", flush=True)
    app.quit()


LONG_NAME = "Evening Rehearsal, second set, with the brass section and the choir (take 14)"
PALETTE_QUERY = ""  # every command: the palette's longest list, down to its bottom row


def accent_rows(png, rect, look):
    """The rows of pixels inside `rect` (points) that hold the palette's selected row: its
    label filled with the accent colour."""
    with open(png, "rb") as f:
        header = f.read(24)
    w, h = int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")
    px = subprocess.run(["convert", png, "-alpha", "off", "-depth", "8", "rgb:-"], capture_output=True,
                        check=True).stdout
    k = float(SCALE or 1)  # pixels per point
    accent = (64, 132, 196) if look == "dark" else (62, 116, 180)
    found = set()
    for y in range(max(int(rect[1] * k), 0), min(int(rect[3] * k), h)):
        for x in range(max(int(rect[0] * k), 0), min(int(rect[2] * k), w), 3):
            if all(abs(a - b) <= 6 for a, b in zip(px[3 * (y * w + x):3 * (y * w + x) + 3], accent)):
                found.add(y)
                break
    return found


def scaled_run(size, look):
    """At a scale: every window, dialog, panel and menu the unscaled run walks, the
    recovery prompt of a long session name, the palette scrolled to its last row and Task
    Manager during a bounce; Fill Window With Session by its key (Alt+A) fits the session
    to the lanes as drawn."""
    tag = f"{look} {size[0]}x{size[1]}@{SCALE}"
    app = App(size, f"{size[0]}x{size[1]}-{SCALE}-{look}", float(SCALE), leftover=LONG_NAME)
    app.call("ui.set", {"theme": look})
    prompt = [w["rect"] for w in app.call("ui.layout_check")["windows"] if w["title"] == "Recover Unsaved Work"]
    assert prompt, f"{tag}: no recovery prompt"
    note(app, f"{tag} recovery prompt, a long session name")
    right, top = prompt[0][2], prompt[0][1]
    app.call("ui.click", {"x": right - 14, "y": top + 10})  # its close button
    app.settle()
    assert not [w for w in app.call("ui.layout_check")["windows"] if w["title"] == "Recover Unsaved Work"], \
        f"{tag}: the recovery prompt's close button did not close it"
    listed = app.call("ui.menu.list")
    paths = [r["path"] for r in listed if r["command"]] + EXTRA
    tree = [r["path"] for r in listed] + EXTRA
    note(app, f"{tag} start")
    start = time.monotonic()
    scaled_scenes(app, tag)  # before the walk leaves windows open over the mix strips
    walk_tree(app, tag, paths)
    walk_bar(app, tag, tree)
    scenes(app, tag)
    base = app.call("ui.inspect")["ui"]

    # The palette, its selection moved past the last row: that row shows, highlighted.
    app.call("ui.menu.invoke", {"path": "Window > Vedezod Search"})
    if PALETTE_QUERY:
        app.call("ui.text", {"text": PALETTE_QUERY})
    for _ in range(60):
        app.call("ui.key", {"key": "ArrowDown"})
    note(app, f"{tag} palette at its last row")
    frame = [w["rect"] for w in app.call("ui.layout_check")["windows"]
             if w["title"] == "area" and abs(w["rect"][2] - w["rect"][0] - 560) < 1]
    assert len(frame) == 1, f"{tag}: the palette's window: {frame}"
    picture = os.path.join(app.folder, "palette.png")
    app.call("ui.screenshot", {"path": picture})
    assert accent_rows(picture, frame[0], look), f"{tag}: no highlighted row shows in the palette"
    app.call("ui.key", {"key": "Escape"})
    app.settle()
    restore(app, base)

    # Task Manager during a bounce of an hour's selection (from its dialog, by Enter): its
    # line of the bounce and the progress. Escape cancels it.
    app.run("window.task_manager", {"value": True})
    rate = app.call("session.inspect")["sample_rate"]
    app.run("edit.select", {"start": 0, "end": rate * 3600})
    app.call("ui.menu.invoke", {"path": "File > Bounce Mix..."})
    app.settle()
    app.call("ui.key", {"key": "Enter"})
    app.settle()
    assert app.call("ui.inspect")["modal"] == "bounce_progress", f"{tag}: no bounce runs"
    note(app, f"{tag} Task Manager during a bounce")
    app.call("ui.key", {"key": "Escape"})
    app.settle()
    assert app.call("ui.inspect")["modal"] is None, f"{tag}: Escape left the bounce running"
    restore(app, base)

    app.call("ui.key", {"key": "A", "alt": True})
    app.settle()
    lanes = app.call("ui.inspect")["edit_layout"]["timeline"]
    s = app.call("session.inspect")
    end, zoom = s["length_samples"], s["zoom"]
    shown = (lanes[2] - lanes[0]) * zoom["samples_per_px"]
    assert zoom["scroll"] == 0 and end <= shown <= 1.1 * end, f"{tag}: the lanes show {shown} of {end} samples"
    print(f"{tag}: {time.monotonic() - start:.0f} s", flush=True)
    app.quit()


def scaled_scenes(app, tag):
    """What the menu walk does not show: the MIDI editor docked under the lanes, the side
    panels hidden and shown again, the Video and Video Universe windows of a movie, Session
    Info, and a send's hover text."""
    base = app.call("ui.inspect")["ui"]
    edit = lambda: app.call("ui.inspect")["edit_layout"]  # noqa: E731

    # The lanes keep a whole track row beside the docked MIDI editor.
    app.run("window.midi_editor", {"value": True})
    note(app, f"{tag} MIDI editor docked")
    lanes = edit()
    top, bottom = lanes["timeline"][1], lanes["timeline"][3]
    row = lanes["rows"][0][1]
    assert row[1] >= top - 0.5 and row[3] <= bottom + 0.5, f"{tag}: no whole track row in the lanes {lanes['timeline']}: {row}"
    restore(app, base)

    # Tracks and Clips hidden and shown again: the lanes as wide as before.
    width = edit()["timeline"][2] - edit()["timeline"][0]
    for shown in (False, True):
        for panel in ("window.track_list", "window.clip_list"):
            app.run(panel, {"value": shown})
        app.settle()
    note(app, f"{tag} Tracks and Clips hidden and shown")
    again = edit()["timeline"][2] - edit()["timeline"][0]
    assert abs(again - width) <= 1, f"{tag}: the lanes were {width} wide, now {again}"
    restore(app, base)

    # The two video windows of a 4:3 movie (4 s: its clip wide enough for its name):
    # below the menu bar, neither over the other.
    movie = os.path.join(app.folder, "movie.mov")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                    "-frames:v", "100", "-c:v", "mjpeg", "-f", "mov", movie], check=True)
    app.run("file.import_video", {"path": movie, "at": 0})
    for window in ("window.video", "window.video_universe"):
        app.call("ui.menu.invoke", {"id": window})
    note(app, f"{tag} Video and Video Universe")
    shown = {w["title"]: w["rect"] for w in app.call("ui.layout_check")["windows"]}
    video, universe = shown["Video"], shown["Video Universe"]
    assert video[3] <= universe[1] or universe[3] <= video[1], f"{tag}: Video {video} and Video Universe {universe} overlap"
    restore(app, base)

    # Session Info: its report's widest rows scroll sideways in a narrow window.
    app.call("ui.menu.invoke", {"id": "window.session_info"})
    note(app, f"{tag} Session Info")
    restore(app, base)

    # A send's level in the Mix window, hovered: its hover text inside the window. The
    # strips stand 99 points apart right of the Tracks panel; the level is the slot's last
    # 11 points, the first send's row under the inserts.
    app.call("ui.menu.invoke", {"id": "window.mix"})
    app.settle()
    for strip in range(4):
        app.call("ui.move", {"x": 184 + 99 * strip + 86, "y": 163})
        app.settle()
        time.sleep(0.5)  # the hover text's delay, then frames to show it
        app.settle()
        if any(w["title"].endswith("tooltip") for w in app.call("ui.layout_check")["windows"]):
            break
    else:
        raise AssertionError(f"{tag}: no send's hover text showed")
    note(app, f"{tag} a send's hover text")
    app.call("ui.move", {"x": 2, "y": 2})
    restore(app, base)


failures = []


run_one = one_run


def guarded(*args):
    try:
        run_one(*args)
    except BaseException as e:  # noqa: B036 - reported below, the run fails
        failures.append(f"{args}: {e!r}")


threads = [threading.Thread(target=guarded, args=(size, look))
           for size in SIZES for look in ("dark", "light")]
if SCALE:
    run_one = scaled_run
for t in threads:
    t.start()
for t in threads:
    t.join()
assert not failures, failures

# --- The verdict ------------------------------------------------------------------------------
unexpected, accepted, pending = [], [], []
for record, where in sorted(found.items()):
    if any(matches(e, record) for e in ACCEPTED):
        accepted.append(record)
    elif any(matches(e, record) for e in PENDING):
        pending.append(record)
    else:
        unexpected.append(record)
print(f"records: {len(found)} ({len(accepted)} accepted, {len(pending)} pending, {len(unexpected)} not listed)")
for e in ACCEPTED + PENDING:
    if not any(matches(e, r) for r in found):
        print("no longer met:", e[:3])
for record in unexpected:
    where = sorted(found[record])
    print("NOT LISTED", record, "in", where[0], f"(+{len(where) - 1})" if len(where) > 1 else "",
          "rect", sample[record]["rect"], "clip", sample[record]["clip"])
assert not unexpected, f"{len(unexpected)} layout records are in neither list"
print("done")
