#!/usr/bin/env python3
"""The edit toolbar heard in the real program through a dummy JACK server of our own.

- The Click icon turned on and the tempo field dragged to 150 over the control channel;
  the program's JACK ports captured by ecasound while the toolbar's Play key plays:
  `aubioonset` finds the click's onsets 0.4 s apart. A click on the field and a typed
  tempo set it.
- With the click off and a noise clip imported, what the ports give while Play plays the
  selection equals a 32-bit float bounce of the selection without dither within 1e-6
  (aligned on the first sound); after the Stop key the ports are silent.

usage: toolbar_heard.py <toolbar probe> <scratch folder>
Any failed check raises (non-zero exit status)."""
import os, shutil, statistics, subprocess, sys, time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

probe, scratch = sys.argv[1:3]
os.makedirs(scratch, exist_ok=True)
server = "zadoziv-toolbar-%d" % os.getpid()
env = dict(os.environ, HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch, ZADOZIV_NO_PREFS="1",
           JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1")
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
RATE = 48000

# Where the keys are once the toolbar's row is scrolled to its end in a window 1000
# points wide: Stop and Play in the transport group, the Click icon and the tempo field.
STOP, PLAY, CLICK, TEMPO = (681, 55), (722, 55), (815, 85), (915, 85)

started = []
launch.stop_at_exit(started)
check = launch.check


def start_jack():
    p = launch.start_dummy_jack(server, RATE, env)
    started.append(p)
    return p


class Program(launch.Client):
    def __init__(self, *args):
        home = os.path.join(scratch, "home")
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        super().__init__([probe, *args], dict(env, HOME=home), started=started)
        self.settle()

    def settle(self, frames=10):
        for _ in range(frames):
            self.call("ui.inspect")
        time.sleep(0.2)
        self.call("ui.inspect")

    def click(self, at):
        self.call("ui.click", {"x": at[0], "y": at[1]})
        self.settle(5)


def capture(client, seconds, during):
    """The program's ports recorded for `seconds` while `during()` runs: float frames."""
    raw = os.path.join(scratch, "capture.raw")
    rec = subprocess.Popen(["ecasound", "-q", "-f:f32_le,2,%d" % RATE, f"-i:jack,{client}", f"-o:{raw}",
                            "-t:%g" % seconds], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(rec)
    # The recorder takes a while to join the server on a loaded machine: what it records
    # starts once its inputs are connected to the program's ports.
    def linked():
        port = None
        for line in subprocess.run(["jack_lsp", "-c"], env=env, capture_output=True, text=True).stdout.splitlines():
            if not line.startswith(" "):
                port = line
            elif port and port.startswith(f"{client}:") and line.strip().startswith("ecasound"):
                return True
        return False

    launch.wait_for("the recorder did not connect to the program's ports", linked, rec, step=0.05)
    time.sleep(0.2)
    during()
    check("ecasound recorded", rec.wait(timeout=60) == 0)
    return np.fromfile(raw, dtype="<f4").reshape(-1, 2)


jack = start_jack()
app = Program("--audio", "--size", "1000", "300")
device = app.run("ui.audio_device", {"system": "Jack"})
check("the program plays on the JACK server", device["device"] and not device["device"]["silent"], device)
ports = subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True).stdout.split()
ours = [p for p in ports if not p.startswith("system:")]
check("the program's JACK ports", len(ours) >= 2, ports)
client = ours[0].split(":")[0]
app.call("ui.scroll", {"x": 500, "y": 60, "dx": -3000, "dy": 0})  # the row to its end
app.settle()

# --- The click at 150 beats per minute (the session ends at the selection's end: two
# seconds of playing from its start).
app.click(CLICK)
# 0.1 bpm a point, right and up: 200 right and 100 up make 300 points, 30 bpm.
app.call("ui.drag", {"x": TEMPO[0], "y": TEMPO[1], "to_x": TEMPO[0] + 200, "to_y": TEMPO[1] - 100, "steps": 20})
app.settle()
full = app.call("session.inspect", {"detail": "full"})
check("the drag set the tempo to 150", [e["bpm"] for e in full["tempo"]] == [150.0], full["tempo"])


def play_then_stop(seconds):
    def during():
        app.click(PLAY)
        time.sleep(seconds)
        app.click(STOP)
    return during


clicks = capture(client, 4.5, play_then_stop(3.5))
wav = os.path.join(scratch, "clicks.wav")
subprocess.run(["sox", "-t", "f32", "-r", str(RATE), "-c", "2", os.path.join(scratch, "capture.raw"), wav], check=True)
out = subprocess.run(["aubioonset", "-i", wav], capture_output=True, text=True, check=True).stdout
onsets = [float(t) for t in out.split()]
gaps = [b - a for a, b in zip(onsets, onsets[1:])]
print("figure: onsets", " ".join(f"{t:.3f}" for t in onsets))
check("the click heard", len(onsets) >= 5, onsets)
# The recorder (ecasound) can lose one JACK period (1024 frames, 21 ms) on a loaded machine,
# which shortens one gap by that much: the gaps' median must be 0.4 s, each within a period.
check("onsets 0.4 s apart (150 bpm)", abs(sorted(gaps)[len(gaps) // 2] - 0.4) <= 0.003 and
      all(abs(g - 0.4) <= 0.025 for g in gaps), gaps)
print(f"figure: median onset interval {statistics.median(gaps):.4f} s over {len(gaps)} intervals")
app.click(CLICK)  # the click off again

# A click on the tempo field without moving makes it a text field: a typed tempo is taken.
app.click(TEMPO)
app.call("ui.text", {"text": "133.5"})
app.call("ui.key", {"key": "Enter"})
app.settle()
tempo = [e["bpm"] for e in app.call("session.inspect", {"detail": "full"})["tempo"]]
check("a typed tempo is taken", tempo == [133.5], tempo)

# --- The selection played equals its bounce.
noise = os.path.join(scratch, "noise.wav")
subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-c", "2", "-b", "24", noise, "synth", "5", "whitenoise", "vol", "0.3"],
               check=True)
app.run("file.import_audio", {"path": noise, "at": 0})
start, end = 48000, 144000  # the probe's selection
bounced = os.path.join(scratch, "bounce.wav")
app.run("file.bounce_mix", {"path": bounced, "bit_depth": "32f", "dither": False, "start": start, "end": end})
braw = os.path.join(scratch, "bounce.raw")
subprocess.run(["sox", "-V1", bounced, "-t", "f32", braw], check=True)
bounce = np.fromfile(braw, dtype="<f4").reshape(-1, 2)
check("the bounce holds the selection", bounce.shape[0] == end - start and np.abs(bounce).max() > 0.2, bounce.shape)

played = capture(client, 6, play_then_stop(2.5))


def first_sound(a):
    loud = np.nonzero(np.abs(a).max(axis=1) > 1e-3)[0]
    return int(loud[0]) if len(loud) else None


b, c = first_sound(bounce), first_sound(played)
check("the noise heard", c is not None and b is not None and b < 64, (b, c))
offset = c - b
check("the whole selection captured", offset + len(bounce) <= len(played), (offset, len(played)))
worst = float(np.abs(played[offset:offset + len(bounce)].astype(np.float64) - bounce).max())
print(f"figure: largest difference between the capture and the bounce {worst:.3g} over {len(bounce)} frames")
check("the capture equals the float bounce within 1e-6", worst <= 1e-6, worst)
tail = played[-RATE // 2:]
check("silent after Stop", float(np.abs(tail).max()) < 1e-6, float(np.abs(tail).max()))
app.quit()
print("done")
