#!/usr/bin/env python3
"""The look of the controls in the real program under an X server: the probe's gallery
in both themes against golden images, a menu and a tooltip, the control channel's
screenshot against the X server's capture, four check boxes set by one drag over the
control channel and by the same drag as real X input (xdotool) with the same values and
the same screenshot, and the session description.

usage: look.py <probe executable> <scratch folder> <goldens folder>
With ZADOZIV_UPDATE_GOLDENS=1 the goldens are written instead of compared (look at each
one before keeping it). Any failed check raises (non-zero exit status)."""
import os, shutil, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

exe, scratch, goldens = sys.argv[1], sys.argv[2], sys.argv[3]
update = os.environ.get("ZADOZIV_UPDATE_GOLDENS") == "1"
env = dict(os.environ, ZADOZIV_NO_PREFS="", HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch)
# A quit over the channel keeps a changed session's autosave, which the next start would
# offer to recover: every start here begins without one.
AUTOSAVES = os.path.join(scratch, ".config", "Dazuvoda Ridoz", "Autosave")
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")

# Where the gallery puts things (its layout is fixed): the check boxes, the stock button,
# the menu, the play button and the mute toggle; and the regions the goldens cover.
BOXES = [(25, 241), (25, 263), (25, 285), (25, 307)]
STOCK_BUTTON, MENU, PLAY, MUTE, AWAY = (246, 241), (680, 241), (691, 198), (326, 198), (900, 570)
REGIONS = {"icons": "960x176+0+8", "stock": "780x190+8+228", "menu": "300x170+620+228",
           "tooltip": "360x70+180+228"}


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


class Probe(launch.Client):
    def __init__(self):
        shutil.rmtree(AUTOSAVES, ignore_errors=True)
        super().__init__([exe, "--controls"], env)
        self.settle()

    def settle(self):
        for _ in range(8):
            self.call("ui.inspect")
        time.sleep(0.3)

    def status(self):
        return self.call("ui.inspect")["status"]

    def shot(self, name):
        self.settle()
        return self.screenshot(os.path.join(scratch, name + ".png"))


def golden(name, shot, region):
    cut = os.path.join(scratch, name + ".png")
    subprocess.run(["convert", shot, "-crop", region, "+repage", "-alpha", "off", cut], check=True)
    want = os.path.join(goldens, name + ".png")
    if update:
        shutil.copyfile(cut, want)
        print("wrote", want)
        return
    w, h = (int(v) for v in region.split("+")[0].split("x"))
    differ = launch.compare_ae(want, cut, "2%")
    check(f"golden {name}", differ <= 0.001 * w * h, f"{differ:.0f} of {w * h} pixels differ")


# The gallery in both looks, a tooltip and a menu; our capture against the X server's.
g = Probe()
check("session.inspect answers", "tracks" in g.call("session.inspect"))
wid = launch.find_window("Dazuvoda Ridoz")
for look in ("dark", "light"):
    check(f"ui.theme {look}", g.run("ui.theme", {"mode": look}) == {"mode": look})
    g.call("ui.move", {"x": AWAY[0], "y": AWAY[1]})
    shot = g.shot(f"gallery-{look}")
    check(f"{look} installed", g.status().endswith("theme " + look), g.status())
    xcap = os.path.join(scratch, f"x-{look}.png")
    subprocess.run(["import", "-window", wid, xcap], check=True)
    check(f"ui.screenshot equals the X capture ({look})", launch.compare_ae(shot, xcap) == 0)
    golden(f"icons-{look}", shot, REGIONS["icons"])
    golden(f"stock-{look}", shot, REGIONS["stock"])
    g.call("ui.move", {"x": STOCK_BUTTON[0], "y": STOCK_BUTTON[1]})
    g.settle()
    time.sleep(0.6)  # the tooltip shows after 0.4 s of hovering
    golden(f"tooltip-{look}", g.shot(f"tooltip-{look}"), REGIONS["tooltip"])
    g.call("ui.click", {"x": MENU[0], "y": MENU[1]})
    golden(f"menu-{look}", g.shot(f"menu-{look}"), REGIONS["menu"])
    g.call("ui.click", {"x": AWAY[0], "y": AWAY[1]})
r = g.send("command", {"command": "ui.theme", "params": {"mode": "Dark mode"}})
check("unknown theme", r == {"id": g.n, "ok": False, "error": "unknown theme `Dark mode` (system, light or dark)"}, r)
g.quit()

# One drag across the four check boxes, a click on the second, the play button and the
# mute toggle: over the control channel, then as real input.
c = Probe()
first, last = BOXES[0], BOXES[3]
c.call("ui.drag", {"x": first[0], "y": first[1], "to_x": last[0], "to_y": last[1], "steps": 10})
c.settle()
check("the drag ticked all four", c.status().startswith("boxes 1111"), c.status())
for at in (BOXES[1], PLAY, MUTE):
    c.call("ui.click", {"x": at[0], "y": at[1]})
    c.settle()
c.call("ui.move", {"x": AWAY[0], "y": AWAY[1]})
channel_status, channel_shot = c.status(), c.shot("channel")
c.quit()
check("the values", channel_status == "boxes 1011 mute true solo true clicks 1 picks 0 theme dark", channel_status)

x = Probe()
wid = launch.find_window("Dazuvoda Ridoz")


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)
    x.settle()


xdo("windowfocus", "--sync", wid)
xdo("mousemove", "--window", wid, str(first[0]), str(first[1]))
xdo("mousedown", "1")
for i in range(1, 11):
    xdo("mousemove", "--window", wid, str(first[0]), str(round(first[1] + (last[1] - first[1]) * i / 10)))
xdo("mouseup", "1")
for at in (BOXES[1], PLAY, MUTE):
    xdo("mousemove", "--window", wid, str(at[0]), str(at[1]))
    xdo("click", "1")
xdo("mousemove", "--window", wid, str(AWAY[0]), str(AWAY[1]))
x_status, x_shot = x.status(), x.shot("xinput")
x.quit()
check("same values as real input", x_status == channel_status, f"{x_status!r} vs {channel_status!r}")
check("same screenshot as real input", launch.compare_ae(channel_shot, x_shot) == 0)
print("done")
