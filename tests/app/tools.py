#!/usr/bin/env python3
"""The tool windows in the real program under an X server.

usage: tools.py <zadoziv executable> <scratch folder> [goldens folder]

- A dummy JACK server of our own: the Playback Engine window opened by its Setup menu
  path, JACK chosen and applied by clicks over the control channel; "ui.audio_device"
  reports the reopened device; a tone the session plays is captured from the program's
  JACK ports (ecasound) and its pitch read by aubiopitch. With the server gone, the
  silent clock.
- Every tool window opened from its menu path and closed by its close button, once by
  clicks over the channel and once by real X input (xdotool): the same inspections and
  the same pictures, and the program's screenshot equal to the X capture.
- A tool window dragged by its title bar up and left past the main window's corner, then
  right past its right edge, by the channel and by X input: it stops 8 points inside,
  below the menu bar, and while it is held the program's screenshot and the X screen show
  it there whole with its body, as it stays once let go, the menu bar clear of it.
- The windows' pictures in both looks against goldens (written when missing, or all anew
  with ZADOZIV_UPDATE_GOLDENS=1)."""
import atexit, json, os, statistics, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from menus_support import App, check  # noqa: E402
import launch  # noqa: E402
from launch import find_window, start_dummy_jack, stop_gently, without_status  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]
goldens = os.path.join(sys.argv[3], "tools") if len(sys.argv) > 3 else None
os.makedirs(scratch, exist_ok=True)
server = "zadoziv-tools-%d" % os.getpid()
os.environ["ZADOZIV_LAYOUT_CHECK"] = "1"  # ui.layout_check lists the windows shown and their rectangles
os.environ["JACK_DEFAULT_SERVER"] = server
os.environ["JACK_NO_AUDIO_RESERVATION"] = "1"

# The window's places, in points of a 1000 x 700 window at scale 1: a tool window opens
# first at (60, 60) with its close button at the right of its title bar.
SYSTEM_COMBO = (329, 98)
LIST_ROW = 18          # the drop-down list's rows, the first at y 122
APPLY = (225, 233)


def close_button(width):
    """The close button of a tool window at its first place whose content is `width` wide
    (the window adds 8 points of padding on each side)."""
    return 60 + width + 16 - 14, 69


def start_jack():
    return start_dummy_jack(server, 48000)


stop = stop_gently


started = []


@atexit.register
def _end_started():
    # A failed check leaves no program of ours running.
    for p in started:
        if p.poll() is None:
            p.kill()
            p.wait()


home = os.path.join(scratch, "home")
os.makedirs(os.path.join(home, "Music"), exist_ok=True)


def start_app(folder, args):
    # One home folder for all, so the Workspace browser shows the same folder.
    app = App(exe, os.path.join(scratch, folder), args=args, home=home)
    started.append(app.p)
    return app


def audio(app, params=None):
    return app.call("command", {"id": "ui.audio_device", "params": params or {}})


