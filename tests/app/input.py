#!/usr/bin/env python3
"""Mouse, wheel and keyboard input of the real program under an X server of its own, on
the demo session: every case runs twice, as real X input (xdotool) and over the control
channel, and both must give the same result.

- A click on the toolbar's Play plays; Space then stops (the clicked button keeps no
  keyboard focus); in the mix window, after a click on a strip's "M", Space plays and
  stops and leaves the mute as the click set it.
- The palette's "Bounce Mix" row chosen with Enter shows the Bounce Mix dialog and
  writes nothing (the Enter does not also confirm the dialog).
- A left press held still 0.8 s on a clip, then released, selects the clip and opens no
  menu.
- Over the lanes the wheel scrolls up and down, with Shift sideways, with Ctrl (and a
  pinch) zooms keeping the time under the pointer.
- Shift+Right and Ctrl+A over the MIDI roll leave the undo history and the modified flag
  as they were.
- With the palette open, New Tracks opened from the menu and Enter add the tracks and
  run nothing else; then a clip's Rename dialog opened with Ctrl+Alt+Shift+R takes the
  name typed next (the modifiers are let go after their key) and Enter renames the clip.
- The DirizAzoza window clicked last keeps the keys typed there ("3", "." and Enter
  neither nudge the selected clip nor add a marker, Delete and Backspace leave the notes
  selected in its MIDI editor); a click on the lanes gives them back.
  A click on the toolbar's "Tempo", beside its number, types the tempo (the digits and
  Enter change neither the zoom nor the markers).
- A modal layer takes the keys: while New Tracks, a running bounce, the save prompt or
  "Importing …" is up, Backspace and Right over the MIDI roll with notes selected, Space,
  Ctrl+M and Ctrl+Shift+N (and Shift+Up and a file dropped by a real XDND drag under the
  import) change neither the undo history, the transport, the selected notes nor the
  modal in front; the status line says why the drop was refused, and once the import is
  gone the same drop is imported and the line says so.
No click is repeated: a lost input is a fault.

usage: input.py <zadoziv executable> <scratch folder> [a|b]
The cases come in two halves, "a" (up to the wheel) and "b" (from the MIDI roll on), so
that each half runs as a test of its own; without a half, all of them run.
Any failed check raises (non-zero exit status)."""
import os, struct, subprocess, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hands  # noqa: E402
import launch  # noqa: E402
import menus_support as ms  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]
HALF = sys.argv[3] if len(sys.argv) > 3 else None


def runs(half):
    return HALF in (None, half)


os.makedirs(scratch, exist_ok=True)
check = ms.check
SIZE = (1600, 1000)
launch.own_x_server(SIZE[0] + 40, SIZE[1] + 40)

# Places in the 1600 x 1000 window: the toolbar's Play key, a spot in the lanes, one on
# the first Kick clip (a clip's lower half: the grabber of the smart tool), one on the
# Keys clip, one over the MIDI editor's roll once it is open below the lanes.
PLAY = (1228, 46)
LANES = (900, 400)
KICK_CLIP = (560, 270)
KEYS_CLIP = (600, 725)
ROLL = (800, 745)
KICK_MUTE = (80, 439)  # the Kick strip's "M" in the mix window
TEMPO_LABEL = (1360, 77)  # the toolbar's "Tempo", left of its number


def fresh():
    app = ms.App(exe, os.path.join(scratch, "run"), size=SIZE)
    app.settle()
    app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    app.settle()
    app.call("command", {"id": "edit.select_none", "params": {}})
    app.settle()
    return app


def both(name, case):
    return hands.both(name, case, fresh)


def inspect(app):
    return app.call("ui.inspect")


def session(app):
    return app.call("session.inspect", {"detail": "full"})


def files_under(folder):
    out = set()
    for root, _, names in os.walk(folder):
        if "cfg" in os.path.relpath(root, folder).split(os.sep):
            continue
        out |= {os.path.join(root, n) for n in names}
    return out


