#!/usr/bin/env python3
"""The menus of the real program under an X server: the menu list and the parity report,
every path of the menu tree invoked over the control channel on a fresh demo session with
the dialog it opens checked against the dialog table, and one item of each top menu
chosen by clicks over the channel and as real X input (xdotool), giving the same
inspection and the same picture.

usage: menus.py <zadoziv executable> <scratch folder>
Any failed check raises (non-zero exit status)."""
import os, subprocess, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from menus_support import App as Started, bar_menus, check, gray, menu_rows, popup_right  # noqa: E402
from launch import find_window, without_status  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]


def App():
    return Started(exe, scratch)


# --- The dialog table, transcribed: the dialog a command opens from a menu. -------------
FIXED = {"track.new": "new_tracks", "session.new": "new_session", "file.bounce_mix": "bounce",
         "edit.shift": "number", "edit.repeat": "number", "event.quantize": "number", "event.transpose": "number",
         "track.group": "group", "session.open": "path", "file.import_midi": "path", "file.import_audio": "path",
         "session.save_as": "path", "session.save_copy": "path", "file.score_setup": "score_setup",
         "setup.session": "session", "edit.fades_create": "fades", "edit.strip_silence": "strip_silence",
         "ui.bounce_dialog": "bounce", "ui.new_tracks_dialog": "new_tracks"}
WINDOW_ALIASES = {"Setup > Appearance", "Setup > Hardware...", "Setup > Playback Engine...", "Setup > I/O...",
                  "Setup > Keyboard Shortcuts...", "Event > Dize Vovavuved",
                  "Event > Tempo Operations > Tempo Operations Window",
                  "Event > Time Operations > Time Operations Window",
                  "Event > MIDI Operations > MIDI Operations Window", "Event > MIDI Real-Time Properties"}


# UI commands with a menu path of their own that flip a flag of the UI state.
TOGGLES = {"window.transport": "show_transport", "window.big_counter": "show_big_counter",
           "window.memory_locations": "show_memory_locations", "window.undo_history": "show_undo_history",
           "window.clip_list": "show_clip_list", "window.track_list": "show_tracks_list",
           "window.clip_list_view": "show_clip_list", "window.narrow_mix": "narrow_mix",
           "window.midi_editor": "show_midi_editor", "window.universe": "show_universe", "window.video": "show_video",
           "window.video_universe": "show_video_universe", "window.automation": "show_automation",
           "window.color_palette": "show_color_palette", "window.disk_usage": "show_disk_usage",
           "window.system_usage": "show_system_usage", "window.task_manager": "show_task_manager",
           "window.metadata": "show_metadata", "window.event_list": "show_event_list",
           "window.midi_keyboard": "show_midi_keyboard", "window.configurations": "show_configurations",
           "window.clip_effects": "show_clip_effects", "window.search": "show_search", "window.score": "show_score"}


def first_param(synopsis):
    """The name of the first parameter of a synopsis and whether it is optional."""
    if not synopsis.startswith("{"):
        return None, False
    name = ""
    for ch in synopsis[1:]:
        if ch.isalpha() and ch.islower() or ch == "_":
            name += ch
        else:
            return name, ch == "?"
    return name, False


def expected_dialog(path, command, synopses, session):
    if path in WINDOW_ALIASES or command == "dirizazoza.process":
        return None
    if command in FIXED:
        return FIXED[command]
    if command == "session.save":
        return None if session["path"] else "path"
    if command == "clip.clear":
        return "clear_clips" if session["selected"] else None
    if command == "clip.rename":
        return "rename_clip" if session["selected"] else None
    name, optional = first_param(synopses.get(command, ""))
    if name == "dir" or (name == "path" and (not optional or command == "file.print_score")):
        return "path"
    return None


# --- Menu list, parity, every tree path ------------------------------------------------
app = App()
app.settle()
listed = app.call("ui.menu.list")
check("ui.menu.list has 512 rows", len(listed) == 512, len(listed))
parity = app.call("engine.parity")
with_command = [r["path"] for r in listed if r["command"] is not None]
check("engine.parity counts the listed commands", parity["implemented"] == len(with_command) and
      parity["total"] == 512 and sorted(parity["missing"]) == sorted(r["path"] for r in listed if r["command"] is None),
      (parity["implemented"], len(with_command)))