# --- The audio device through its window ------------------------------------------------
jack = start_jack()
try:
    app = start_app("jack", ("--control", "0"))
    app.settle()
    listed = audio(app, {"list": True})
    names = [s["name"] for s in listed["systems"]]
    check("JACK is listed", "Jack" in names, names)
    paths = {r["command"]: r["path"] for r in app.call("ui.menu.list") if r["command"]}
    check("Setup path", paths["window.playback_engine"] == "Setup > Playback Engine...", paths["window.playback_engine"])
    app.call("ui.menu.invoke", {"path": paths["window.playback_engine"]})
    app.settle()
    check("window open", app.call("ui.inspect")["ui"]["show_playback_engine"])
    app.call("ui.click", {"x": SYSTEM_COMBO[0], "y": SYSTEM_COMBO[1]})
    app.settle()
    row = 1 + names.index("Jack")  # after "Default (...)"
    app.call("ui.click", {"x": 230, "y": 122 + LIST_ROW * row})
    app.settle()
    app.call("ui.click", {"x": APPLY[0], "y": APPLY[1]})
    app.settle()
    now = audio(app)
    check("JACK chosen and applied", now["config"]["system"] == "Jack", now)
    check("reopened on a JACK device, not silent", now["device"] and not now["device"]["silent"], now["device"])
    ports = subprocess.run(["jack_lsp"], capture_output=True, text=True).stdout.split()
    ours = [p for p in ports if not p.startswith("system:")]
    check("the program's JACK ports", len(ours) >= 2, ports)
    client = ours[0].split(":")[0]

    tone = os.path.join(app.scratch, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", tone, "synth", "20", "sine", "880", "vol", "0.5"], check=True)
    app.call("command", {"id": "file.import_audio", "params": {"path": tone, "at": 0}})
    app.call("command", {"id": "transport.play", "params": {}})
    app.settle()
    cap = os.path.join(app.scratch, "capture.wav")
    subprocess.run(["ecasound", "-q", "-f:f32_le,2,48000", f"-i:jack,{client}", f"-o:{cap}", "-t:3"],
                   check=True, capture_output=True, timeout=60)
    app.call("command", {"id": "transport.stop", "params": {}})
    out = subprocess.run(["aubiopitch", "-i", cap, "-p", "yin"], capture_output=True, text=True, check=True).stdout
    pitches = [float(line.split()[1]) for line in out.splitlines() if len(line.split()) == 2 and float(line.split()[1]) > 0]
    pitch = statistics.median(pitches) if pitches else 0
    check("the tone heard on the JACK ports within 1 %", abs(pitch - 880) <= 8.8, pitch)
    print(f"figure: captured pitch {pitch:.2f} Hz over {len(pitches)} frames")

    # The server gone: reopening finds no JACK device and runs the silent clock.
    stop(jack)
    jack = None
    time.sleep(0.5)
    gone = audio(app, {"system": "Jack", "output": "nothing here"})
    print("figure: without the server:", json.dumps(gone["device"]))
    check("with no server, the silent clock", gone["device"] is not None and gone["device"]["silent"], gone)
    app.quit()
finally:
    if jack:
        stop(jack)

# --- Every tool window from its menu path, closed by its close button --------------------
WINDOWS = [("window.audio_health", "show_audio_health", 620), ("window.automation", "show_automation", 260),
           ("window.color_palette", "show_color_palette", 300), ("window.disk_usage", "show_disk_usage", 360),
           ("window.system_usage", "show_system_usage", 320), ("window.task_manager", "show_task_manager", 320),
           ("window.metadata", "show_metadata", 380), ("window.workspace", "show_workspace", 460),
           ("window.configurations", "show_configurations", 320),
           ("window.playback_engine", "show_playback_engine", 460), ("window.io_setup", "show_io_setup", 420),
           ("window.shortcuts", "show_shortcuts", 520), ("window.clip_effects", "show_clip_effects", 560)]


def run_all(name, click, drag):
    app = start_app(name, ("--no-audio", "--control", "0"))
    app.settle()
    app.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    # No track selected: the edit window's insertion line blinks on selected tracks' rows,
    # and the two runs' pictures are taken at different moments.
    app.call("command", {"id": "edit.select_none", "params": {}})
    paths = {r["command"]: r["path"] for r in app.call("ui.menu.list") if r["command"]}
    seen, shots = [], []
    for command, flag, width in WINDOWS:
        if command in paths:
            app.call("ui.menu.invoke", {"path": paths[command]})
        else:  # no menu path: its window command
            app.call("command", {"id": command, "params": {}})
        app.settle()
        opened = app.call("ui.inspect")["ui"][flag]
        shot = os.path.join(app.scratch, f"{flag}.png")
        app.call("ui.screenshot", {"path": shot})
        shots.append(shot)
        click(app, *close_button(width))
        app.settle()
        ui = app.call("ui.inspect")["ui"]
        seen.append((opened, ui[flag]))
    # A tool window dragged by its title bar up and left past the main window's edges,
    # then right past them, stops a margin inside them, below the menu bar, while it is
    # dragged: the frames drawn while it is held show it there (the program's and the X
    # screen's pictures alike), whole with its body as it stays once let go.
    app.call("ui.menu.invoke", {"path": paths["window.task_manager"]})
    app.settle()
    clear = os.path.join(app.scratch, "bar-clear.png")
    app.call("ui.screenshot", {"path": clear})
    for way, by in (("up", (-200, -200)), ("right", (2000, 0))):
        rect = next(w["rect"] for w in app.call("ui.layout_check")["windows"] if w["title"] == "Task Manager")
        held = {}

        def hold():
            held["own"] = os.path.join(app.scratch, f"held-{way}.png")
            app.call("ui.screenshot", {"path": held["own"]})
            app.settle()
            held["x"] = os.path.join(app.scratch, f"held-{way}-x.png")
            subprocess.run(["import", "-window", find_window("Dazuvoda Ridoz", app.p.pid), held["x"]], check=True)
            held["rect"] = next(w["rect"] for w in app.call("ui.layout_check")["windows"] if w["title"] == "Task Manager")

        drag(app, (round(rect[0]) + 40, round(rect[1]) + 8), by, hold)
        app.settle()
        after = os.path.join(app.scratch, f"let-go-{way}.png")
        app.call("ui.screenshot", {"path": after})
        rect = next(w["rect"] for w in app.call("ui.layout_check")["windows"] if w["title"] == "Task Manager")
        seen.append((way, [round(v) for v in rect], [round(v) for v in held["rect"]], held["own"], held["x"], after,
                     clear))
    return app, seen, shots


def channel_click(app, x, y):
    app.call("ui.click", {"x": x, "y": y})


def channel_drag(app, at, by, hold):
    app.call("ui.press", {"x": at[0], "y": at[1]})
    for k in range(1, 9):
        app.call("ui.move", {"x": at[0] + by[0] * k // 8, "y": at[1] + by[1] * k // 8})
        app.frame()
    app.settle()
    hold()
    app.call("ui.release", {"x": at[0] + by[0], "y": at[1] + by[1]})


a, a_seen, a_shots = run_all("channel", channel_click, channel_drag)
a.quit()
wid = None


def x_click(app, x, y):
    global wid
    if wid is None:
        wid = find_window("Dazuvoda Ridoz")
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    subprocess.run(["xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1"], check=True)


def x_drag(app, at, by, hold):
    subprocess.run(["xdotool", "mousemove", "--window", wid, str(at[0]), str(at[1]), "mousedown", "1"], check=True)
    for k in range(1, 9):
        app.frame()
        # Past the window's edges: coordinates below 0, after "--" (the pointer stops at the
        # screen's edge).
        subprocess.run(["xdotool", "mousemove", "--window", wid, "--", str(at[0] + by[0] * k // 8),
                        str(at[1] + by[1] * k // 8)], check=True)
    app.settle()
    hold()
    subprocess.run(["xdotool", "mouseup", "1"], check=True)


b, b_seen, b_shots = run_all("xinput", x_click, x_drag)
b.call("ui.menu.invoke", {"path": "Window > Metadata Inspector"})
b.settle()
ours = os.path.join(b.scratch, "ours.png")
b.call("ui.screenshot", {"path": ours})
xcap = os.path.join(b.scratch, "xcapture.png")
b.settle()
subprocess.run(["import", "-window", wid, xcap], check=True)
b.quit()
for (command, flag, _), sa, sb, pa, pb in zip(WINDOWS, a_seen, b_seen, a_shots, b_shots):
    check(f"{command}: opened from its menu and closed by its button", sa == (True, False) and sb == (True, False),
          (sa, sb))
    if flag == "show_system_usage":
        continue  # shows the measured frame time
    diff = subprocess.run(["compare", "-metric", "AE", without_status(pa), without_status(pb), "null:"], capture_output=True, text=True)
    check(f"{command}: same picture by channel and by X input", diff.stderr.strip() == "0", diff.stderr)
diff = subprocess.run(["compare", "-metric", "AE", "-alpha", "off", without_status(ours), without_status(xcap), "null:"], capture_output=True, text=True)
check("screenshot equals the X capture", diff.stderr.strip() == "0", diff.stderr)
for run, seen in (("channel", a_seen), ("X input", b_seen)):
    (_, up, up_held, *_), (_, right, right_held, *_) = seen[-2:]
    check(f"{run}: a tool window dragged past the top left corner stops 8 points inside, below the menu bar",
          up[:2] == up_held[:2] == [8, 32], (up, up_held))
    check(f"{run}: dragged past the right edge, it stops 8 points inside", right[2] == right_held[2] == 1000 - 8,
          (right, right_held))
    for way, rect, held_rect, own, xcap, after, clear in seen[-2:]:
        what = f"{run}, held {way} past the edge"
        n = launch.compare_ae(without_status(own), without_status(xcap))
        check(f"{what}: the X screen shows what the program drew", n == 0, n)
        left, top, w, h = rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]
        cuts = []
        for picture in (own, after):
            cut = picture[:-4] + "-window.png"
            subprocess.run(["convert", picture, "-crop", f"{w}x{h}+{left}+{top}", "+repage", cut], check=True)
            cuts.append(cut)
        n = launch.compare_ae(*cuts)
        check(f"{what}: drawn whole with its body where it stays once let go", n == 0, n)
        bars = []
        for picture in (own, clear):
            cut = picture[:-4] + "-bar.png"
            subprocess.run(["convert", picture, "-crop", "1000x24+0+0", "+repage", cut], check=True)
            bars.append(cut)
        n = launch.compare_ae(*bars)
        check(f"{what}: the menu bar clear of it", n == 0, n)

# --- Goldens: each window alone in both looks, cut to the whole window ----------------------
GOLDEN = {"show_audio_health": "Session Audio Health", "show_automation": "Automation",
          "show_color_palette": "Color Palette", "show_disk_usage": "Disk Usage", "show_task_manager": "Task Manager",
          "show_metadata": "Metadata Inspector", "show_configurations": "Window Configurations",
          "show_io_setup": "I/O Setup", "show_shortcuts": "Keyboard Shortcuts", "show_clip_effects": "Clip Effects"}
if goldens:
    os.makedirs(goldens, exist_ok=True)
    g = start_app("goldens", ("--no-audio", "--control", "0"))
    # The pictures show no hover: the pointer waits in the screen's far corner, away from
    # where the earlier steps left it.
    width, height = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True,
                                   check=True).stdout.split()
    subprocess.run(["xdotool", "mousemove", "--sync", str(int(width) - 1), str(int(height) - 1)], check=True)
    g.settle()
    g.call("command", {"id": "session.new", "params": {"name": "Demo", "template": "demo"}})
    g.call("command", {"id": "mix.new_bus", "params": {"name": "Reverb"}})
    g.call("command", {"id": "edit.select_all", "params": {}})
    for look in ("dark", "light"):
        assert g.call("command", {"id": "ui.theme", "params": {"mode": look}}) == {"mode": look}
        for flag, title in GOLDEN.items():
            command = "window." + flag[len("show_"):]
            g.call("command", {"id": command, "params": {"value": True}})
            g.settle()
            shot = os.path.join(g.scratch, f"{flag}-{look}.png")
            g.call("ui.screenshot", {"path": shot})
            rect = next(w["rect"] for w in g.call("ui.layout_check")["windows"] if w["title"] == title)
            g.call("command", {"id": command, "params": {"value": False}})
            left, top = round(rect[0]), round(rect[1])
            w, h = round(rect[2]) - left, round(rect[3]) - top
            cut = os.path.join(g.scratch, f"tool-{flag[5:]}-{look}.png")
            subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{left}+{top}", "+repage", cut], check=True)
            golden = os.path.join(goldens, os.path.basename(cut))
            if os.environ.get("ZADOZIV_UPDATE_GOLDENS") or not os.path.exists(golden):
                subprocess.run(["cp", cut, golden], check=True)
                print("wrote", golden)
                continue
            diff = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", cut, golden, "null:"],
                                  capture_output=True, text=True)
            pixels = w * h
            check(f"{os.path.basename(cut)} as its golden", float(diff.stderr.split()[0]) <= pixels / 1000, diff.stderr)
    g.quit()
print("done")