# --- A clicked button leaves Space to the shortcuts -------------------------------------
def play_then_space(h):
    h.click(PLAY)
    playing = inspect(h.app)["playing"]
    h.key("space", "Space")
    out = {"after the click": playing, "after Space": inspect(h.app)["playing"]}
    # A strip's button in the mix window keeps no focus either: Space plays and stops
    # and never clicks the button again.
    h.app.call("command", {"id": "window.mix"})
    h.app.settle()
    h.click(KICK_MUTE)
    h.key("space", "Space")
    out["mix: after M and Space"] = inspect(h.app)["playing"]
    h.key("space", "Space")
    out["mix: after Space again"] = inspect(h.app)["playing"]
    out["mix: Kick muted"] = session(h.app)["tracks"][0]["mute"]
    return out


if runs("a"):
    r = both("Play clicked, then Space; a strip's M clicked, then Space", play_then_space)
    check("a click on Play plays, Space then stops; after a click on a strip's M, Space plays and stops",
          r == {"after the click": True, "after Space": False, "mix: after M and Space": True,
                "mix: after Space again": False, "mix: Kick muted": True}, r)


# --- One Enter: the palette's row opens the dialog, which it does not confirm -----------
def palette_bounce(h):
    home = h.app.scratch
    before = files_under(home)
    h.app.call("command", {"id": "window.search"})
    h.app.settle()
    h.text("Bounce Mix")
    h.key("Return", "Enter")
    ui = inspect(h.app)
    written = sorted(files_under(home) - before)
    h.key("Escape", "Escape")
    return {"dialog": ui["dialog"], "palette": ui["ui"]["show_search"], "written": written,
            "after Escape": inspect(h.app)["dialog"]}


if runs("a"):
    r = both("the palette's Bounce Mix with Enter", palette_bounce)
    check("Enter on \"Bounce Mix\" shows the dialog, closes the palette and writes nothing",
          r["dialog"] is not None and "ounce" in str(r["dialog"]) and not r["palette"] and not r["written"], r)


# --- A press held still is a click, not a menu -----------------------------------------
def held_press(h):
    h.hold(KICK_CLIP, 0.8)
    return {"clips": session(h.app)["selection"]["clips"], "menu": inspect(h.app)["popup_open"]}


if runs("a"):
    r = both("a left press held 0.8 s on a clip", held_press)
    check("the held press selects the clip and opens no menu", r == {"clips": [4], "menu": False}, r)


# --- The wheel over the lanes -----------------------------------------------------------
def lanes_wheel(h):
    out = {}
    t = inspect(h.app)["edit_layout"]["timeline"]

    def view():
        # The zoom to a tenth of a sample per point: the channel's steps and the wheel's
        # turns multiply the same factor in a different order.
        z = session(h.app)["zoom"]
        return {"scroll_y": inspect(h.app)["edit_layout"]["scroll_y"], "scroll": z["scroll"],
                "samples_per_px": round(z["samples_per_px"], 1)}

    def sample_at(v, x):
        return v["scroll"] + (x - t[0]) * v["samples_per_px"]

    out["start"] = view()
    h.wheel(LANES, 3)
    out["wheel down"] = view()
    h.wheel(LANES, 4, ("shift",))
    out["Shift+wheel down"] = view()
    h.wheel(LANES, -2, ("ctrl",))
    out["Ctrl+wheel up"] = view()
    h.app.call("ui.zoom", {"x": LANES[0], "y": LANES[1], "factor": 1.5})
    h.app.settle()
    out["ui.zoom 1.5"] = view()
    out["under the pointer"] = [round(sample_at(out[k], LANES[0])) for k in ("Shift+wheel down", "Ctrl+wheel up",
                                                                            "ui.zoom 1.5")]
    return out


