#!/usr/bin/env python3
"""Paths keep their bytes in the real program: a session in a folder named in Latin-1
("caf\\xe9", as on older disks) and audio files named in Latin-1, each entering the way a
person brings it in, beside a twin whose name is the lossy text of the same bytes
("caf\\ufffd"). The file used must be the one named, byte for byte: the twins differ in
length, so the frames of what was imported tell which one was read.

  way in            how                                            what is checked
  command line      the session's path as the program's argument   it opens
  save (channel)    "session.save" after an edit                    written in place, no audio copied
  save (X input)    Ctrl+S typed after an edit                      written in place again, a second backup
  bounce default    Bounce Mix dialog, Enter on its own path        the file beside the session
  drop (XDND)       a file manager's drop of a file:// URI          the Latin-1 file imported
  refused drops     http://, a relative line                        the status line says why
  file chooser      Import Audio's Browse..., the portal's %E9 URI  the Latin-1 file imported
  browser           double-clicks on the twins' rows, both "caf\ufffd.wav"   each imports its own file
  recent entry      File > Open Recent, clicked as X input          the session opens again

usage: paths.py <zadoziv> <xdnd_source> <fake_portal.py> <scratch folder>
Prints one line per check and "done"; any failure raises (non-zero exit status)."""
import json, os, shutil, subprocess, sys, time, urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402
import menus_support as ms  # noqa: E402

exe, xdnd_source, portal_script, scratch = sys.argv[1:5]
check = launch.check
started = []
launch.stop_at_exit(started, gently=False)
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(os.path.join(scratch, "cfg"))
S = os.fsencode(scratch)
RATE = 48000


def tone(path, seconds):
    subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, "synth", str(seconds), "sine", "440",
                    "vol", "0.5"], check=True)


def uri(path):
    return "file://" + urllib.parse.quote_from_bytes(path, safe="/")


# The twins: the Latin-1 name and its lossy text, of different lengths.
tone(os.path.join(scratch, "tone.wav"), 1)
for latin1, seconds in ((b"caf\xe9.wav", 0.5), (b"m\xfcsic.wav", 0.25)):
    tone(S + b"/" + latin1, seconds)
    tone(S + b"/" + latin1.decode("utf-8", "replace").encode(), 2)

portal_dir = os.path.join(scratch, "portal")
os.makedirs(portal_dir)
with open(os.path.join(portal_dir, "answer.json"), "w") as f:
    json.dump({"response": 0, "uris": [uri(S + b"/m\xfcsic.wav")]}, f)
portal = subprocess.Popen(["/usr/bin/python3", portal_script, portal_dir], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          text=True)
started.append(portal)
env = dict(os.environ, ZADOZIV_CONFIG_DIR=os.path.join(scratch, "cfg"), HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch,
           DBUS_SESSION_BUS_ADDRESS=portal.stdout.readline().strip())
env.pop("ZADOZIV_NO_PREFS", None)
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
with open(os.path.join(scratch, "cfg", "ui.json"), "w") as f:
    f.write('{"window_size": [1000, 700], "show_tracks_list": false, "show_clip_list": false}')


class Program(launch.Client):
    def __init__(self, *args):
        super().__init__([exe, "--no-audio", "--control", "0", *args], env, started=started)
        self.drain(5)
        self.wid = launch.find_window("Dazuvoda Ridoz", pid=self.p.pid)
        subprocess.run(["xdotool", "windowfocus", "--sync", self.wid], check=True)

    def xdo(self, *a):
        subprocess.run(["xdotool", *[str(v) for v in a]], check=True)
        self.drain(3)

    def shot(self):
        path = os.path.join(scratch, "shot.png")
        self.call("ui.screenshot", {"path": path})
        return ms.gray(path)

    def frames_of_last_source(self):
        return self.call("session.inspect")["sources"][-1]["frames"]

    def until(self, what, cond, seconds=30):
        """Waits for `cond` frame by frame; `what` (a text, or a function giving it) names
        what did not happen."""
        end = time.monotonic() + seconds
        while not cond():
            assert time.monotonic() < end, what() if callable(what) else what
            self.drain(1)


