#!/usr/bin/env python3
"""The MIDI Keyboard, MIDI Event List and Score Editor in the real program under an X server.

usage: midi_windows.py <zadoziv executable> <scratch folder> [goldens folder]

- Step entry: a selected instrument track with an empty MIDI clip under the insertion point
  at bar 1; the keyboard opened from its menu path and C3, E3 and G3 clicked, once over the
  control channel and once by real X input (xdotool). Both give the same notes and the same
  pictures; the clip exported by "file.export_midi" and read by midicsv holds notes at 0,
  480 and 960 ticks (scaled to the file's division), each 480 long, with C, E and G's
  pitches, and the insertion point stands three eighth notes on.
- The program's screenshot equals the X capture (import -window).
- The three windows in both looks against goldens, cut to the window (written when
  missing, or all anew with ZADOZIV_UPDATE_GOLDENS=1)."""
import os, subprocess, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from menus_support import App, check, gray  # noqa: E402
import launch  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]
goldens = os.path.join(sys.argv[3], "midi") if len(sys.argv) > 3 else None
os.makedirs(scratch, exist_ok=True)
RATE = 48000
WHITE = 235  # the white keys' grey


def setup(app):
    """An instrument track, selected, holding an empty MIDI clip of four seconds under the
    insertion point at bar 1; the clip's id."""
    app.call("command", {"id": "track.new", "params": {"kind": "instrument"}})
    clip = app.call("command", {"id": "midi.new_clip", "params": {"track": 1, "start": 0, "end": 4 * RATE}})["clip"]
    app.call("command", {"id": "edit.select", "params": {"tracks": [1], "start": 0}})
    return clip


def keyboard(picture):
    """The keyboard's left edge, white-key spacing and the bottom of its keys, read from the
    picture: the widest rows of the white keys' grey inside the window at (60, 60)."""
    w, h, d = picture
    rows = []
    for y in range(70, 260):
        xs = [x for x in range(60, 760) if d[y * w + x] == WHITE]
        if len(xs) > 300:
            rows.append((y, xs[0], xs[-1]))
    assert rows, "no keyboard in the picture"
    y_bottom = rows[-1][0]
    _, left, right = rows[-4]
    return left, (right - left + 2) / 28.0, y_bottom


def white_index(pitch):
    return sum(1 for p in range(48, pitch) if p % 12 not in (1, 3, 6, 8, 10))


wid = None


def x_window():
    global wid
    wid = launch.find_window("Dazuvoda Ridoz")
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)


def channel_click(app, x, y):
    app.call("ui.click", {"x": x, "y": y})


def x_click(app, x, y):
    subprocess.run(["xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1"], check=True)


def midicsv_notes(path):
    """(start, length, pitch) of the file's notes in its own ticks, and its division."""
    out = subprocess.run(["midicsv", path], capture_output=True, text=True, check=True).stdout
    division, on, notes = None, {}, []
    for line in out.splitlines():
        f = [x.strip() for x in line.split(",")]
        if f[2] == "Header":
            division = int(f[5])
        elif f[2] in ("Note_on_c", "Note_off_c"):
            t, pitch, vel = int(f[1]), int(f[4]), int(f[5])
            if f[2] == "Note_on_c" and vel > 0:
                on[pitch] = t
            elif pitch in on:
                start = on.pop(pitch)
                notes.append((start, t - start, pitch))
    return division, sorted(notes)


def step_entry(name, click):
    app = App(exe, os.path.join(scratch, name))
    app.settle()
    setup(app)
    app.call("ui.set", {"theme": "dark"})
    app.call("ui.menu.invoke", {"path": "Window > MIDI Keyboard"})
    app.call("ui.menu.invoke", {"path": "Window > MIDI Event List"})
    app.call("ui.menu.invoke", {"path": "Window > MIDI Event List"})  # open, then closed again
    app.settle()
    left, k, bottom = keyboard(app.shot("keys"))
    if click is x_click:
        x_window()
    for pitch in (60, 64, 67):
        click(app, int(left + (white_index(pitch) + 0.5) * k), bottom - 6)
        app.settle()
    s = app.call("session.inspect")
    mid = os.path.join(app.scratch, "steps.mid")
    app.call("command", {"id": "file.export_midi", "params": {"path": mid, "tracks": [1]}})
    division, notes = midicsv_notes(mid)
    app.call("ui.menu.invoke", {"path": "Window > MIDI Event List"})
    app.settle()
    shot = os.path.join(app.scratch, "windows.png")
    app.call("ui.screenshot", {"path": shot})
    return app, s, division, notes, shot