if runs("a"):
    r = both("the wheel over the lanes", lanes_wheel)
    s0, s1, s2, s3, s4 = (r[k] for k in ("start", "wheel down", "Shift+wheel down", "Ctrl+wheel up", "ui.zoom 1.5"))
    check("the wheel scrolls the lanes down", s1["scroll_y"] > s0["scroll_y"] and s1["scroll"] == s0["scroll"], r)
    check("Shift+wheel scrolls them sideways", s2["scroll"] > s1["scroll"] and s2["scroll_y"] == s1["scroll_y"], r)
    check("Ctrl+wheel zooms in", s3["samples_per_px"] < s2["samples_per_px"], r)
    check("a pinch (ui.zoom) zooms in", s4["samples_per_px"] < s3["samples_per_px"], r)
    under = r["under the pointer"]
    check("zooming keeps the time under the pointer", max(under) - min(under) <= 2 * s2["samples_per_px"], under)


# --- Keys the MIDI roll takes run no shortcut -------------------------------------------
def roll_keys(h):
    keys = session(h.app)["tracks"]
    clip = next(c["id"] for t in keys if t["name"] == "Keys" for c in t["clips"])
    h.click(KEYS_CLIP)
    h.app.call("command", {"id": "window.midi_editor"})
    h.app.settle()
    editor = inspect(h.app)["midi_editor"]
    h.move(ROLL)
    h.app.settle()

    def state():
        s = session(h.app)
        return {"history": h.app.call("command", {"id": "engine.history"}), "dirty": s["dirty"],
                "tracks": s["selection"]["tracks"]}

    before = state()
    h.key("Right", "ArrowRight", shift=True)
    after_shift_right = state()
    h.key("a", "A", ctrl=True)
    after_ctrl_a = state()
    return {"editor": editor["clip"] is not None, "before": before, "Shift+Right": after_shift_right,
            "Ctrl+A": after_ctrl_a, "clip": clip}


if runs("b"):
    r = both("Shift+Right and Ctrl+A over the MIDI roll", roll_keys)
    check("the MIDI editor is open", r["editor"], r)
    check("Shift+Right over the roll leaves the history and the modified flag", r["Shift+Right"] == r["before"], r)
    check("Ctrl+A over the roll leaves the history, the flag and the track selection",
          r["Ctrl+A"]["history"] == r["before"]["history"] and r["Ctrl+A"]["dirty"] == r["before"]["dirty"] and
          r["Ctrl+A"]["tracks"] == r["before"]["tracks"], r)


# --- A dialog opened over the palette gets the Enter alone ------------------------------
def palette_then_new_tracks(h):
    before = len(session(h.app)["tracks"])
    h.app.call("command", {"id": "window.search"})
    h.app.settle()
    h.app.call("ui.menu.invoke", {"path": "Track > New..."})
    h.app.settle()
    ui = inspect(h.app)
    h.key("Return", "Enter")
    s = session(h.app)
    after = inspect(h.app)
    history = h.app.call("command", {"id": "engine.history"})
    h.click(KICK_CLIP)
    h.key("r", "R", ctrl=True, alt=True, shift=True)  # Rename..., its name field takes the keys
    renaming = inspect(h.app)["dialog"]
    h.text("hello")
    h.key("Return", "Enter")
    return {"dialog": ui["dialog"], "palette": ui["ui"]["show_search"], "added": len(s["tracks"]) - before,
            "dialog after": after["dialog"], "palette after": after["ui"]["show_search"], "history": history,
            "renaming": renaming, "named": [c["name"] for t in session(h.app)["tracks"] for c in t["clips"]
                                            if "hello" in c["name"]]}


if runs("b"):
    r = both("palette open, New Tracks, Enter", palette_then_new_tracks)
    check("New Tracks closes the palette, Enter adds the tracks and nothing else",
          r["dialog"] is not None and not r["palette"] and r["added"] >= 1 and r["dialog after"] is None and
          not r["palette after"] and len(r["history"]["undo"]) == 1, r)
    check("Ctrl+Alt+Shift+R on a clip, then its name typed: the clip takes that name",
          r["renaming"] is not None and len(r["named"]) == 1, r)