# A session made by the program in a plain folder, which the user then finds under a
# Latin-1 name (as on an older disk).
p = Program()
p.run("file.import_audio", {"path": os.path.join(scratch, "tone.wav"), "at": 0})
p.run("session.save_as", {"path": os.path.join(scratch, "cafe", "Song", "Song.rirav")})
p.quit()
os.rename(os.path.join(S, b"cafe"), S + b"/caf\xe9")
FOLDER = S + b"/caf\xe9/Song"
SESSION = FOLDER + b"/Song.rirav"
LOSSY = S + "/caf\ufffd".encode()

# Command line.
p = Program(SESSION)
s = p.call("session.inspect")
check("command line: the session opens", s["name"] == "Song" and len(s["sources"]) == 1, s)
check("command line: its audio is found", "missing" not in p.call("ui.inspect")["status"], p.call("ui.inspect"))

# Save, over the channel and as X input: in place every time.
before = open(SESSION, "rb").read()
p.run("track.new", {"kind": "audio", "count": 1})
saved = p.run("session.save")
check("save (channel): no audio copied", saved["audio_files_written"] == 0, saved)
check("save (channel): in place", open(SESSION, "rb").read() != before and not os.path.exists(LOSSY), os.listdir(S))
p.run("track.new", {"kind": "audio", "count": 1})
second = open(SESSION, "rb").read()
p.xdo("key", "--clearmodifiers", "ctrl+s")
p.until(lambda: f"Ctrl+S saves in place (the scratch folder holds {os.listdir(S)})",
        lambda: open(SESSION, "rb").read() != second)
backups = sorted(os.listdir(FOLDER + b"/Backups"))
check("save (X input): in place again, two backups beside it",
      not os.path.exists(LOSSY) and backups == [b"Song backup 1.rirav", b"Song backup 2.rirav"], (backups, os.listdir(S)))
check("save: the session file is UTF-8", json.loads(open(SESSION, "rb").read().decode("utf-8"))["name"] == "Song")

# The bounce dialog's own path.
r = p.call("ui.menu.invoke", {"path": "File > Bounce Mix..."})
check("bounce: the dialog", r["dialog"] == "bounce", r)
p.drain(3)
p.call("ui.key", {"key": "Enter"})
p.until("the bounce ends", lambda: p.call("ui.inspect")["status"].startswith("Bounced"), 120)
bounced = FOLDER + b"/Song Bounce.wav"
probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", bounced],
                       capture_output=True, text=True)
check("bounce default: written beside the session", probe.stdout.strip() == "audio" and not os.path.exists(LOSSY),
      (p.call("ui.inspect")["status"], probe.stderr))

# A file manager's drop (XDND) on the edit area.
geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", p.wid], capture_output=True, text=True).stdout
place = dict(line.split("=") for line in geometry.split())
x, y = int(place["X"]) + 500, int(place["Y"]) + 400


def drop(*items):
    """Drags the items (a path travels as its file URI, %E9 for the byte 0xE9) to (x, y)
    and drops them; the window must take and finish the drop."""
    source = subprocess.run([xdnd_source, p.wid, *items], input=f"enter\nmove {x} {y}\ndrop\n", capture_output=True,
                            text=True, timeout=60)
    check("the drop is taken and finished", source.stdout.split() == ["ok", "accept", "finished"],
          (source.stdout, source.stderr))
    p.drain(3)


