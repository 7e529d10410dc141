#!/usr/bin/env python3
"""Texts and marks of the mix window and its neighbours in the real program under an X
server (probe_mix.cpp): Escape in a strip's comments field after typing leaves the text
and the undo history as they were, over the control channel and as real X input
(xdotool) alike; and pictures, in both looks, of the strips with 5.1, 7.1.4 and
third-order Ambisonics meters, a used send's destination popup, the 7-band EQ's and the
synth's plug-in windows, the score view and five tool windows, written to the scratch
folder for looking at.

usage: mix_texts.py <probe executable> <scratch folder>
Starts an X server of its own (1600 x 1300).
Any failed check raises (non-zero exit status)."""
import json, os, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402
from menus_support import check  # noqa: E402

exe, scratch = sys.argv[1:3]

launch.own_x_server(1600, 1300)
env = launch.probe_env(scratch)
PLACES = os.path.join(scratch, "places.json")
VOX = "3"  # the probe session's mono track, with comments and a send to "FX"


class Probe(launch.Client):
    runs = 0

    def __init__(self, *args):
        Probe.runs += 1
        super().__init__([exe, *args], dict(env, HOME=launch.fresh_home(scratch, Probe.runs)))

    def settle(self, frames=4):
        launch.drain(self.call, frames)

    def undo(self):
        h = self.run("engine.history")
        return h["undo"], h["can_redo"]

    def comments(self):
        s = self.call("session.inspect", {"detail": "full"})
        return next(t for t in s["tracks"] if str(t["id"]) == VOX)["comments"]

    def shot(self, name):
        self.settle()
        return self.screenshot(os.path.join(scratch, name + ".png"))


def places():
    for _ in range(100):
        try:
            return json.load(open(PLACES))
        except (OSError, ValueError):
            time.sleep(0.05)
    raise AssertionError("no places")


def centre(r):
    return round((r[0] + r[2]) / 2), round((r[1] + r[3]) / 2)


# --- Escape in the comments field, over the channel and as real input ----------------------
def escape_after_typing(p, click, key, text):
    before = p.undo()
    click(*centre(places()["comments " + VOX]))
    p.settle()
    key("End")
    text(" take 4")
    # Real keys reach the program at their own pace: wait (bounded) for the last one.
    for _ in range(100):
        if p.comments().endswith(" take 4"):
            break
        time.sleep(0.05)
    p.settle()
    typed = p.comments()
    key("Escape")
    for _ in range(100):
        if p.comments() == "lead take 3":
            break
        time.sleep(0.05)
    p.settle()
    return typed, p.comments(), p.undo() == before


c = Probe("--size", "1300", "1150", "--places", PLACES)
c.settle()
channel = escape_after_typing(c, lambda x, y: c.call("ui.click", {"x": x, "y": y}),
                              lambda k: c.call("ui.key", {"key": k}), lambda t: c.call("ui.text", {"text": t}))
check("typing reaches the session (channel)", channel[0] == "lead take 3 take 4", channel)
check("Escape puts the text back (channel)", channel[1] == "lead take 3", channel)
check("Escape leaves the undo history as it was (channel)", channel[2], c.undo())
c.quit()

x = Probe("--size", "1300", "1150", "--places", PLACES)
x.settle()
wid = launch.focus_window("Dazuvoda Ridoz")


def xdo(*args):
    launch.xdo(x, *args)


xinput = escape_after_typing(x, lambda px, py: (xdo("mousemove", "--window", wid, px, py), xdo("click", 1)),
                             lambda k: xdo("key", "--window", wid, k), lambda t: xdo("type", "--window", wid, t))
check("real input gives the same as the channel", xinput == channel, f"{xinput} vs {channel}")
x.quit()

# --- Pictures in both looks ------------------------------------------------------------------
p = Probe("--size", "1500", "1150", "--places", PLACES)
p.settle()
p.run("track.new", {"kind": "audio", "format": "5.1", "name": "Surround"})
p.run("track.new", {"kind": "aux", "format": "3rd Order Ambisonics", "name": "Ambi"})
p.run("track.new", {"kind": "instrument", "instrument": "subtractive_synth", "name": "Synth"})
synth = str(next(t["id"] for t in p.call("session.inspect", {"detail": "full"})["tracks"] if t["name"] == "Synth"))
pictures = []
for look in ("dark", "light"):
    p.run("ui.theme", {"mode": look})
    p.call("ui.set", {"narrow_mix": False})
    pictures.append(p.shot(f"strips-{look}"))
    p.call("ui.set", {"narrow_mix": True})
    pictures.append(p.shot(f"strips-narrow-{look}"))
    p.call("ui.set", {"narrow_mix": False})
    p.settle()
    # The used send's destination popup.
    p.call("ui.click", {"x": centre(places()["Send A " + VOX])[0], "y": centre(places()["Send A " + VOX])[1]})
    p.settle(8)
    check(f"the send popup opens ({look})", p.call("ui.inspect")["popup_open"])
    pictures.append(p.shot(f"send-popup-{look}"))
    p.call("ui.key", {"key": "Escape"})
    p.call("ui.click", {"x": 1490, "y": 8})
    p.settle()
    # The plug-in windows of the 7-band EQ (slot a of Vox) and of the synth, one at a time.
    for name, window in (("eq7", [int(VOX), 0]), ("synth", [int(synth), 18446744073709551615])):
        p.call("ui.set", {"plugin_windows": [window]})
        pictures.append(p.shot(f"plugin-{name}-{look}"))
    p.call("ui.set", {"plugin_windows": []})
p.quit()

# The score view and the tool windows over the edit window.
t = Probe("--size", "1500", "1150")
t.settle()
t.run("window.edit")
t.run("track.new", {"kind": "midi", "name": "Notes"})
notes = next(t["id"] for t in t.call("session.inspect", {"detail": "full"})["tracks"] if t["name"] == "Notes")
clip_id = t.run("midi.new_clip", {"tracks": [notes], "start": 0, "end": 4 * 48000})["clip"]
for i, pitch in enumerate([60, 64, 67, 72, 81, 40]):
    t.run("midi.note_add", {"clip": clip_id, "pitch": pitch, "start_ticks": 480 * i, "length_ticks": 480})
t.run("edit.select", {"clips": [clip_id]})
for look in ("dark", "light"):
    t.run("ui.theme", {"mode": look})
    t.call("ui.set", {"show_score": True})
    pictures.append(t.shot(f"score-{look}"))
    t.call("ui.set", {"show_score": False})
    for flag in ("show_midi_keyboard", "show_metadata", "show_shortcuts", "show_color_palette", "show_automation"):
        t.call("ui.set", {flag: True})
        pictures.append(t.shot(f"{flag[5:]}-{look}"))
        t.call("ui.set", {flag: False})
t.quit()
check("every picture written", all(os.path.getsize(f) > 0 for f in pictures), pictures)
print("done")
