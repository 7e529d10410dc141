#!/usr/bin/env python3
"""The menus and dialogs as drawn by the real program, in both looks, against golden
images: the bar with an open menu, each dialog the menus open, the DirizAzoza window and
the bounce progress window (its moving bar and figure masked).

usage: menus_look.py <zadoziv executable> <scratch folder> <goldens folder>
With ZADOZIV_UPDATE_GOLDENS=1 the pictures are written as the new goldens.
Any failed check raises (non-zero exit status)."""
import os, subprocess, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import menus_support as ms  # noqa: E402

exe, scratch, goldens = sys.argv[1], sys.argv[2], sys.argv[3]
update = os.environ.get("ZADOZIV_UPDATE_GOLDENS") == "1"
check = ms.check

# (golden, how to open it): a menu path to invoke, or a function of the app.
DIALOGS = [("dialog-new-tracks", "Track > New..."), ("dialog-new-session", "File > New..."),
           ("dialog-bounce", "File > Bounce Mix..."), ("dialog-path", "File > Save Session As..."),
           ("dialog-number", "Edit > Shift..."), ("dialog-fades", "Edit > Fades > Create..."),
           ("dialog-strip-silence", "Edit > Strip Silence"), ("dialog-group", "Track > Group..."),
           ("dialog-session", "Setup > Session"), ("dialog-score-setup", "File > Score Setup..."),
           ("dialog-save-changes", "File > Close Session"), ("dirizazoza-gain", "DirizAzoza > Other > Gain")]


def compare(name, shot, mask=None):
    # The edit window's status bar shows the frame time, which changes from frame to frame.
    shot = ms.without_status(shot)
    golden = os.path.join(goldens, name + ".png")
    if mask:
        for path in (shot,) + ((golden,) if os.path.exists(golden) and not update else ()):
            if path == golden:
                masked = os.path.join(scratch, name + "-golden-masked.png")
                subprocess.run(["convert", golden, "-fill", "black", "-draw", mask, masked], check=True)
                golden_cmp = masked
            else:
                subprocess.run(["convert", shot, "-fill", "black", "-draw", mask, shot], check=True)
    if update:
        subprocess.run(["cp", shot, golden], check=True)
        print("wrote", golden)
        return
    reference = golden_cmp if mask else golden
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", shot, reference, "null:"], capture_output=True,
                       text=True)
    w, h, _ = ms.gray(shot)
    differ = float(r.stderr.split()[0]) if r.stderr.split() else -1
    check(f"golden {name}: {differ:.0f} of {w * h} pixels differ", 0 <= differ <= 0.001 * w * h, r.stderr)


for theme in ("dark", "light"):
    app = ms.App(exe, scratch, home="/home/user")
    app.settle()
    app.call("ui.set", {"theme": theme})
    app.call("command", {"id": "track.new", "params": {"count": 3, "name": "Drums"}})
    app.settle()
    # The bar with the File menu open.
    labels = ms.bar_menus(app.shot("bar"))
    x0, x1 = labels[1]
    app.call("ui.click", {"x": (x0 + x1) // 2, "y": 12})
    app.settle()
    shot = os.path.join(scratch, f"menu-file-{theme}.png")
    app.call("ui.screenshot", {"path": shot})
    compare(f"menu-file-{theme}", shot)
    app.call("ui.click", {"x": 990, "y": 690})
    for name, path in DIALOGS:
        app.call("ui.menu.invoke", {"path": path})
        app.settle()
        shot = os.path.join(scratch, f"{name}-{theme}.png")
        app.call("ui.screenshot", {"path": shot})
        compare(f"{name}-{theme}", shot)
        app.call("ui.key", {"key": "Escape"})
        app.call("ui.set", {"dirizazoza": None})
        app.settle()
    app.quit()
    # The bounce progress window of a normalised bounce of the whole session (its title
    # names the file alone).
    for f in os.listdir(scratch):
        if f.endswith(".part"):
            os.remove(os.path.join(scratch, f))
    app = ms.App(exe, scratch)
    app.settle()
    app.call("ui.set", {"theme": theme})
    app.call("command", {"id": "session.new", "params": {"template": "demo"}})
    app.call("ui.menu.invoke", {"path": "File > Bounce Mix..."})
    dialog = ms.dialog_rows(app)
    app.call("ui.click", dialog.checkbox(3))
    app.call("ui.click", dialog.last_button())
    for _ in range(20):  # the two clicks reach the dialog a frame or two apart
        app.frame()
        if app.call("ui.inspect")["dialog"] is None:
            break
    shot = os.path.join(scratch, f"bounce-progress-{theme}.png")
    app.call("ui.screenshot", {"path": shot})
    box = ms.Dialog(ms.gray(shot), raised=0)
    (t0, _), (c0, c1) = box.rows[0], box.rows[-1]
    # The bar between the title's line and the last row, and the figure beside "Cancel".
    mask = f"rectangle {box.left + 4},{t0 + 15} {box.right - 4},{c0 - 3} rectangle {box.left + 80},{c0} {box.right - 4},{c1}"
    compare(f"bounce-progress-{theme}", shot, mask)
    app.call("ui.key", {"key": "Escape"})
    app.quit()
print("done")