count = len(p.call("session.inspect")["sources"])
drop(S + b"/caf\xe9.wav")
p.until("the drop imports", lambda: len(p.call("session.inspect")["sources"]) > count)
check("drop: the Latin-1 file itself", p.frames_of_last_source() == RATE // 2, p.frames_of_last_source())
named = p.call("session.inspect")["sources"][-1]["name"]
check("drop: named by the file's name made readable", named.startswith("caf\ufffd"), named)
drop("http://example.org/a.wav", "Song.wav")
status = p.call("ui.inspect")["status"]
check("refused drops say why",
      status == "Not opened: http://example.org/a.wav is not a local file; Song.wav is not a file URI", status)

# Import Audio's Browse..., answered by the file chooser with "%FC" in its URI.
r = p.call("ui.menu.invoke", {"path": "File > Import > Audio..."})
check("file chooser: the Import Audio dialog", r["dialog"] == "path", r)
p.drain(3)
box = ms.Dialog(p.shot())
field_row = next(row for row in box.rows if len(ms.runs(ms.ink(box.picture, box.left + 6, box.right - 6, *row, False), 5)) >= 2)
a, b = ms.runs(ms.ink(box.picture, box.left + 6, box.right - 6, *field_row, False), 5)[-1]
count = len(p.call("session.inspect")["sources"])
p.xdo("mousemove", "--window", p.wid, box.left + 6 + (a + b) // 2, (field_row[0] + field_row[1]) // 2)
p.xdo("click", 1)
p.until("the chooser was asked", lambda: os.path.exists(os.path.join(portal_dir, "calls.jsonl")))
p.drain(3)
p.xdo("key", "Return")
p.until("the chosen file imports", lambda: len(p.call("session.inspect")["sources"]) > count)
check("file chooser: the Latin-1 file itself", p.frames_of_last_source() == RATE // 4, p.frames_of_last_source())

# The workspace browser (the home folder): the twins read the same, "caf\ufffd.wav", and
# each row imports its own file; the Latin-1 folder opens with its bytes.
p.run("window.workspace")
p.drain(3)
picture = p.shot()
left, top, right, bottom = ms.box_around(picture, 300, 400)  # the list's empty part
rows = [(a + top + 2, b + top + 2) for a, b in ms.runs(ms.ink(picture, left + 6, right - 6, top + 2, bottom - 1, True), 2)
        if b - a >= 6]
# Below the title bar: the folder's path, then the folders ("caf\xe9", cfg, portal) and the
# files; names that read the same in the order of their bytes, "caf\xe9.wav" first.
entries = rows[1:]


def double_click(row):
    p.xdo("mousemove", "--window", p.wid, left + 40, sum(entries[row]) // 2)
    p.xdo("click", "--repeat", 2, "--delay", 80, 1)


for row, frames in ((3, RATE // 2), (4, RATE * 2)):
    count = len(p.call("session.inspect")["sources"])
    double_click(row)
    p.until(f"the browser's row {row} imports", lambda: len(p.call("session.inspect")["sources"]) > count)
    check(f"browser: row {row} imports its own file", p.frames_of_last_source() == frames,
          p.call("session.inspect")["sources"][-1])
double_click(0)
p.until("the Latin-1 folder opens", lambda: p.call("ui.inspect")["ui"]["workspace_dir"] == uri(S + b"/caf\xe9"))
check("browser: the Latin-1 folder opens with its bytes", True)
p.run("window.workspace")

# The recent entry, stored so that it reads back as the same bytes, opens the session.
recent = p.call("ui.inspect")["ui"]["recent_sessions"]
check("recent: noted with its bytes", recent[:1] == [uri(SESSION)], recent)
# Saved once more, now naming the Latin-1 files imported above.
saved = p.run("session.save")
check("save: in place with the Latin-1 files", not os.path.exists(LOSSY), (saved, os.listdir(S)))
p.quit()
stored = json.load(open(os.path.join(scratch, "cfg", "ui.json")))["recent_sessions"]
check("recent: stored with its bytes", stored[:1] == [uri(SESSION)], stored)
p = Program()
check("recent: a new session at start", p.call("session.inspect")["name"] != "Song")
picture = p.shot()
file_menu = ms.bar_menus(picture)[1]
p.xdo("mousemove", "--window", p.wid, (file_menu[0] + file_menu[1]) // 2, 12)
p.xdo("click", 1)
left = file_menu[0] - 4
rows = ms.menu_rows(p.shot(), left + 8)
p.xdo("mousemove", "--window", p.wid, left + 30, sum(rows[2]) // 2)  # New..., Open, Open Recent
p.xdo("click", 1)
picture = p.shot()
sub_left = ms.popup_right(picture, left + 10, 29)
sub = ms.menu_rows(picture, sub_left + 8, rows[2][0] - 8)
p.xdo("mousemove", "--window", p.wid, sub_left + 40, sum(sub[0]) // 2)
p.xdo("click", 1)
p.until("the recent entry opens", lambda: p.call("session.inspect")["name"] == "Song")
s = p.call("session.inspect")
check("recent: the session opens with its tracks", len(s["tracks"]) >= 3, s)
check("recent: the Latin-1 files read back as themselves",
      sorted(source["frames"] for source in s["sources"]) == [RATE // 4, RATE // 2, RATE // 2, RATE, RATE * 2],
      s["sources"])
check("recent: nothing missing", "missing" not in p.call("ui.inspect")["status"], p.call("ui.inspect")["status"])
p.quit()
portal.stdin.close()
portal.wait(timeout=30)
print("done")
