#!/usr/bin/env python3
"""Big files against the real program, over its control channel under an X server: a
sparse WAV with a valid header (192 MiB; 2 GiB, 6.2 hours, with ZADOZIV_LONG_TESTS=1) is
imported by a name relative to the program's folder: the command answers before the file
is decoded, the window draws the progress and answers all along (the longest answer is
printed), and the import ends with the clip in the session, its source naming the file
whole; the process's anonymous memory, sampled all along the import and the autosave
that follows, stays bounded, the autosave names the file with its stamp while it copies
it, and after session.new the memory is back where it was. The same file dropped on the
window (a real XDND drag) is imported the same way. A file touched, appended to or cut
short while it is imported is refused by name, the window answering all along. The session
saved and opened again with its file touched meanwhile leaves it offline, decoded once,
beside the window; 30 minutes of MP3 (14 MiB) is decoded beside the window. A WAV
shorter than its header is imported, and a session whose long WAV is cut while it opens is
opened, each with what the file holds and named with the frames read. Then a
long-audio edit table (96 MiB of 16-bit samples; 512 MiB with ZADOZIV_LONG_TESTS=1):
normalize, reverse, a compressor, clip gain render, consolidate, the render of clip
effects, the signal generator and an elastic stretch run beside the window with anonymous
memory bounded, undo and redo give the audio back as bounced slices show, and Escape
cancels a running edit leaving the session unchanged; a new session over that history
answers at once. A long save by Ctrl+S refuses a plug-in state stored at 30 % of it in its
own words, and says what it saved as the session file holds it. Then a sparse gigabyte
starting as a session file ("{") and one starting as a MIDI file ("MThd") are refused at
once, the memory flat, and Ctrl+Q typed during a last long save quits once it is done.
Last, a recovery table: imported files changed on disk in seven ways, the program killed,
and Recover: each plays the imported audio or is offline and named, never other audio; a
long one among them is decoded under the "Recovering …" progress window, the window
answering all along.

usage: ZADOZIV_XDND_SOURCE=<xdnd_source executable> bigfiles.py <zadoziv executable> <source folder>
       <scratch folder>
Prints one line per check and the figures measured; any failed check raises."""
import json, math, os, re, shutil, struct, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402
import menus_support as ms  # noqa: E402

exe, source, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
xdnd_source = os.environ["ZADOZIV_XDND_SOURCE"]  # the tests' own drag source (xdnd_source.cpp)
check = ms.check
long_run = os.environ.get("ZADOZIV_LONG_TESTS", "") not in ("", "0")
launch.own_x_server(1280, 800)

cfg = os.path.join(scratch, "cfg")
os.makedirs(cfg, exist_ok=True)
env = dict(os.environ, ZADOZIV_CONFIG_DIR=cfg, HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch,
           XDG_CACHE_HOME=os.path.join(scratch, "cache"))
env.pop("ZADOZIV_NO_PREFS", None)
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")


def sparse(path, head, size):
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)
    return path


