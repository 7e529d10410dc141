#!/usr/bin/env python3
"""Clicks and typing that must land, in the real program under an X server:
- A palette row runs its command on a real click (xdotool) of 30, 120 or 200 ms anywhere
  on it: its label, its menu path, the room between and its shortcut.
- Browse... when no file chooser answers: with a session bus that has no desktop portal
  on it (fake_portal.py --no-portal), Browse... in Save Session As and in Bounce Mix says
  so in the status line and the log, and the text typed next replaces the dialog's path,
  so that Enter saves the session and bounces the mix there, and the status line then
  says so. The same as real X input and over the control channel.
- Tempo Change, opened by a double click on the tempo ruler: a plain click in its field,
  1000 typed and Enter, given at once, add a tempo of 1000 bpm. The same as real X input
  and over the control channel.

usage: clicks.py <zadoziv executable> <scratch folder>
Any failed check raises (non-zero exit status)."""
import os, shutil, subprocess, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hands  # noqa: E402
import launch  # noqa: E402
import menus_support as ms  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]
os.makedirs(scratch, exist_ok=True)
SIZE = (1000, 700)
launch.own_x_server(SIZE[0] + 40, SIZE[1] + 40)

portal_dir = os.path.join(scratch, "portal")
os.makedirs(portal_dir, exist_ok=True)
portal = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_portal.py"),
                           portal_dir, "--no-portal"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
os.environ["DBUS_SESSION_BUS_ADDRESS"] = portal.stdout.readline().strip()  # the program's bus


def fresh():
    app = ms.App(exe, os.path.join(scratch, "run"), size=SIZE)
    app.settle()
    app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    app.settle()
    return app


# --- A palette row runs on a real click anywhere on it, of any ordinary length ----------
def palette_row(app):
    """The first row of the palette's list: its middle's y, where its label pill ends and
    where the row ends, read from a screenshot: under the search field and a separator,
    the rows' label pills stand at the list's left edge."""
    w, h, d = app.shot("palette")
    left = (w - 560) // 2 + 8  # the palette is 560 points wide, centred, its list 8 points in
    bg = d[150 * w + left - 4]
    tall = [r for r in ms.runs([abs(d[y * w + left + 2] - bg) > 12 for y in range(122, 400)], 1) if r[1] - r[0] >= 10]
    y0, y1 = tall[1][0] + 122, tall[1][1] + 122  # the field, then the first row's pill
    top = (y0 + 1) * w  # a line of the pill above its text
    pill = d[top + left + 6]
    end = next(x for x in range(left + 6, left + 400) if abs(d[top + x] - pill) > 12)
    return (y0 + y1) // 2, end, left + 544


app = fresh()
hand = hands.Hand(app, True)
clicks, row = {}, None
for part in ("label", "path", "between", "shortcut"):
    for held_ms in (30, 120, 200):
        app.call("command", {"id": "edit.select_none", "params": {}})
        app.call("command", {"id": "window.search"})
        app.frame()
        app.frame()  # the search field takes the keyboard in the palette's first frame
        hand.text("Select All")  # its row: the label, "Edit" and the shortcut Ctrl+A
        row = row or palette_row(app)
        mid, pill_end, right = row
        x = {"label": pill_end - 20, "path": pill_end + 16, "between": (pill_end + right) // 2,
             "shortcut": right - 8}[part]
        hand.hold((x, mid), held_ms / 1000)
        shown = app.call("ui.inspect")["ui"]["show_search"]
        clicks[f"{part} {held_ms} ms"] = {"palette": shown,
                                          "tracks": len(app.call("session.inspect")["selection"]["tracks"])}
        if shown:
            hand.key("Escape", "Escape")
app.quit()
for k, v in clicks.items():
    ms.check(f"a click of {k} on the row runs Select All and closes the palette", not v["palette"] and v["tracks"] > 0,
             v)


