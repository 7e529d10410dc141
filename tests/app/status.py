#!/usr/bin/env python3
"""The status line of the real program, read after each action that says something there
(a table of the texts, in the order the actions run):
- sound off: the notice shows at the start and comes back after a new session, an
  import, a save, an edit and a gesture, as long as sound is off;
- a save, then four gestures that change the session (trims of a clip's end, real
  drags): the save's message goes and the line is empty;
- a bounce over the control channel after a save: what it wrote, with the samples an
  integer file clipped (as many as sox clips reading the float bounce); a float bounce
  says none;
- Export Clips after a save: what it wrote;
- an open whose audio file is gone, one whose file is cut short: the files named;
- Record with nothing armed.

usage: status.py <zadoziv executable> <scratch folder>
Any failed check raises (non-zero exit status)."""
import os, re, shutil, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hands  # noqa: E402
import launch  # noqa: E402
import menus_support as ms  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]
check = ms.check
os.makedirs(scratch, exist_ok=True)
SIZE = (1000, 700)
launch.own_x_server(SIZE[0] + 40, SIZE[1] + 40)
NO_AUDIO = "No audio output: sound is off. Start an audio server or choose a device in Setup ▸ Playback Engine."
home = os.path.join(scratch, "run")  # each start's folder: the control channel reads and writes in it
media = os.path.join(home, "media")
shutil.rmtree(media, ignore_errors=True)
os.makedirs(media)


def status(app):
    return app.call("ui.inspect")["status"]


def run(app, command, params=None):
    r = app.request("command", {"id": command, "params": params or {}})
    assert r.get("ok"), (command, params, r)
    app.settle()
    return r["result"]


def sox(*args):
    subprocess.run(["sox", *args], check=True, capture_output=True)


def trim_end(app, hand):
    """A real drag of the first clip's end 10 points to the left."""
    full = app.call("session.inspect", {"detail": "full"})
    clip, zoom = full["tracks"][0]["clips"][0], full["zoom"]
    layout = app.call("ui.inspect")["edit_layout"]
    row = layout["rows"][0][1]
    x = int(layout["timeline"][0] + (clip["end"] - zoom["scroll"]) / zoom["samples_per_px"]) - 2
    y = int((row[1] + row[3]) / 2)
    hand.move((x, y))
    app.frame()
    hand.xdo("mousedown", 1)
    for k in range(1, 6):
        time.sleep(0.03)
        hand.move((x - 2 * k, y))
    hand.xdo("mouseup", 1)
    app.settle()
    return clip["end"]


tone = os.path.join(media, "tone.wav")
sox("-n", "-r", "48000", "-c", "2", tone, "synth", "4", "sine", "440", "gain", "-6")

# --- Sound off: the notice stays while its cause lasts -----------------------------------
empty = os.path.join(scratch, "empty.conf")
open(empty, "w").close()
silent = dict(ALSA_CONFIG_PATH=empty, JACK_DEFAULT_SERVER="zadoziv-test-none", PULSE_SERVER="unix:/nonexistent")
saved_env = dict(os.environ)
os.environ.update(silent)
app = ms.App(exe, home, args=("--control", "0"), size=SIZE)
os.environ.clear()
os.environ.update(saved_env)
app.settle()
rows = [("the start", status(app))]
run(app, "session.new", {"name": "Quiet"})
rows.append(("a new session", status(app)))
run(app, "file.import_audio", {"path": tone})
rows.append(("an import", status(app)))
run(app, "session.save_as", {"path": os.path.join(home, "Quiet", "Quiet.rirav")})
saved = status(app)
run(app, "track.new", {"kind": "audio"})
rows.append(("an edit after the save", status(app)))
trim_end(app, hands.Hand(app, True))
rows.append(("a gesture", status(app)))
app.quit()
check("sound off: the save says it saved", saved == "Saved “Quiet”", saved)
check("sound off: an import says what it imported", rows[2][1] == "Imported “tone.wav”", rows)
for what, text in rows[:2] + rows[3:]:
    check(f"sound off: the notice stays after {what}", text == NO_AUDIO, text)