check("UI paths run UI commands", {r["path"]: r["command"] for r in listed}["Window > Undo History"] ==
      "window.undo_history")
commands = app.call("engine.commands")
synopses = {row["id"]: row["params"] for row in commands}
check("engine.commands lists the 66 UI commands", sum(1 for r in commands if r["params"] == "{}" and
      "disabled_reason" not in r) == 66)

tree_paths = [r["path"] for r in listed] + ["Window > Reset Panel Layout", "Clip > New MIDI Clip",
                                             "Setup > Appearance"]
check("the tree's 515 paths", len(set(tree_paths)) == 515)
start_ui = app.call("ui.inspect")["ui"]
tally = {"dialog": 0, "run": 0, "none": 0}
for path in tree_paths:
    app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    app.call("ui.set", start_ui)
    for _ in range(20):  # no dialog left from the last path
        if app.call("ui.inspect")["dialog"] is None:
            break
        app.call("ui.key", {"key": "Escape"})
        app.frame()
    inspect = app.call("ui.inspect")
    session = {"path": None, "selected": False}
    r = app.request("ui.menu.invoke", {"path": path})
    if not r["ok"]:
        if r["error"] != f"menu item `{path}` is not implemented yet":
            raise AssertionError(f"{path}: {r}")
        tally["none"] += 1
        continue
    command = r["result"]["invoked"]
    want = expected_dialog(path, command, synopses, session)
    got = r["result"]["dialog"]
    after = app.call("ui.inspect")
    if command in ("clip.clear", "clip.rename") and got is not None:
        want = got  # the demo's selection decides
    if not (got == want and after["dialog"] == want):
        raise AssertionError(f"{path} ({command}): dialog {got!r}, inspect {after['dialog']!r}, table {want!r}")
    if path in WINDOW_ALIASES:
        flag = {"Setup > Appearance": None}.get(path, True)
        if flag is not None:
            opened = [k for k, v in after["ui"].items() if k.startswith("show_") and v and not start_ui.get(k)]
            if not opened:
                raise AssertionError(f"{path}: no window opened")
    if command in TOGGLES and after["ui"][TOGGLES[command]] == start_ui[TOGGLES[command]]:
        raise AssertionError(f"{path}: {TOGGLES[command]} did not flip")
    if command == "dirizazoza.process" and after["ui"]["dirizazoza"] in (None, ""):
        raise AssertionError(f"{path}: no process chosen")
    tally["dialog" if want else "run"] += 1
print("ok every tree path invoked:", tally)
check("still running", app.p.poll() is None)
app.quit()


# --- One item per top menu: clicks over the channel and as real X input ------------------
# (top menu, labels below it); a submenu's label comes first.
CHOICES = [("File", ["Bounce Mix..."]), ("Edit", ["Select All"]), ("View", ["Narrow Mix"]), ("Track", ["New..."]),
           ("Clip", ["Rating", "5"]), ("Event", ["MIDI Real-Time Properties"]), ("DirizAzoza", ["Other", "Gain"]),
           ("Options", ["Click"]), ("Setup", ["Session"]),
           ("Window", ["Hide All Floating Windows"])]


def children(paths, parent):
    """The labels directly below a menu, in menu order (the tree's own rules)."""
    out = []
    for p in paths:
        if p.startswith(parent + " > "):
            label = p[len(parent) + 3:].split(" > ")[0]
            if label not in out:
                out.append(label)
    if parent == "Clip":
        out.insert(0, out.pop())
    return out


TREE = [r["path"] for r in listed] + ["Window > Reset Panel Layout", "Clip > New MIDI Clip", "Setup > Appearance"]
# The workspace's "Open Recent" submenu follows "Open" in the File menu.
TREE.insert(max(i for i, p in enumerate(TREE) if p == "File > Open" or p.startswith("File > Open > ")) + 1,
            "File > Open Recent")