# --- No file chooser: Browse... says so, and the path field takes the typed text --------
def no_chooser(h):
    app = h.app
    out = {}
    for menu, typed in (("File > Save Session As...", "typed/Typed.rirav"), ("File > Bounce Mix...", "typed.wav")):
        target = os.path.join(app.scratch, typed)
        shutil.rmtree(os.path.join(app.scratch, "typed"), ignore_errors=True)
        if os.path.exists(target):
            os.remove(target)
        app.call("ui.menu.invoke", {"path": menu})
        app.call("ui.set", {"status": ""})
        browse = ms.dialog_rows(app).last_button(1)  # the row of the path field and Browse...
        h.click((browse["x"], browse["y"]))
        status = app.call("ui.inspect")["status"]
        h.text(target)
        h.key("Return", "Enter")
        for _ in range(200):  # a bounce renders in slices, frame after frame
            if os.path.exists(target) and app.call("ui.inspect")["modal"] is None:
                break
            app.frame()
        out[menu] = {"status": status, "written": os.path.exists(target), "dialog": app.call("ui.inspect")["dialog"],
                     "then": app.call("ui.inspect")["status"]}
    with open(os.path.join(app.scratch, "cfg", "logs", "zadoziv.log"), encoding="utf-8") as log:
        out["logged"] = log.read().count("no file chooser answered (no desktop portal: ")
    return out


try:
    r = hands.both("Browse... without a file chooser", no_chooser, fresh)
finally:
    portal.stdin.close()
    portal.wait(timeout=30)
ms.check("the log says it each time", r.pop("logged") == 2, r)
for menu, v in r.items():
    ms.check(f"{menu}: Browse... says no file chooser answered",
             v["status"] == "No file chooser answered. Type the path in the field.", v)
    ms.check(f"{menu}: the typed path is used", v["written"] and v["dialog"] is None, v)
    ms.check(f"{menu}: then the status line tells what was done",
             v["then"] == "Saved “Typed”" if "Save" in menu else v["then"].startswith("Bounced typed.wav (peak "), v)


# --- A dialog's number field takes the digits typed at once after a plain click ---------
def tempo_typed(h):
    app = h.app
    # The tempo ruler alone above the lanes: its row is the 17 points above the 6 over them.
    for ruler in ("bars_beats", "min_secs", "timecode", "feet_frames", "samples", "meter", "markers", "key", "chords"):
        app.call("command", {"id": "view.ruler", "params": {"ruler": ruler, "visible": False}})
    app.call("command", {"id": "view.ruler", "params": {"ruler": "tempo", "visible": True}})
    app.settle()
    lanes = app.call("ui.inspect")["edit_layout"]["timeline"]
    ruler = (int(lanes[0] + 300), int(lanes[1] - 12))
    if h.real:
        h.move(ruler)
        app.frame()
        h.xdo("click", "--repeat", 2, "--delay", 80, 1)
    else:
        app.call("ui.click", {"x": ruler[0], "y": ruler[1], "count": 2})
    d = ms.dialog_rows(app)
    opened = app.call("ui.inspect")["dialog"]
    y0, y1 = d.rows[-2]  # the field and "bpm", above the buttons
    a, b = ms.runs(ms.ink(d.picture, d.left + 6, d.right - 6, y0, y1, False), 5)[0]
    field = (d.left + 6 + (a + b) // 2, (y0 + y1) // 2)
    # The click, the digits and Enter one right after the other, as a quick hand gives them.
    if h.real:
        h.move(field)
        app.frame()
        h.xdo("click", 1, "type", "1000")  # (type takes every word after it)
        h.xdo("key", "Return")
    else:
        app.call("ui.click", {"x": field[0], "y": field[1]})
        app.call("ui.text", {"text": "1000"})
        app.call("ui.key", {"key": "Enter"})
    app.settle()
    return {"opened": opened, "dialog": app.call("ui.inspect")["dialog"],
            "tempos": [e["bpm"] for e in app.call("session.inspect", {"detail": "full"})["tempo"]]}


r = hands.both("Tempo Change: a click in its field, 1000 typed, Enter", tempo_typed, fresh)
ms.check("the tempo ruler's double click opens Tempo Change", r["opened"] == "tempo_change", r)
ms.check("what is typed is what Enter confirms: a tempo of 1000 bpm", r["dialog"] is None and 1000 in r["tempos"], r)
print("done")
