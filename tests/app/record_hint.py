#!/usr/bin/env python3
"""The record hint shows at the one Record key the user can see, on the demo session with
no track armed: in the edit window and in the mix window, with the Transport window
closed, open, or its Record key clicked and the window closed after; and in the mix
window of a session without tracks. Recording is asked
for with Ctrl+Space, or with a click on a Record key. Where the hint shows is decided by
what is visible, never by which key asked: under the Transport window's Record key while
that window is open (it floats in front), else under the toolbar's in the edit window,
else under the first strip's record button in the mix window (at the strips' top-left
corner when no strip has one). Every row runs as real X
input (xdotool) and over the control channel; both must give the same places. At scale
1.5, where the toolbar's transport starts scrolled out of sight, the hint hangs under a
Record key that shows.

usage: record_hint.py <zadoziv executable> <scratch folder>
Any failed check raises (non-zero exit status)."""
import os, subprocess, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hands  # noqa: E402
import launch  # noqa: E402
import menus_support as ms  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]
os.makedirs(scratch, exist_ok=True)
SIZE = (1600, 1000)
launch.own_x_server(SIZE[0] + 40, SIZE[1] + 40)
os.environ["ZADOZIV_LAYOUT_CHECK"] = "1"  # ui.layout_check lists the windows shown, hints among them

TOOLBAR_RECORD = (1269, 46)  # the toolbar's Record key in a 1600 x 1000 window
TOOLBAR_BOTTOM = 102
FIRST_STRIP_RIGHT = 106  # the mix window's first strip, the track lists hidden


def transport_keys(rect):
    """The Transport window's Record key (the seventh of its 34-point keys, 6 apart, inside
    the 8-point margin, under the title bar) and its close button, from its rectangle."""
    left, top, right = rect[0], rect[1], rect[2]
    return {"record": (left + 8 + 6 * 40 + 17, top + 39), "close": (right - 15, top + 9)}


def shown(app):
    """The hints shown and the Transport window's rectangle, as the last frame drew them."""
    windows = app.call("ui.layout_check")["windows"]
    return ([w["rect"] for w in windows if w["title"] == "hint"],
            next((w["rect"] for w in windows if w["title"] == "Transport"), None))


def place(app):
    """Where the one hint shows: "toolbar", "transport", "strip" (the mix window's, or
    "corner" with no strip to show it: the strips' area's top-left); "none" or "several"."""
    hints, transport = shown(app)
    if len(hints) != 1:
        return "none" if not hints else "several"
    left, top, right = hints[0][0], hints[0][1], hints[0][2]
    if transport:
        key = transport_keys(transport)["record"]
        if abs(left - (key[0] - 17)) <= 2 and abs(top - (key[1] + 13)) <= 2:
            return "transport"
    if app.call("ui.inspect")["ui"]["window"] == "Mix":
        # The first strip spans x 8..106 under the 24-point menu bar; its record button
        # stands below its sections, some 200 points down.
        if app.call("session.inspect")["tracks"]:
            return "strip" if left < FIRST_STRIP_RIGHT and top > 200 else f"elsewhere {hints[0]}"
        return "corner" if left <= 10 and top <= 40 else f"elsewhere {hints[0]}"
    if top <= TOOLBAR_BOTTOM and left <= TOOLBAR_RECORD[0] <= right:
        return "toolbar"
    return f"elsewhere {hints[0]}"


# window, the Transport window, how recording is asked, where the hint shows
ROWS = [
    ("Edit", "closed", "Ctrl+Space", "toolbar"),
    ("Edit", "open", "Ctrl+Space", "transport"),
    ("Edit", "open", "the toolbar's Record", "transport"),
    ("Edit", "its Record clicked, then closed", "Ctrl+Space", "toolbar"),
    ("Mix", "closed", "Ctrl+Space", "strip"),
    ("Mix", "open", "Ctrl+Space", "transport"),
    ("Mix", "its Record clicked, then closed", "Ctrl+Space", "strip"),
    ("Mix", "closed, no track", "Ctrl+Space", "corner"),
]


def run_rows(real):
    app = ms.App(exe, os.path.join(scratch, "real" if real else "channel"), size=SIZE)
    app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    app.settle()
    h = hands.Hand(app, real)
    out = {}
    for window, transport, ask, _ in ROWS:
        if transport.endswith("no track"):
            app.call("command", {"id": "session.new", "params": {"name": "Empty"}})
        app.call("command", {"id": "window.mix" if window == "Mix" else "window.edit"})
        app.call("command", {"id": "window.transport", "params": {"value": not transport.startswith("closed")}})
        app.settle()
        if transport.startswith("its Record"):
            keys = transport_keys(shown(app)[1])
            h.click(keys["record"])
            out[(window, "Transport's Record clicked")] = place(app)
            h.click(keys["close"])
        if ask == "Ctrl+Space":
            h.key("space", "Space", ctrl=True)
        else:
            h.click(TOOLBAR_RECORD)
        out[(window, transport, ask)] = place(app)
    armed = [t["name"] for t in app.call("session.inspect")["tracks"] if t.get("record_arm")]
    app.quit()
    return out, armed


def record_key_under(app, hint):
    """Whether the Record key (its red icon) shows where the hint hangs: above the hint,
    within its width, in the top row (28 points) of the transport box whose bottom the
    hint hangs from (64 points tall)."""
    shot = os.path.join(app.scratch, "scaled-hint.png")
    app.call("ui.screenshot", {"path": shot})
    scale = SCALED
    left, top = round(hint[0] * scale), round((hint[1] - 64) * scale)
    w, h = round((hint[2] - hint[0]) * scale), round(28 * scale)
    if left < 0 or top < 0 or left + w > SIZE[0] or hint[1] * scale > SIZE[1]:
        return False
    px = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{left}+{top}", "+repage", "-alpha", "off", "-depth", "8",
                        "rgb:-"], capture_output=True, check=True).stdout
    reds = [(0xD6, 0x34, 0x2E), (0xBE, 0x2A, 0x26)]
    return any(all(abs(px[i + k] - red[k]) <= 12 for k in range(3)) for i in range(0, len(px), 3) for red in reds)


def scaled_hint(real):
    """At scale 1.5 the toolbar scrolls and its transport starts out of sight: Ctrl+Space
    shows the hint at a Record key the user sees."""
    app = ms.App(exe, os.path.join(scratch, "scaled-real" if real else "scaled-channel"), size=SIZE, scale=SCALED)
    app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    app.settle()
    hands.Hand(app, real).key("space", "Space", ctrl=True)
    app.settle()
    hints = shown(app)[0]
    ok = len(hints) == 1 and record_key_under(app, hints[0])
    app.quit()
    return ok, hints


SCALED = 1.5
for real in (True, False):
    ok, hints = scaled_hint(real)
    ms.check(f"{'X input' if real else 'the channel'}: at scale {SCALED} the hint hangs under a Record key in sight",
             ok, hints)

results = [run_rows(real) for real in (True, False)]
for (out, armed), how in zip(results, ("X input", "the channel")):
    ms.check(f"{how}: no track was armed along the way", not armed, armed)
    for window, transport, ask, where in ROWS:
        got = out[(window, transport, ask)]
        ms.check(f"{how}: {window} window, Transport {transport}, {ask}: the hint under the {where}'s key",
                 got == where, got)
    for window in ("Edit", "Mix"):
        got = out[(window, "Transport's Record clicked")]
        ms.check(f"{how}: {window} window: a click on the Transport's Record shows the hint there", got == "transport", got)
ms.check("X input and the channel give the same places", results[0] == results[1],
         launch.differences(results[0][0], results[1][0]))
print("done")
