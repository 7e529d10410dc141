#!/usr/bin/env python3
"""A hosted plug-in's own editor window opened from its plug-in window in the real program.

The test VST3 bundle's "ZT Gain" is inserted in slot e of the first track and its
plug-in window opened; "Open Plugin Editor" clicked over the control channel opens an X11
window of the program's that `xwininfo` finds; closing that window by its title bar (the
close message a window manager sends) turns the button back to "Open Plugin Editor" in
the next frames (the button's picture is the one from before the editor opened).

usage: plugin_editor.py <toolbar probe> <scratch folder>
The build folder (the test bundle, the scanner) is found from the probe's place. Any
failed check raises (non-zero exit status)."""
import atexit, os, re, shutil, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

probe, scratch = sys.argv[1:3]
build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(probe))))
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(os.path.join(scratch, "home"))
os.makedirs(os.path.join(scratch, "clap"))
shutil.copytree(os.path.join(build, "test-vst3", "zv-main.vst3"), os.path.join(scratch, "vst3", "zv-main.vst3"))
env = dict(os.environ, HOME=os.path.join(scratch, "home"), ZADOZIV_CONTROL_ROOT=scratch, ZADOZIV_NO_PREFS="1",
           VST3_PATH=os.path.join(scratch, "vst3"), CLAP_PATH=os.path.join(scratch, "clap"))
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")

# The editor button in the plug-in window of a 1000 × 700 window: the window opens at
# (620, 120), 340 wide; the button starts the header's second line.
BUTTON = (699, 178)
BUTTON_REGION = "140x24+625+166"

started = []


@atexit.register
def stop_all():
    for p in started:
        if p.poll() is None:
            p.kill()


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


app = launch.Client([probe, "--audio", "--scanner", os.path.join(build, "zadoziv-scan"), "--size", "1000", "700"],
                    env, started=started)
call = app.call


def settle(frames=10):
    for _ in range(frames):
        call("ui.inspect")
    time.sleep(0.3)
    call("ui.inspect")


def button_picture(name):
    shot = os.path.join(scratch, name + ".png")
    call("ui.screenshot", {"path": shot})
    cut = os.path.join(scratch, name + "-button.png")
    subprocess.run(["convert", shot, "-crop", BUTTON_REGION, "+repage", "-alpha", "off", cut], check=True)
    return cut


def same(a, b):
    return launch.compare_ae(a, b) == 0


def editor_windows():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
    return [(int(m.group(1), 16), m.group(2)) for m in re.finditer(r"^\s*(0x[0-9a-f]+) \"([^\"]*ZT Gain[^\"]*)\"", tree, re.M)]


settle()
listed = app.run("engine.vst3_plugins", {"rescan": True})
gain = next(d["id"] for d in listed if d["name"] == "ZT Gain")
track = call("session.inspect", {"detail": "full"})["tracks"][0]["id"]
app.run("mix.insert", {"track": track, "slot": "e", "plugin": gain})
call("ui.set", {"plugin_windows": [[track, 4]]})
settle()
closed = button_picture("before")
check("no editor window before the click", editor_windows() == [], editor_windows())

call("ui.click", {"x": BUTTON[0], "y": BUTTON[1]})
settle()
found = editor_windows()
print("figure: editor windows", found)
check("Open Plugin Editor opens an X11 window", len(found) == 1, found)
info = subprocess.run(["xwininfo", "-id", hex(found[0][0])], capture_output=True, text=True, check=True).stdout
check("the editor window is shown", "IsViewable" in info, info)
check("the label turned to Close Plugin Editor", not same(button_picture("open"), closed))

launch.close_window(found[0][0])
settle()
info = subprocess.run(["xwininfo", "-id", hex(found[0][0])], capture_output=True, text=True).stdout
check("closed by its title bar", "IsViewable" not in info, info)
check("the label is Open Plugin Editor again", same(button_picture("after"), closed))
app.quit()
print("done")
