"""What a key press comes to before the shortcut texts, written out from the key tables
as prose reads them, one branch per row, to check the program's table-driven evaluator.

Input lines: key name, the four modifiers as 0/1 (Alt Ctrl Shift Cmd), mac, Edit in front,
commands focus, then the program's outcome, tab-separated. Prints the mismatches and
"<n> lines checked".

The fixture session: tracks 1 to 4 in that order, track 3 hidden, tracks 4 and 3
selected, edit mode Slip."""
import json
import sys

ORDER = [1, 2, 3, 4]
SHOWN = [1, 2, 4]
SELECTED = {3, 4}
NEXT_MODE = "spot"  # after Slip

E = "stage E"
B = "stage B"


def run(cid, params=None):
    return "run %s %s" % (cid, json.dumps(params or {}, sort_keys=True, separators=(",", ":")))


def height(cid, alt, shift):
    tracks = [t for t in ORDER if t in SELECTED or (alt and not shift and t in SHOWN)]
    return run(cid, {"tracks": tracks} if tracks else {})


def fixed(key, alt, ctrl, shift, cmd, mac, edit):
    nomod = not (alt or ctrl or shift or cmd)
    digit = int(key) if key.isdigit() else None
    if key in ("Down", "Up"):
        word = "down" if key == "Down" else "up"
        if ctrl:
            if shift and not alt:
                return E if mac else run("clip.gain_nudge_" + word)
            return height("track.height_" + word, alt, shift)
    if key == "Tab":
        if cmd and (mac or alt):
            return E
        if not cmd and mac and ctrl:
            return E
        return run("edit.tab", {"back": alt or (ctrl and not mac), "extend": shift})
    if key == "Enter" and nomod:
        return run("markers.add")
    if key == "Space":
        if cmd:
            return run("transport.record")
        if alt:
            return E
        if shift:
            return run("transport.half_speed")
        return run("transport.toggle")
    if key in ("Colon", "Semicolon") and mac and ctrl and shift and not alt:
        return E if cmd else run("edit.extend_selection_down")
    if key in ("OpenBracket", "CloseBracket") and cmd and alt and not shift and not (mac and ctrl):
        return run("view.waveform_zoom", {"factor": 0.5 if key == "OpenBracket" else 2.0})
    if key == "Backtick" and nomod:
        return run("edit.mode", {"mode": NEXT_MODE})
    if key in ("Minus", "Plus"):
        d = -1 if key == "Minus" else 1
        if cmd:
            return E
        if not edit:
            return E
        if not shift:
            return run("edit.nudge", {"direction": d})
        if not ctrl:
            return run("view.nudge" if alt else "view.grid", {"step": d})
        return run("edit.nudge", {"direction": d})
    if key == "Equals":
        if cmd:
            return E if mac and ctrl else run("window.toggle_mix_edit")
        if shift and not ctrl and edit:
            return run("view.nudge" if alt else "view.grid", {"step": 1})
        return E
    if digit is not None:
        if digit <= 5 and cmd and alt and not shift and not (mac and ctrl):
            return run("clip.rating", {"rating": digit})
        if 1 <= digit <= 5 and mac and cmd and ctrl and not alt and not shift:
            return run("view.zoom_preset", {"preset": digit})
        if 1 <= digit <= 4:
            if alt and not (ctrl or shift or cmd):
                return "mode_key %d" % digit
            if alt and (shift or ctrl) and not cmd:
                return E
            if alt and cmd:
                return E
    if key == "S" and mac and ctrl and cmd:
        return run("window.search")
    if nomod:
        if key in ("F1", "F2", "F3", "F4"):
            return "mode_key %s" % key[1:]
        tools = {"F5": "zoom", "F6": "trim", "F7": "selector", "F8": "grabber", "F9": "scrubber", "F10": "pencil"}
        if key in tools:
            return run("edit.tool", {"tool": tools[key]})
        if key == "F12":
            return run("transport.record")
    return B


SINGLE = {
    "Colon": (E, run("edit.extend_selection_down")),
    "Semicolon": ("move_selection 1", run("edit.extend_selection_down")),
    "P": ("move_selection -1", run("edit.extend_selection_up")),
    "Z": (run("edit.undo"), run("edit.redo")),
    "Comma": (run("edit.nudge", {"direction": -1, "next": False}), None),
    "Period": (run("edit.nudge", {"direction": 1, "next": False}), None),
    "M": (run("edit.nudge", {"direction": -1, "next": True}), None),
    "Slash": (run("edit.nudge", {"direction": 1, "next": True}), None),
    "OpenBracket": (run("transport.play_selection"), None),
    "CloseBracket": (run("edit.play_timeline"), None),
    "Quote": ("tab_clip forward", None),
    "L": ("tab_clip back", None),
    "0": (run("edit.timeline_to_selection"), None),
    "A": (run("edit.trim_start_to_insertion"), None),
    "B": (run("edit.separate"), None),
    "C": (run("edit.copy"), None),
    "D": (run("edit.fade_to_start"), None),
    "E": ("zoom_toggle", None),
    "F": (run("edit.fades_create"), None),
    "G": (run("edit.fade_to_end"), None),
    "N": (run("options.insertion_follows_playback"), None),
    "O": (run("edit.selection_to_timeline"), None),
    "R": (run("view.zoom_out"), None),
    "S": (run("edit.trim_end_to_insertion"), None),
    "T": (run("view.zoom_in"), None),
    "V": (run("edit.paste"), None),
    "X": (run("edit.cut"), None),
}
for n in range(1, 6):
    SINGLE[str(n)] = (run("view.zoom_preset", {"preset": n}), None)


def zoom_keys(key, nomod):
    if key == "R" and nomod:
        return run("view.zoom_out")
    if key == "T" and nomod:
        return run("view.zoom_in")
    return E


def outcome(key, alt, ctrl, shift, cmd, mac, edit, focus):
    r = fixed(key, alt, ctrl, shift, cmd, mac, edit)
    if r != B:
        return r
    nomod = not (alt or ctrl or shift or cmd)
    if alt or cmd or ctrl or not (edit and focus):
        return zoom_keys(key, nomod)
    plain, shifted = SINGLE.get(key, (E, None))
    if not shift:
        return plain
    return shifted if shifted is not None else zoom_keys(key, nomod)


def main():
    bad = 0
    n = 0
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            key, mods, mac, edit, focus, got = line.rstrip("\n").split("\t")
            alt, ctrl, shift, cmd = (c == "1" for c in mods)
            want = outcome(key, alt, ctrl, shift, cmd, mac == "1", edit == "1", focus == "1")
            n += 1
            if want != got:
                bad += 1
                if bad <= 30:
                    print("mismatch: %s %s mac=%s edit=%s focus=%s: got %r, want %r" % (key, mods, mac, edit, focus, got, want))
    print("%d lines checked" % n)
    sys.exit(1 if bad else 0)


main()