NAMES = ["Dazuvoda Ridoz", "File", "Edit", "View", "Track", "Clip", "Event", "DirizAzoza", "Options", "Setup", "Window"]


def choose_all(app, click, key, name):
    """Chooses every item of CHOICES with `click`(x, y); the inspection after each (the
    frame time left out) and a screenshot at the end."""
    seen = []
    for menu, path in CHOICES:
        shot = os.path.join(scratch, "pick.png")
        app.settle()
        app.call("ui.screenshot", {"path": shot})
        labels = bar_menus(gray(shot))
        assert len(labels) >= len(NAMES), labels
        x0, x1 = labels[NAMES.index(menu)]
        click((x0 + x1) // 2, 12)
        left, top, parent = x0 - 4, 26, menu
        for label in path:
            index = children(TREE, parent).index(label)
            app.settle()
            app.call("ui.screenshot", {"path": shot})
            rows = menu_rows(gray(shot), left + 8, top)
            assert index < len(rows), (menu, path, rows)
            y0, y1 = rows[index]
            click(left + 30, (y0 + y1) // 2)
            parent += " > " + label
            left, top = popup_right(gray(shot), left + 10, top + 3), y0 - 8  # a submenu opens beside its entry
        app.settle()
        inspect = app.call("ui.inspect")
        inspect.pop("frame_ms", None)
        inspect.pop("frame_number", None)
        seen.append(inspect)
        key("Escape")
        click(990, 690)  # away from any menu left open
        app.settle()
    # No track selected before the pictures: the edit window's insertion line blinks on
    # selected tracks' rows, and the two runs' pictures are taken at different moments.
    app.call("command", {"id": "edit.select_none", "params": {}})
    app.settle()
    ours = os.path.join(scratch, name + ".png")
    app.call("ui.screenshot", {"path": ours})
    return seen, ours


def fresh():
    a = App()
    a.settle()
    a.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    return a


c = fresh()
channel, channel_shot = choose_all(c, lambda x, y: c.call("ui.click", {"x": x, "y": y}),
                                   lambda k: c.call("ui.key", {"key": k}), "channel")
c.quit()
x = fresh()
wid = find_window("Dazuvoda Ridoz")
subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)


def xclick(px, py):
    subprocess.run(["xdotool", "mousemove", "--window", wid, str(px), str(py), "click", "1"], check=True)


def xkey(k):
    subprocess.run(["xdotool", "key", "--window", wid, k], check=True)


real, real_shot = choose_all(x, xclick, xkey, "xinput")
xcap = os.path.join(scratch, "xcapture.png")
subprocess.run(["import", "-window", wid, xcap], check=True)
x.quit()
for (menu, path), a, b in zip(CHOICES, channel, real):
    check(f"{menu} {path}: same inspection", a == b, f"{a} vs {b}")
effects = {"File": lambda i: i["dialog"] == "bounce", "View": lambda i: i["ui"]["narrow_mix"],
           "Track": lambda i: i["dialog"] == "new_tracks", "Event": lambda i: i["ui"]["show_rtp"],
           "DirizAzoza": lambda i: i["ui"]["dirizazoza"] == "gain", "Setup": lambda i: i["dialog"] == "session",
           "Window": lambda i: i["ui"]["dirizazoza"] is None}  # chosen before, closed now
for (menu, path), a in zip(CHOICES, channel):
    if menu in effects:
        check(f"{menu} {path} took effect", effects[menu](a), a)
diff = subprocess.run(["compare", "-metric", "AE", without_status(channel_shot), without_status(real_shot), "null:"], capture_output=True, text=True)
check("same screenshot", diff.stderr.strip() == "0", diff.stderr)
diff = subprocess.run(["compare", "-metric", "AE", "-alpha", "off", without_status(real_shot), without_status(xcap), "null:"], capture_output=True,
                      text=True)
check("equals the X capture", diff.stderr.strip() == "0", diff.stderr)
print("done")