a, a_session, a_division, a_notes, a_shot = step_entry("channel", channel_click)
a.quit()
b, b_session, b_division, b_notes, b_shot = step_entry("xinput", x_click)
ours = os.path.join(b.scratch, "ours.png")
xcap = os.path.join(b.scratch, "xcapture.png")
b.settle()
b.call("ui.screenshot", {"path": ours})
subprocess.run(["import", "-window", wid, xcap], check=True)
b.quit()

q = a_division / 960.0
want = [(round(0 * q), round(480 * q), 60), (round(480 * q), round(480 * q), 64), (round(960 * q), round(480 * q), 67)]
check("three eighth notes read back by midicsv", a_notes == want, (a_division, a_notes))
check("the same notes by X input", b_notes == a_notes and b_division == a_division, b_notes)
check("the insertion point three eighth notes on", a_session["selection"]["start"] == 36000 and
      a_session["selection"]["end"] == 36000, a_session["selection"])
check("the same session by X input", b_session["selection"] == a_session["selection"], b_session["selection"])
# Less the status bar, whose frame time changes from frame to frame.
diff = subprocess.run(["compare", "-metric", "AE", launch.without_status(a_shot), launch.without_status(b_shot), "null:"],
                      capture_output=True, text=True)
check("the same picture by channel and by X input", diff.stderr.strip() == "0", diff.stderr)
diff = subprocess.run(["compare", "-metric", "AE", "-alpha", "off", launch.without_status(ours), launch.without_status(xcap),
                       "null:"], capture_output=True, text=True)
check("screenshot equals the X capture", diff.stderr.strip() == "0", diff.stderr)

# --- Goldens: each window alone in both looks, cut to the window ---------------------------
# (command, width, height): the windows open at (60, 60) in their default sizes (the contents'
# sizes, with 16 x 33 for the title bar and margins).
WINDOWS = [("window.event_list", 436, 393), ("window.midi_keyboard", 656, 143), ("window.score", 916, 373)]
if goldens:
    os.makedirs(goldens, exist_ok=True)
    g = App(exe, os.path.join(scratch, "goldens"))
    g.settle()
    clip = setup(g)
    notes = [(60, 0, 240), (61, 480, 480), (64, 960, 960), (81, 1440, 1680), (40, 1920, 3840), (67, 2400, 480),
             (50, 3840, 120), (71, 4320, 720)]
    for pitch, start, length in notes:
        g.call("command", {"id": "midi.note_add",
                           "params": {"clip": clip, "pitch": pitch, "start_ticks": start, "length_ticks": length}})
    for look in ("dark", "light"):
        g.call("ui.set", {"theme": look})
        for command, width, height in WINDOWS:
            g.call("command", {"id": command, "params": {"value": True}})
            g.settle()
            shot = os.path.join(g.scratch, f"{command[7:]}-{look}.png")
            g.call("ui.screenshot", {"path": shot})
            g.call("command", {"id": command, "params": {"value": False}})
            cut = os.path.join(g.scratch, f"midi-{command[7:]}-{look}.png")
            subprocess.run(["convert", shot, "-crop", f"{width}x{height}+60+60", "+repage", cut], check=True)
            golden = os.path.join(goldens, os.path.basename(cut))
            if os.environ.get("ZADOZIV_UPDATE_GOLDENS") or not os.path.exists(golden):
                subprocess.run(["cp", cut, golden], check=True)
                print("wrote", golden)
                continue
            diff = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", cut, golden, "null:"],
                                  capture_output=True, text=True)
            check(f"{os.path.basename(cut)} as its golden", float(diff.stderr.split()[0]) <= width * height / 1000,
                  diff.stderr)
    g.quit()
print("done")