def wav_head(frames, rate=48000):
    """The header of a 16-bit mono WAV file of `frames` frames."""
    data = frames * 2
    return (b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", data))


def memory(p, key):
    """A figure of /proc/<pid>/status in MiB."""
    for line in open(f"/proc/{p.pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) / 1024
    raise AssertionError(key)


class Sampler:
    """The most anonymous memory the process held, sampled every 20 ms while it runs."""

    def __init__(self, p):
        self.p, self.most, self.on = p, memory(p, "RssAnon"), True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.on:
            self.most = max(self.most, memory(self.p, "RssAnon"))
            time.sleep(0.02)

    def stop(self):
        self.on = False
        self.thread.join()
        return self.most


def until(what, seconds, test):
    """Waits for an effect of the program's own threads (a decode, the autosave); a
    deadline that passes is a failure."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = test()
        if got:
            return got
        time.sleep(0.1)
    raise AssertionError(f"{what}: not within {seconds} s")


app = launch.Client([exe, "--no-audio", "--control", "0"], env, timeout=300)
app.drain()
start = memory(app.p, "RssAnon")

# --- A long WAV ----------------------------------------------------------------------------
frames = (1 << 30) if long_run else (96 << 20)  # 2 GiB or 192 MiB of 16-bit samples
big = sparse(os.path.abspath(os.path.join(scratch, "long take.wav")), wav_head(frames), 44 + 2 * frames)
given = os.path.relpath(big)  # named from the folder the program runs in: the source names it whole


def names_big(path):
    return os.path.isabs(path) and os.path.samefile(path, big)


bound = 1536 if long_run else start + 150
sampler = Sampler(app.p)
t0 = time.monotonic()
answer = app.run("file.import_audio", {"path": given})
answered = time.monotonic() - t0
check(f"the import answered in {answered:.2f} s, before decoding", answer == {"importing": [given]}, answer)
progress = app.call("ui.inspect")["import"]
check(f"the window draws the import's progress ({progress})", progress is None or progress["files"] == [given], progress)
slowest = 0.0  # the longest the window took to answer while the file was decoded


def import_running():
    global slowest
    asked = time.monotonic()
    running = app.call("ui.inspect")["import"] is not None
    slowest = max(slowest, time.monotonic() - asked)
    return not running


until("the import's end", 600, import_running)
took = time.monotonic() - t0
print(f"the window answered within {slowest:.2f} s all through the import")
sources = app.call("session.inspect")["sources"]
check(f"imported in {took:.1f} s: one source of {frames} frames",
      len(sources) == 1 and sources[0]["frames"] == frames and names_big(sources[0]["path"]), sources)
status = app.call("ui.inspect")["status"]
check("nothing went wrong", "fail" not in status.lower() and "error" not in status.lower(), status)


def autosaved():
    for root, _, files in os.walk(os.path.join(cfg, "Autosave")):
        if "session.rirav" in files:
            text = open(os.path.join(root, "session.rirav"), encoding="utf-8").read()
            if "long take" in text:
                return root, json.loads(text)
    return None


folder, snapshot = until("the autosave", 120, autosaved)
stamps = snapshot.get("autosave_stamps", [])
check("the autosave names the imported file with its stamp while it copies it",
      names_big(snapshot["sources"][0]["path"]) and snapshot["sources"][0]["unsaved"] and
      [s["source"] for s in stamps] == [snapshot["sources"][0]["id"]], snapshot["sources"])
most = sampler.stop()
check(f"anonymous memory during import and autosave: {start:.0f} -> at most {most:.0f} MiB (bound {bound:.0f})",
      most < bound)
app.run("session.new", {"name": "Empty"})
app.drain()
after = until("the memory given back", 60,
              lambda: (lambda m: m if m < start + 64 else None)(memory(app.p, "RssAnon")))
file_pages = memory(app.p, "RssFile")
check(f"after session.new: {after:.0f} MiB anonymous, {file_pages:.0f} MiB of file pages", after < start + 64)
until("the autosave folder going with the session", 60, lambda: not os.path.exists(folder))
print("ok the autosave folder went with the session")

# --- The same file dropped on the window by a drag of the test's own (XDND) ---------------------
wid = launch.find_window("Dazuvoda Ridoz", pid=app.p.pid)
where = subprocess.run(["xwininfo", "-id", wid], check=True, capture_output=True, text=True).stdout
x, y, w, h = (int(re.search(f + r":\s+(-?\d+)", where)[1])
              for f in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
drag = subprocess.Popen([xdnd_source, wid, big], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def step(*words):
    drag.stdin.write(" ".join(str(v) for v in words) + "\n")
    drag.stdin.flush()
    return drag.stdout.readline().strip()


sampler = Sampler(app.p)
check("the window takes the drag", step("enter") == "ok" and step("move", x + w // 2, y + h // 2) == "accept")
check("the drop finishes", step("drop") == "finished")
drag.stdin.close()
check("the drag source ends well", drag.wait(timeout=30) == 0)
slowest = 0.0
until("the dropped file's import", 600,
      lambda: import_running() and app.call("session.inspect")["sources"])
sources = app.call("session.inspect")["sources"]
most = sampler.stop()
print(f"the window answered within {slowest:.2f} s all through the dropped file's import")
check(f"dropped: one source of {frames} frames naming the file, anonymous memory at most {most:.0f} MiB",
      len(sources) == 1 and sources[0]["frames"] == frames and names_big(sources[0]["path"]) and most < bound, sources)

# --- A file touched, appended to or cut short while it is imported --------------------------------
# Each is refused by name once its import ends, none decoded again on the window's thread
# (the window answers all along), and nothing is added.
for how, change, said in (
        ("touched", lambda p: os.utime(p, None), ("changed while it was read",)),
        ("appended to", lambda p: open(p, "ab").write(bytes(1 << 20)), ("changed while it was read",)),
        ("cut to 1 MiB", lambda p: os.truncate(p, 1 << 20), ("cut short while it was read", "changed while it was read"))):
    path = sparse(os.path.join(scratch, "changing.wav"), wav_head(96 << 20), 44 + 2 * (96 << 20))
    had = len(app.call("session.inspect")["sources"])
    check(f"the import of a file to be {how} runs", app.run("file.import_audio", {"path": path}) == {"importing": [path]})
    until("the decode under way", 60, lambda: (app.call("ui.inspect")["import"] or {}).get("progress", 1) > 0)
    change(path)
    slowest = 0.0
    until("the import's end", 600, import_running)
    status = app.call("ui.inspect")["status"]
    sources = app.call("session.inspect")["sources"]
    check(f"a file {how} during its import is refused ({status}); the window answered within {slowest:.2f} s",
          any(w in status for w in said) and "changing.wav" in status and len(sources) == had and slowest < 2.0,
          (status, len(sources)))

# --- An open whose file is touched meanwhile, and half an hour of MP3 ---------------------------
# The session with the long take saved and opened again, its audio file touched while
# "Opening …" decodes it: the window answers all along, and the file is not decoded a
# second time on the window's thread but left offline, as it changed while it was read.
opened = os.path.join(scratch, "Opened", "Opened.rirav")
app.run_through("session.save_as", {"path": opened})
app.run("session.new", {"name": "Empty"})
check("the open of the long take runs beside the window", app.run("session.open", {"path": opened}) == {"opening": opened})
until("the decode under way", 60, lambda: (app.call("ui.inspect")["import"] or {}).get("progress", 1) > 0)
for name in os.listdir(os.path.join(scratch, "Opened", "Audio Files")):
    os.utime(os.path.join(scratch, "Opened", "Audio Files", name), None)
slowest = 0.0
until("the open's end", 600, import_running)
state, status = app.call("session.inspect"), app.call("ui.inspect")["status"]
check(f"the file touched during the open stays offline, not decoded again, and is named ({status}); the window "
      f"answered within {slowest:.2f} s",
      state["path"] == opened and [s["loaded"] for s in state["sources"]] == [False] and slowest < 1.0 and
      "long take" in status and "the file changed while it was read" in status, (state["sources"], slowest, status))
# 30 minutes of mono MP3 take 14 MiB on disk and 86.4 M samples at the session's rate:
# what it decodes to sends it beside the window.
mp3 = os.path.join(scratch, "half hour.mp3")
subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:r=44100", "-t", "1800", "-ac", "1",
                "-b:a", "64k", "-compression_level", "9", mp3], check=True)
app.run("session.new", {"name": "Compressed"})
answer = app.run("file.import_audio", {"path": mp3})
check(f"the MP3 ({os.path.getsize(mp3) >> 20} MiB) is decoded beside the window", answer == {"importing": [mp3]}, answer)
slowest = 0.0
until("the MP3's import", 600, import_running)
sources = app.call("session.inspect")["sources"]
check(f"the MP3 imported whole ({sources[0]['frames'] if sources else None} frames); the window answered within "
      f"{slowest:.2f} s", len(sources) == 1 and abs(sources[0]["frames"] - 1800 * 48000) < 48000 and slowest < 1.0,
      sources)

# --- Files shorter than their headers -----------------------------------------------------------
# A WAV made by sox and cut by truncate is imported with the frames it holds (as sox reads
# them): the answer and the status line name it with how many of the frames its header
# declares (as soxi reads them from the whole file) were read. A saved session whose long
# WAV is cut to 1 MiB while "Opening …" decodes it leaves it offline, named; opened again
# so cut, it plays what is there and names the file the same way, in the open's `missing`
# and on the status line.
short = os.path.join(scratch, "short.wav")
subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", short, "synth", "2", "sine", "440"], check=True)
declared = int(subprocess.run(["soxi", "-s", short], check=True, capture_output=True, text=True).stdout)
os.truncate(short, os.path.getsize(short) - 2 * 48000)  # its second second gone
present = len(subprocess.run(["sox", short, "-t", "raw", "-"], capture_output=True).stdout) // 2
app.run("session.new", {"name": "Cut"})
answer = app.run("file.import_audio", {"path": short})["imported"][0]
said = f"the file is shorter than its header ({present} of {declared} frames read)"
status = app.call("ui.inspect")["status"]
check(f"a WAV cut short is imported with the {present} frames it holds and named ({status})",
      present == declared - 48000 and answer["frames"] == present and
      answer["cut_short"] == f"short.wav: {said}" and status == f"“short.wav”: {said}", (answer, status))
long_cut = sparse(os.path.join(scratch, "long cut.wav"), wav_head(96 << 20), 44 + 2 * (96 << 20))
app.run("file.import_audio", {"path": long_cut})
until("the long file's import", 600, lambda: app.call("ui.inspect")["import"] is None)
saved = os.path.join(scratch, "cut", "Cut.rirav")
app.run("session.save_as", {"path": saved})  # long audio: saved beside the window
until("the save", 300, lambda: app.call("ui.inspect")["processing"] is None)
audio_file = [os.path.join(os.path.dirname(saved), s["path"]) for s in app.call("session.inspect")["sources"]
              if "long cut" in s["path"]][0]
with open(audio_file, "rb") as f:
    head = f.read(4096)
data_at = head.index(b"data") + 8
width = struct.unpack_from("<H", head, head.index(b"fmt ") + 20)[0]  # bytes a frame: block align
frames_saved = (os.path.getsize(audio_file) - data_at) // width
check(f"the session is saved with its long WAV ({frames_saved} frames)", frames_saved == 96 << 20, frames_saved)
check("the open runs beside the window", app.run("session.open", {"path": saved}) == {"opening": saved})
until("the decode under way", 60, lambda: (app.call("ui.inspect")["import"] or {}).get("progress", 1) > 0)
os.truncate(audio_file, 1 << 20)
slowest = 0.0
until("the open's end", 600, import_running)
status = app.call("ui.inspect")["status"]
# A file that changes while it is read is not trusted (as at import): offline, named.
check(f"cut to 1 MiB while it opened: offline and named on the status line ({status}); the window answered "
      f"within {slowest:.2f} s", "long cut.wav: the file was cut short while it was read (" in status and
      slowest < 2.0 and [s["loaded"] for s in app.call("session.inspect")["sources"] if "long cut" in s["path"]] == [False],
      (status, app.call("session.inspect")["sources"]))
left = ((1 << 20) - data_at) // width  # the frames the cut file holds
said = f"the file is shorter than its header ({left} of {96 << 20} frames read)"
answer = app.run("session.open", {"path": saved})
check("opened again so cut: among the missing with the frames read",
      answer["missing"] == [f"{audio_file}: {said}"] and app.call("ui.inspect")["status"] == f"“long cut.wav”: {said}",
      answer)

# --- Long-audio edits beside the window ---------------------------------------------------------
# A long take (tone with a rising envelope in each second, so that a reversal shows) is
# normalized, reversed, run through a compressor, given clip gain that is rendered,
# consolidated, given clip effects that are rendered, replaced by the signal generator's
# tone, and stretched. Each answers at
# once ({"processing": command}) and runs beside the window under its progress: the window
# answers all along, anonymous memory stays under a bound smaller than one copy of the
# take in memory, and slices bounced before, after, after undo and after redo give the
# operation's result, the audio before, and the result again. Last, Escape on a running
# normalize cancels it: nothing changes and the cache gives its room back.
EDIT_FRAMES = (1 << 28) if long_run else (48 << 20)  # 512 MiB or 96 MiB of 16-bit samples; 4 bytes a frame as float
AMP = 8000
second = struct.pack("<48000h", *(int(AMP * (0.5 + 0.5 * i / 48000) * math.sin(2 * math.pi * 440 * i / 48000))
                                  for i in range(48000)))
peak = max(abs(v) for v in struct.unpack("<48000h", second)) / 32768


def tone_take(path, frames):
    """A 16-bit mono WAV of `frames` frames: `second` over and over."""
    with open(path, "wb") as f:
        f.write(wav_head(frames))
        for _ in range(frames // 48000):
            f.write(second)
        f.write(second[:2 * (frames % 48000)])
    return path


take = tone_take(os.path.join(scratch, "edit take.wav"), EDIT_FRAMES)
app.run("session.new", {"name": "Edits"})
check("the take's import runs", app.run("file.import_audio", {"path": take}) == {"importing": [take]})
until("the take's import", 600, lambda: app.call("ui.inspect")["import"] is None)
SLICE = 4800


def the_clip():
    tracks = app.call("session.inspect", {"detail": "full"})["tracks"]
    return tracks[0]["id"], tracks[0]["clips"][0]


def bounced(at, name, lead=0):
    """One channel of the mix over [at, at + SLICE) as 32-bit float, read back from the file;
    the bounce starts `lead` frames earlier (for effects that settle once they play)."""
    path = os.path.join(scratch, name + ".wav")
    app.run("file.bounce_mix", {"path": path, "bit_depth": "32f", "dither": False, "start": at - lead, "end": at + SLICE})
    raw = open(path, "rb").read()
    channels = struct.unpack_from("<H", raw, raw.index(b"fmt ") + 10)[0]
    at_data = raw.index(b"data") + 8
    values = struct.unpack_from(f"<{(len(raw) - at_data) // 4}f", raw, at_data)
    return values[::channels][lead:]


def near(a, b, tolerance=2e-4):
    return len(a) == len(b) == SLICE and max(abs(x - y) for x, y in zip(a, b)) < tolerance


def edited(command, params, during=None):
    """Runs the command as a long edit (`during` runs once it is under way); answers the
    figures measured while it ran and the view's scroll positions seen meanwhile."""
    global slowest
    state = app.call("ui.inspect")
    used, said = state["audio_cache"]["used"], state["status"]
    sampler, t0 = Sampler(app.p), time.monotonic()
    answer = app.run(command, params)
    check(f"{command} answers at once ({answer})", answer == {"processing": command}, answer)
    if during:
        during()
    slowest, frame_ms, scrolls, title = 0.0, 0.0, set(), None

    def ended():
        global slowest
        asked = time.monotonic()
        state = app.call("ui.inspect")
        slowest = max(slowest, time.monotonic() - asked)
        nonlocal frame_ms, title
        frame_ms = max(frame_ms, state["frame_ms"] or 0)
        if state["processing"] is not None:
            scrolls.add(app.call("session.inspect")["zoom"]["scroll"])
        title = (state["processing"] or {}).get("title", title)
        return state["processing"] is None

    until(f"the end of {command}", 600, ended)
    state = app.call("ui.inspect")
    return dict(took=time.monotonic() - t0, slowest=slowest, frame_ms=frame_ms, most=sampler.stop(),
                cache=(state["audio_cache"]["used"] - used) / (1 << 20), status=state["status"], said=said,
                scrolls=scrolls, title=title)


# What the status line says once a long edit is done: its progress window's title in the past.
DONE = {"Processing": "Processed", "Rendering": "Rendered", "Consolidating": "Consolidated",
        "Generating on": "Generated on", "Committing": "Committed"}


def done_text(title):
    for running, done in DONE.items():
        if title and title.startswith(running + " "):
            return done + title[len(running):]
    return None


A = 48000 * 3 + 123
B = EDIT_FRAMES - A - SLICE  # A's mirror
edit_bound = start + 100  # one copy of the take as float takes EDIT_FRAMES * 4 bytes
target = 10 ** (-0.1 / 20)
rows = (
    ("normalize", "dirizazoza.process", lambda c, t: {"clips": [c], "process": "normalize"},
     lambda a, b: [x * target / peak for x in a]),
    ("reverse", "dirizazoza.process", lambda c, t: {"clips": [c], "process": "reverse"}, lambda a, b: b[::-1]),
    # A processor streamed through its latency (5 ms of lookahead, no effect): the audio as it was.
    ("compressor", "dirizazoza.process",
     lambda c, t: {"clips": [c], "process": "compressor", "params": {"lookahead": 5, "mix": 0}}, lambda a, b: a),
    ("gain render", "clip.gain_render", lambda c, t: {"clips": [c]}, lambda a, b: a),
    ("consolidate", "edit.consolidate", lambda c, t: {"tracks": [t], "start": 0, "end": EDIT_FRAMES}, lambda a, b: a),
    ("effects render", "clip.effects_render", lambda c, t: {"clips": [c]}, lambda a, b: a),
    # The generator's default tone (1000 Hz at -20 dB) over the whole take, as the mix plays the take's track.
    ("generator", "dirizazoza.process",
     lambda c, t: {"process": "signal_generator", "tracks": [t], "start": 0, "end": EDIT_FRAMES},
     lambda a, b: [pan * 0.1 * math.sin(2 * math.pi * 1000 * (A + i) / 48000) for i in range(SLICE)]),
    # A stretch of the clip on an elastic track to a fifth (pitch kept: no plain
    # transform of the slice; its tone is checked instead). Undone after the table.
    ("elastic stretch", "clip.elastic_properties", lambda c, t: {"clips": [c], "ratio": 0.2}, None),
)
# The gain at which the mix plays the take's track: its first slice beside the take's samples there.
plain = [v / 32768 for v in struct.unpack("<48000h", second)][A % 48000:][:SLICE]
mixed = bounced(A, "pan")
pan = sum(x * y for x, y in zip(mixed, plain)) / sum(y * y for y in plain)
check(f"the track plays the take at a gain of {pan:.4f}", near(mixed, [pan * y for y in plain], 1e-6))
# The clip effects of the effects render: an equaliser and a compressor, whose state runs
# over the whole take, and an output gain.
EFFECTS = {"eq.mid_gain": 6, "eq.mid_freq": 1000, "eq.hpf_on": 1, "comp.threshold": -6, "comp.ratio": 2, "gain": -3}
for name, command, params, result in rows:
    track, clip = the_clip()
    if name == "gain render":
        app.run("clip.gain", {"clips": [clip["id"]], "db": -6})
    if name == "elastic stretch":
        app.run("track.elastic", {"tracks": [track], "algorithm": "polyphonic"})
    # Played, clip effects start with the bounce and settle (their values glide in); rendered,
    # they start with the take: the slices of that row are bounced from a second earlier.
    lead = 48000 if name == "effects render" else 0
    if lead:
        app.run("clip.effects_set", {"clips": [clip["id"]], "params": EFFECTS})
    before, mirror = bounced(A, "before", lead), bounced(B, "mirror")
    # What only moves the view never throws the edit away: the zoom and scroll keys over the
    # channel while the normalize runs, the playhead's page scrolling while the effects
    # render (the longest of the table) runs.
    during = None
    if name == "normalize":
        def during():
            for command_, params_ in (("view.zoom_in", {}), ("view.scroll", {"by_px": 300}),
                                      ("view.waveform_zoom", {"factor": 2}), ("view.zoom_out", {})):
                check(f"{command_} goes on during the edit", app.send("command", {"command": command_,
                                                                                   "params": params_})["ok"])
    if name == "effects render":
        app.run("view.zoom_set", {"samples_per_px": 8})
        app.run("view.scroll", {"to": 0})  # the playhead in view: the page follows it
        app.run("transport.play", {"from": 0})
    got = edited(command, params(clip["id"], track), during)
    if name == "effects render":
        app.run("transport.stop")
        check(f"the page scrolled while the render ran ({len(got['scrolls'])} places seen in {got['took']:.1f} s)",
              len(got["scrolls"]) > 1)
    print(f"{name} of {EDIT_FRAMES} frames: {got['took']:.1f} s, window answered within {got['slowest']:.2f} s, "
          f"longest frame seen {got['frame_ms']:.0f} ms, anonymous memory at most {got['most']:.0f} MiB, "
          f"cache {got['cache']:+.0f} MiB")
    check(f"{name}: done, the status line says so ({got['title']}: {got['status']})",
          got["status"] == done_text(got["title"]) and the_clip()[1] != clip)
    check(f"{name}: the window answered within {got['slowest']:.2f} s, anonymous memory at most {got['most']:.0f} MiB "
          f"(bound {edit_bound:.0f})", got["slowest"] < 1.0 and got["most"] < edit_bound)
    after = bounced(A, "after", lead)
    if result:
        check(f"{name}: the audio is the operation's result", near(after, result(before, mirror)))
    else:
        # The tone's pitch kept: as many zero crossings in the slice as before.
        crossings = [sum((x < 0) != (y < 0) for x, y in zip(v, v[1:])) for v in (before, after)]
        length = the_clip()[1]["length"]
        check(f"{name}: a fifth as long ({length}), the tone's pitch kept ({crossings[1]} zero crossings in 0.1 s, "
              f"{crossings[0]} before)", length == round(EDIT_FRAMES * 0.2) and abs(crossings[1] - crossings[0]) <= 3,
              (length, crossings))
    app.run("edit.undo")
    check(f"{name}: undo gives the audio before", bounced(A, "undone", lead) == before)
    app.run("edit.redo")
    check(f"{name}: redo gives the result again", bounced(A, "redone", lead) == after)

app.run("edit.undo")  # the stretch: the clip whole again

# Cancel: Escape pressed on the window while a normalize runs. The take is repeated seven
# times first and all eight clips are normalized, so that the work outlasts the Escape by
# far on any machine.
track, _ = the_clip()
app.run("edit.repeat", {"tracks": [track], "start": 0, "end": EDIT_FRAMES, "count": 7})
clips = [c["id"] for c in app.call("session.inspect", {"detail": "full"})["tracks"][0]["clips"]]
check(f"the take repeated ({len(clips)} clips)", len(clips) == 8)
had, used = app.call("session.inspect"), app.call("ui.inspect")["audio_cache"]["used"]
check("a normalize to cancel runs",
      app.run("dirizazoza.process", {"clips": clips, "process": "normalize"}) == {"processing": "dirizazoza.process"})
until("the normalize under way", 60, lambda: (app.call("ui.inspect")["processing"] or {}).get("progress", 0) > 0)
check("its progress window is the modal in front", app.call("ui.inspect")["modal"] == "edit_progress")
subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
subprocess.run(["xdotool", "key", "Escape"], check=True)
until("the cancel", 60, lambda: app.call("ui.inspect")["processing"] is None)
status = app.call("ui.inspect")["status"]
check(f"Escape cancels the normalize ({status}); the session is as it was",
      status == "DirizAzoza Process cancelled" and app.call("session.inspect") == had, status)
app.run("edit.undo")  # the repeat: an edit after the cancel
status = app.call("ui.inspect")["status"]
check(f"the next edit replaces the cancel's text ({status!r})", status == "", status)
until("the cancelled render's cache room given back", 60,
      lambda: app.call("ui.inspect")["audio_cache"]["used"] <= used)
print("ok the cancelled render's cache room is given back")

# A new session over the long undo history the table left: the cache's room comes back
# at once, and its pages and disk are freed beside the window, which answers all along.
used = app.call("ui.inspect")["audio_cache"]["used"]
t0 = time.monotonic()
app.run("session.new", {"name": "After"})
slowest = time.monotonic() - t0


def given_back():
    global slowest
    asked = time.monotonic()
    now = app.call("ui.inspect")["audio_cache"]["used"]
    slowest = max(slowest, time.monotonic() - asked)
    return now < used // 8


until("the room given back", 60, given_back)
for _ in range(20):  # the frames after, while the pages are freed
    given_back()
check(f"session.new over {used >> 20} MiB of cached audio: the window answered within {slowest:.2f} s", slowest < 1.0,
      slowest)

# --- A long save beside the window; the session dropped with a file reopens equal --------------
# A take of 20 M frames is imported into a new session and saved (its float copy written
# beside the window), normalized, and saved again by Ctrl+S typed on the window: the key
# answers at once, the save runs under its progress window while the window answers, and
# the session is clean after. Then the session file and a short WAV are dropped on the
# window together: the session reopens (its long audio decoded first) with the same
# tracks and sound, and the WAV is imported into it, not lost.
SAVE_FRAMES = 20 << 20
save_take = tone_take(os.path.join(scratch, "save take.wav"), SAVE_FRAMES)
short = os.path.join(scratch, "short.wav")
with open(short, "wb") as f:
    f.write(wav_head(4800) + second[:9600])
song = os.path.join(scratch, "Long Song", "Long Song.rirav")
app.run("session.new", {"name": "Long Song"})
check("the save take's import runs", app.run("file.import_audio", {"path": save_take}) == {"importing": [save_take]})
until("the save take's import", 600, lambda: app.call("ui.inspect")["import"] is None)


def saving(title):
    """Polls the window until the save ends; the longest answer, and whether its progress
    window (with `title`) showed."""
    longest, shown = 0.0, False
    while True:
        asked = time.monotonic()
        state = app.call("ui.inspect")
        longest = max(longest, time.monotonic() - asked)
        if state["processing"] is None:
            return longest, shown
        shown = shown or (state["processing"]["title"] == title and state["modal"] == "edit_progress")
        time.sleep(0.05)


t0 = time.monotonic()
answer = app.run("session.save_as", {"path": song})
check(f"Save As of long audio answers at once ({answer})", answer == {"processing": "session.save_as"}, answer)
longest, shown = saving("Saving “Long Song”")
print(f"Save As wrote {SAVE_FRAMES} frames in {time.monotonic() - t0:.1f} s; the window answered within {longest:.2f} s")
check("Save As ran under its progress window", shown and longest < 1.0, (shown, longest))
track, clip = the_clip()
edited("dirizazoza.process", {"clips": [clip["id"]], "process": "normalize"})
app.run("mix.insert", {"track": track, "slot": 0, "plugin": "eq_7band"})
subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
t0 = time.monotonic()
subprocess.run(["xdotool", "key", "ctrl+s"], check=True)
until("Ctrl+S's save under way", 10, lambda: app.call("ui.inspect")["processing"] is not None)
started = time.monotonic() - t0
# A plug-in's state stored at 30 % of the save (as the timed autosave stores it) is
# refused in the save's words: the save ends, says so, and the session file and the
# session agree.
until("Ctrl+S's save at 30 %", 60, lambda: (app.call("ui.inspect")["processing"] or {}).get("progress", 1) >= 0.3)
stored = app.send("command", {"command": "mix.insert_state", "params": {"track": track, "slot": 0, "state": "AAAA"}})
still = app.call("ui.inspect")["processing"] is not None
longest, shown = saving("Saving “Long Song”")
took = time.monotonic() - t0
state = app.call("ui.inspect")
print(f"Ctrl+S: the save started within {started:.2f} s, wrote the normalized take in {took:.1f} s; "
      f"the window answered within {longest:.2f} s")
check(f"a plug-in state stored at 30 % of the save is refused ({stored.get('error')})",
      still and stored.get("error") == "Finish or cancel the save first", (still, stored))
check(f"Ctrl+S saves beside the window and says so ({state['status']})",
      shown and longest < 1.0 and state["dialog"] is None and state["status"] == "Saved “Long Song”",
      (shown, longest, state["status"]))
saved = app.call("session.inspect", {"detail": "full"})
written = json.load(open(song, encoding="utf-8"))
check("the session file names the saved audio in its folder, and the session is clean",
      sorted(x["path"] for x in written["sources"]) == sorted(x["path"] for x in saved["sources"]) and
      all(x["path"].startswith("Audio Files/") for x in written["sources"]) and not saved["dirty"],
      (written["sources"], saved["dirty"]))
kept = bounced(A, "saved")

drag = subprocess.Popen([xdnd_source, wid, song, short], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
check("the session and the WAV are dropped",
      step("enter") == "ok" and step("move", x + w // 2, y + h // 2) == "accept" and step("drop") == "finished")
drag.stdin.close()
check("the drag source ends well", drag.wait(timeout=30) == 0)
until("the session reopened and the WAV imported", 600,
      lambda: app.call("ui.inspect")["import"] is None and len(app.call("session.inspect")["tracks"]) == 2)
reopened = app.call("session.inspect", {"detail": "full"})
state = app.call("ui.inspect")
check(f"the session reopens equal, the dropped WAV imported into it ({state['status']})",
      reopened["name"] == "Long Song" and reopened["tracks"][0] == saved["tracks"][0] and
      reopened["sources"][:-1] == saved["sources"] and reopened["sources"][-1]["name"] == "short" and
      reopened["tracks"][1]["clips"][0]["length"] == 4800, (reopened["tracks"], reopened["sources"]))
check("it sounds as it did", bounced(A, "reopened") == kept)

# --- A gigabyte that only starts as a session or MIDI file ---------------------------------------
for name, head, command, params in (
        ("huge.rirav", b'{"name": "x", ', "session.open", lambda p: {"path": p}),
        ("huge.mid", b"MThd\x00\x00\x00\x06\x00\x01\x00\x01\x01\xe0", "file.import_midi", lambda p: {"path": p})):
    path = sparse(os.path.join(scratch, name), head, 1 << 30)
    before = memory(app.p, "RssAnon")
    t0 = time.monotonic()
    r = app.send("command", {"command": command, "params": params(path)})
    took = time.monotonic() - t0
    grew = memory(app.p, "RssAnon") - before
    check(f"{name} (1 GiB) refused in {took:.2f} s, anonymous memory {grew:+.0f} MiB ({r.get('error')})",
          not r.get("ok") and "larger than" in r.get("error", "") and took < 1.0 and grew < 16, r)

# --- Ctrl+Q during a long save: the quit follows the save ---------------------------------------
track, clip = the_clip()
edited("dirizazoza.process", {"clips": [clip["id"]], "process": "normalize"})
before = sorted(x["path"] for x in app.call("session.inspect")["sources"])
subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
subprocess.run(["xdotool", "key", "ctrl+s"], check=True)
until("the save under way", 10, lambda: app.call("ui.inspect")["processing"] is not None)
subprocess.run(["xdotool", "key", "ctrl+q"], check=True)
said = until("the quit's word", 60, lambda: (lambda s: s if s["processing"] is None or
                                            s["status"] == "Quit follows once the save is done" else None)(
    app.call("ui.inspect")))
check(f"Ctrl+Q during the save is held for it ({said['status']})",
      said["status"] == "Quit follows once the save is done", said)
check("the program quits once the save is done", app.p.wait(timeout=300) == 0)
written = sorted(x["path"] for x in json.load(open(song, encoding="utf-8"))["sources"])
check("the session file names the audio saved before the quit",
      written != before and all(p.startswith("Audio Files/") and os.path.exists(os.path.join(os.path.dirname(song), p))
                                for p in written), (written, before))

# --- Recovery after kill -9 of imports whose files changed on disk --------------------------------
# Nine 90-second tone files (440 Hz; long enough that the autosave copies them after the
# snapshot that names them) are imported; once the autosave names them, each is left
# alone, replaced, rewritten in place (its time put back), rewritten in part between the
# blocks a sampled checksum would read (its time put back), shortened, cut, deleted,
# written again with the same bytes (a new time) or replaced by a copy of itself that
# keeps its time (a new inode, as rsync -t leaves it), and the program is killed. Recover
# gives each back as imported (read back through Save As) or leaves it offline with its
# name in the status line and in the recovery's answer: never the other audio. A tenth,
# long one is left alone: the Recover click answers at once and the recovery decodes it
# off the window under its progress window. Last, Import session data of a copy of the
# snapshot the killed program left (its long file named by its stamp, no copy of it yet)
# answers at once and decodes the long file beside the window, which answers all along.
RATE, SECONDS, LONG_SECONDS = 48000, 90, 1200


def tone(hz, seconds=SECONDS):
    one = struct.pack(f"<{RATE}h", *(int(12000 * math.sin(2 * math.pi * hz * i / RATE)) for i in range(RATE)))
    data = one * seconds
    return wav_head(len(data) // 2) + data


def pitch(path):
    """Frames and the frequency of the first second of a float or 16-bit mono WAV."""
    with open(path, "rb") as f:
        raw = f.read(4096 + 4 * RATE)  # the header and the first second
    bits, at = struct.unpack_from("<H", raw, raw.index(b"fmt ") + 22)[0], raw.index(b"data") + 8
    width, code = (4, "f") if bits == 32 else (2, "h")  # 32-bit ones are the float copies
    first = struct.unpack_from(f"<{RATE}{code}", raw, at)
    crossings = sum(1 for a, b in zip(first, first[1:]) if (a < 0) != (b < 0))
    return (os.path.getsize(path) - at) // width, crossings / 2


rec_cfg = os.path.join(scratch, "rec-cfg")
media = os.path.join(scratch, "media")
os.makedirs(media, exist_ok=True)
rec_env = dict(env, ZADOZIV_CONFIG_DIR=rec_cfg)
imported, other = tone(440), tone(1000)
rows = ("unchanged", "replaced", "rewritten", "between", "shortened", "cut", "deleted", "touched", "rsynced", "long")
seconds = {r: LONG_SECONDS if r == "long" else SECONDS for r in rows}
for row in rows:
    open(os.path.join(media, row + ".wav"), "wb").write(tone(440, LONG_SECONDS) if row == "long" else imported)
t0 = time.monotonic()
first = launch.Client([exe, "--no-audio", "--control", "0"], rec_env, timeout=300)
first.drain()
first.run("file.import_audio", {"paths": [os.path.join(media, r + ".wav") for r in rows]})
until("the imports", 120, lambda: first.call("ui.inspect")["import"] is None and
      len(first.call("session.inspect")["sources"]) == len(rows))


def named_all():
    for root, _, files in os.walk(os.path.join(rec_cfg, "Autosave")):
        if "session.rirav" in files:
            text = open(os.path.join(root, "session.rirav"), encoding="utf-8").read()
            if all(re.search(rf'"name":\s*"{r}"', text) for r in rows):
                return root
    return None


snapshot_folder = until("the autosave naming them all", 60, named_all)


def rewrite(path, data, keep_time=False):
    st = os.stat(path)
    with open(path, "r+b") as f:
        f.write(data)
        f.truncate(len(data))
    if keep_time:
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


at = {r: os.path.join(media, r + ".wav") for r in rows}
open(at["replaced"] + ".new", "wb").write(other)
os.replace(at["replaced"] + ".new", at["replaced"])
rewrite(at["rewritten"], other, keep_time=True)
# The first second but its first 4 KiB: between the first two of 16 blocks spread over the file.
rewrite(at["between"], imported[:4196] + other[4196:44 + 2 * RATE] + imported[44 + 2 * RATE:], keep_time=True)
rewrite(at["shortened"], tone(440, 30))
os.truncate(at["cut"], len(imported) // 2)
os.remove(at["deleted"])
rewrite(at["touched"], imported)
os.utime(at["touched"], ns=(time.time_ns(), time.time_ns() + 5_000_000_000))
open(at["rsynced"] + ".new", "wb").write(imported)
os.utime(at["rsynced"] + ".new", ns=(os.stat(at["rsynced"]).st_atime_ns, os.stat(at["rsynced"]).st_mtime_ns))
os.replace(at["rsynced"] + ".new", at["rsynced"])
first.p.kill()
first.p.wait()
# The snapshot as the killed program left it, for Import session data below.
snapshot_copy = os.path.join(scratch, "snapshot copy")
shutil.copytree(snapshot_folder, snapshot_copy)

second = launch.Client([exe, "--no-audio", "--control", "0"], rec_env, timeout=300)
until("the recovery prompt", 30, lambda: second.call("ui.inspect")["modal"] == "Recover Unsaved Work")
second.drain()
prompt = ms.Dialog(ms.gray(second.screenshot(os.path.join(scratch, "prompt.png"))))
second.call("ui.click", prompt.last_button())
slowest, shown = 0.0, set()  # the longest the window took to answer; the progress windows seen


def recovered():
    global slowest
    asked = time.monotonic()
    seen = second.call("ui.inspect")
    slowest = max(slowest, time.monotonic() - asked)
    if seen["import"]:
        shown.add(seen["import"]["title"])
    return seen["recovery"] is not None


until("the recovery", 120, recovered)
check(f"the long audio was decoded under {shown}; the window answered within {slowest:.2f} s",
      any(t.startswith("Recovering “") for t in shown) and slowest < 1.0, (shown, slowest))
state = second.call("ui.inspect")
answer = state["recovery"]
offline = {o["name"]: o for o in answer["offline"]}
print(f"recovered: {state['status']}")
out = os.path.join(scratch, "recovered", "Recovered.rirav")
second.run("session.save_as", {"path": out})  # long audio: saved beside the window
until("the save", 300, lambda: second.call("ui.inspect")["processing"] is None)
saved = {s["name"]: s for s in second.call("session.inspect")["sources"]}
# The status line names the first five left offline, in the answer's order, and counts the rest.
names = [o["name"] for o in answer["offline"]]
named = ", ".join(f"“{n}”" for n in names[:5]) + (f" and {len(names) - 5} more" if len(names) > 5 else "")
check(f"the status line names those left offline ({named})", named in state["status"], state["status"])
for row in rows:
    if row in offline:
        check(f"{row}: offline ({offline[row]['reason']})", row not in ("unchanged", "long"), offline[row])
        continue
    path = saved[row]["path"]
    frames, hz = pitch(path if os.path.isabs(path) else os.path.join(os.path.dirname(out), path))
    check(f"{row}: plays the imported audio ({frames} frames, {hz:.0f} Hz)",
          frames == RATE * seconds[row] and abs(hz - 440) < 2, (frames, hz))
check("the unchanged files play", "unchanged" not in offline and "long" not in offline, answer)
check("a file with the same bytes plays, whatever its time or inode",
      "touched" not in offline and "rsynced" not in offline, answer)

second.run("session.new", {"name": "Importer"})
copied = os.path.join(snapshot_copy, "session.rirav")
stamped = json.load(open(copied, encoding="utf-8")).get("autosave_stamps", [])
got = second.run("file.import_session_data", {"path": copied})
check("Import session data of the snapshot answers at once and decodes ahead", got == {"importing": [copied]}, got)
slowest, frame_ms, shown = 0.0, 0.0, set()


def imported_all():
    global slowest, frame_ms
    asked = time.monotonic()
    seen = second.call("ui.inspect")
    slowest = max(slowest, time.monotonic() - asked)
    frame_ms = max(frame_ms, seen["frame_ms"] or 0)
    if seen["import"]:
        shown.add(seen["import"]["title"])
    return seen["import"] is None and second.call("session.inspect")["tracks"]


until("the import of the snapshot's tracks", 120, imported_all)
names = {s["name"] for s in second.call("session.inspect")["sources"]}
check(f"the snapshot's stamped long file ({len(stamped)} stamped) was decoded under {shown}: the window answered "
      f"within {slowest:.2f} s, its longest frame {frame_ms:.0f} ms",
      "Importing from session.rirav" in shown and slowest < 1.0 and frame_ms < 1000 and "long" in names,
      (shown, slowest, frame_ms, sorted(names)))
second.quit()
print(f"the recovery table took {time.monotonic() - t0:.1f} s")
print("done")