# --- A modal layer takes the keys -------------------------------------------------------
# The keys tried under each modal, as X names them and as the channel does.
UNDER_MODAL = [("BackSpace", "Backspace", {}), ("Right", "ArrowRight", {}), ("space", "Space", {}),
               ("m", "M", {"ctrl": True}), ("n", "N", {"ctrl": True, "shift": True})]
# Three and a half hours to bounce (the limit is four), normalised: its measuring pass
# writes nothing and lasts minutes, far longer than the keys take, so the keys come while
# the bounce runs on any machine.
LONG_BOUNCE = int(3.5 * 3600 * 48000)
BIG_IMPORT = 1 << 30


def modal_keys(h):
    app = h.app
    h.click(KEYS_CLIP)
    app.call("command", {"id": "window.midi_editor"})
    app.settle()
    h.move(ROLL)
    app.settle()
    h.key("a", "A", ctrl=True)  # every note of the clip selected, the pointer over the roll

    def state():
        ui = inspect(app)
        return {"history": app.call("command", {"id": "engine.history"}), "playing": ui["playing"],
                "modal": ui["modal"], "dialog": ui["dialog"], "notes": ui["midi_editor"]["selected_notes"]}

    def new_tracks():
        app.call("ui.menu.invoke", {"path": "Track > New..."})

    def save_prompt():
        app.call("command", {"id": "markers.add", "params": {}})  # a change to save
        app.call("ui.menu.invoke", {"path": "File > Close", "id": "session.close"})

    def bounce():
        app.call("command", {"id": "edit.select", "params": {"start": 0, "end": LONG_BOUNCE}})
        app.call("ui.menu.invoke", {"path": "File > Bounce Mix..."})
        dialog = ms.dialog_rows(app)
        app.call("ui.click", dialog.checkbox(3))  # "Normalize to -0.1 dBFS"
        app.settle()
        app.call("ui.key", {"key": "Enter"})

    def big_import():
        # A sparse WAV of a gigabyte decodes for far longer than the keys take; Escape
        # cancels it.
        path = os.path.join(app.scratch, "big.wav")
        frames = (BIG_IMPORT - 44) // 2
        with open(path, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + 2 * frames) + b"WAVEfmt " +
                    struct.pack("<IHHIIHH", 16, 1, 1, 48000, 96000, 2, 16) + b"data" + struct.pack("<I", 2 * frames))
            f.truncate(BIG_IMPORT)
        app.call("command", {"id": "file.import_audio", "params": {"path": path}})

    def drop_file():
        """A real XDND drag of a small WAV dropped on the lanes."""
        tone = os.path.join(app.scratch, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", "0.2", "sine", "440"],
                       check=True)
        wid = launch.find_window("Dazuvoda Ridoz", pid=app.p.pid)
        geo = dict(line.split("=") for line in subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                                                               check=True, capture_output=True, text=True).stdout.split())
        x, y = int(geo["X"]), int(geo["Y"])
        drag = subprocess.Popen([os.environ["ZADOZIV_XDND_SOURCE"], wid, tone], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        for step in ("enter", f"move {x + LANES[0]} {y + LANES[1]}", "drop"):
            drag.stdin.write(step + "\n")
            drag.stdin.flush()
            drag.stdout.readline()
            app.frame()
        drag.stdin.close()
        check("the drag source ends well", drag.wait(timeout=30) == 0)

    out = {"selected": state()["notes"]}
    for name, open_modal in (("New Tracks", new_tracks), ("the save prompt", save_prompt), ("a bounce", bounce),
                             ("an import", big_import)):
        open_modal()
        app.settle()
        before = state()
        for xname, key, mods in UNDER_MODAL + ([("Up", "ArrowUp", {"shift": True})] if name == "an import" else []):
            h.key(xname, key, settle=False, **mods)
            app.frame()
        if name == "an import":
            drop_file()
        app.settle()
        out[name] = {"before": before, "after the keys": state(), "said": inspect(app)["status"]}
        h.key("Escape", "Escape")  # closes the dialog, the prompt, cancels the bounce
        out[name]["after Escape"] = inspect(app)["modal"]
    # The drop refused under the import, then the same drop: the line tells the import.
    drop_file()
    app.settle()
    out["dropped again"] = inspect(app)["status"]
    return out


# --- A floating window in front keeps the keys; a near miss of the tempo types it ----------
def window_in_front_keys(h):
    app = h.app
    h.click(KEYS_CLIP)
    app.call("command", {"id": "window.midi_editor"})
    app.settle()
    h.move(ROLL)
    app.settle()
    h.key("a", "A", ctrl=True)  # every note of the Keys clip selected, the MIDI editor drawn under the window
    app.call("ui.menu.invoke", {"path": "DirizAzoza > Other > Gain"})
    app.settle()
    x, y = next(w["rect"] for w in app.call("ui.layout_check")["windows"] if w["title"].startswith("DirizAzoza"))[:2]

    def state():
        s = session(app)
        return {"clips": s["selection"]["clips"], "starts": [c["start"] for t in s["tracks"] for c in t["clips"]],
                "markers": len(s["markers"]), "zoom": s["zoom"],
                "tempo": s["tempo"], "undo": app.call("command", {"id": "engine.history"})["undo"],
                "notes": len(inspect(app)["midi_editor"]["selected_notes"])}

    before = state()
    h.click((x + 130, y + 35))  # its Gain slider
    for xname, name in (("3", "3"), ("period", "Period"), ("Return", "Enter"), ("Delete", "Delete"),
                        ("BackSpace", "Backspace")):
        h.key(xname, name)
    out = {"selected": len(before["clips"]) == 1 and before["notes"] > 0,
           "typed in the window": launch.differences(before, state())}
    h.click(LANES)
    h.key("Return", "Enter")
    out["markers after Enter over the lanes"] = state()["markers"] - before["markers"]
    before = state()
    h.click(TEMPO_LABEL)
    h.text("120")
    h.key("Return", "Enter")
    after = state()
    out["after the tempo typed"] = {"tempo": after["tempo"], "zoom": after["zoom"] == before["zoom"],
                                    "markers": after["markers"] - before["markers"]}
    return out


if runs("b"):
    os.environ["ZADOZIV_LAYOUT_CHECK"] = "1"  # ui.layout_check tells where the DirizAzoza window stands
    r = both("keys in the DirizAzoza window, the tempo typed after a near miss", window_in_front_keys)
    del os.environ["ZADOZIV_LAYOUT_CHECK"]
    check("keys typed into the DirizAzoza window clicked last reach nothing in the edit window (Delete leaves the "
          "notes selected in the MIDI editor)", r["selected"] and r["typed in the window"] == "", r)
    check("once the lanes are clicked, Enter adds a marker again", r["markers after Enter over the lanes"] == 1, r)
    check("a click on the toolbar's Tempo label types the tempo, the digits and Enter do nothing else",
          r["after the tempo typed"] == {"tempo": [{"bpm": 120.0, "tick": 0}], "zoom": True, "markers": 0},
          r["after the tempo typed"])

if runs("b"):
    r = both("keys under a modal", modal_keys)
    check("notes are selected over the roll", len(r["selected"]) > 0, r["selected"])
    for name, modal in (("New Tracks", "new_tracks"), ("the save prompt", "save_changes"), ("a bounce", "bounce_progress"),
                        ("an import", "import_progress")):
        row = r[name]
        check(f"{name} is the modal in front", row["before"]["modal"] == modal, row["before"])
        check(f"the keys under {name} change nothing", row["after the keys"] == row["before"],
              launch.differences(row["before"], row["after the keys"]))
        check(f"Escape closes {name}", row["after Escape"] is None, row)
    check("a drop under the import is refused, and the status line says why",
          r["an import"]["said"] == "Nothing was dropped: close the dialog in front first.", r["an import"]["said"])
    check("dropped again once the import is gone, the status line tells the import",
          r["dropped again"] == "Imported “tone.wav”", r["dropped again"])
print("done")