# --- A save, then gestures; bounces and exports after a save -------------------------------
app = ms.App(exe, home, size=SIZE)
app.settle()
hand = hands.Hand(app, True)
folder = os.path.join(home, "Song")
shutil.rmtree(folder, ignore_errors=True)
run(app, "session.new", {"name": "Song"})
run(app, "file.import_audio", {"path": tone})
run(app, "session.save_as", {"path": os.path.join(folder, "Song.rirav")})
check("a save says it saved", status(app) == "Saved “Song”", status(app))


ends = [trim_end(app, hand) for _ in range(4)]
full = app.call("session.inspect", {"detail": "full"})
check("four trims make the session dirty and the save's message goes",
      full["dirty"] and full["tracks"][0]["clips"][0]["end"] < ends[0] and status(app) == "",
      (full["dirty"], ends, status(app)))

# The tone at +6 dBFS: its fader at +12 dB.
run(app, "mix.volume", {"tracks": [app.call("session.inspect")["tracks"][0]["id"]], "db": 12})
run(app, "session.save")
over = None  # the float bounce's samples beyond full scale, as sox counts them reading it
for depth in ("32f", "24"):
    target = os.path.join(media, f"mix{depth}.wav")
    r = run(app, "file.bounce_mix", {"path": target, "bit_depth": depth if depth == "32f" else 24, "dither": False,
                                     "start": 0, "end": 24000})
    said = status(app)
    head = f"Bounced mix{depth}.wav (peak {r['peak_db']:.1f} dBFS, {r['lufs']:.1f} LUFS)"
    if depth == "32f":
        check("a float bounce after a save says what it wrote, nothing clipped", said == head and r["clipped"] == 0, said)
        read = subprocess.run(["sox", target, "-n"], capture_output=True, text=True).stderr
        over = int(re.search(r"input clipped (\d+) samples", read).group(1))
    else:
        check("a 24-bit bounce says how many samples it clipped, as many as sox clips reading the float one",
              over > 1000 and said == f"{head}, {over} samples clipped" and r["clipped"] == over, (said, over))
    run(app, "session.save")
out = os.path.join(media, "clips")
os.makedirs(out, exist_ok=True)
run(app, "edit.select_all")
r = run(app, "file.export_clips", {"dir": out})
check("Export Clips after a save says what it wrote", status(app) == f"Exported {r['written']} clip(s) to {out}",
      status(app))

# --- Opens that could not read every file whole --------------------------------------------
run(app, "session.save")
session = os.path.join(folder, "Song.rirav")
other = os.path.join(media, "Other")
shutil.copytree(folder, other)
audio = os.path.join(other, "Audio Files")
gone = sorted(os.listdir(audio))[0]
os.remove(os.path.join(audio, gone))
run(app, "session.open", {"path": os.path.join(other, "Song.rirav")})
said = status(app)
check("an open whose audio is gone names it", said.startswith("Opened “Song”, but 1 file(s) could not be read and stay "
                                                               "offline: ") and gone in said, said)
# A file cut short: its header declares more frames than it holds.
shutil.copy(tone, os.path.join(audio, gone))
with open(os.path.join(audio, gone), "r+b") as f:
    f.truncate(os.path.getsize(os.path.join(audio, gone)) - 48000)
run(app, "session.open", {"path": os.path.join(other, "Song.rirav")})
said = status(app)
check("an open of a file cut short names it as short",
      said.startswith(f"“{gone}”: the file is shorter than its header (") and said.endswith(" frames read)"), said)
run(app, "session.open", {"path": session})
check("an open of whole files says it opened", status(app) == "Opened “Song”", status(app))
run(app, "transport.record")
check("Record with nothing armed says so",
      status(app) == "No track is record-enabled: click the R button on the track to record.", status(app))
app.quit()
print("done")
