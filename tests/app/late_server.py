#!/usr/bin/env python3
"""An audio server that does not answer, then one started after the program.

A dummy JACK server stopped (SIGSTOP) after it started, and a PulseAudio socket of the
test's own that takes connections and never speaks, accept connections and never answer:
a copy of the program started on each comes up (control port and window) within a few
seconds on the silent clock, and its status line says which server did not answer;
"Refresh devices" and "Reconnect audio device", clicked as X input, each give up as soon.

More Refreshes while the first listing still waits start no second one beside it (the
program's threads do not grow).

Then two copies of the program start with no
server (the output shows "no device (silent clock)"), then a dummy JACK server of our own
starts. In each copy Setup > Playback Engine... opens; "Refresh devices" lists the server's
output and "Reconnect audio device" opens it, clicked over the control channel in one copy
and as X input (xdotool) in the other; the status line no longer says the sound is off but
which device sounds. Each copy then plays a noise clip's selection, which
ecasound records from its JACK ports: the recording equals a 32-bit float bounce of the
selection without dither within 1e-6 (aligned on the first sound).

Then the server goes away under both (one playing): one copy is refreshed and reconnected
with no server (the silent clock), the server starts again, and both are refreshed,
reconnected and heard as before; the server gone once more, a Refresh then a quit ends
each copy with status 0.

usage: late_server.py <program> <source folder> <scratch folder>
Run on an X server of its own at least 1700 x 1100. Any failed check raises (non-zero exit
status)."""
import os, shutil, signal, socket, subprocess, sys, time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

program, _source, scratch = sys.argv[1:4]
os.makedirs(scratch, exist_ok=True)
server = "zadoziv-late-%d" % os.getpid()
env = dict(os.environ, ZADOZIV_CONTROL_ROOT=scratch, ZADOZIV_NO_PREFS="1", JACK_DEFAULT_SERVER=server,
           JACK_NO_AUDIO_RESERVATION="1")
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
RATE = 48000
# The Playback Engine window opens at the toolkit's first place (60, 60), 460 points wide:
# its "Refresh devices" and "Reconnect audio device" buttons.
REFRESH, RECONNECT = (130, 233), (160, 375)

started = []
launch.stop_at_exit(started)
check = launch.check


class Program(launch.Client):
    def __init__(self, name, real, server_env=env):
        home = os.path.join(scratch, name)
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        began = time.monotonic()
        super().__init__([program, "--control", "0"], dict(server_env, HOME=home), started=started, tries=1)
        self.came = time.monotonic() - began  # until the control port answers
        self.real = real
        self.name = name
        self.drain(5)
        self.wid = launch.find_window("Dazuvoda Ridoz", pid=self.p.pid) if real else None

    def click(self, at):
        if self.real:
            subprocess.run(["xdotool", "mousemove", "--window", self.wid, str(at[0]), str(at[1])], check=True)
            self.drain(3)
            subprocess.run(["xdotool", "click", "1"], check=True)
        else:
            self.call("ui.click", {"x": at[0], "y": at[1]})
        self.drain(5)

    def device(self):
        return self.run("ui.audio_device")["device"]

    def status(self):
        return self.call("ui.inspect")["status"]


def capture(client, seconds, during):
    """The client's ports recorded for `seconds` while `during()` runs: float frames."""
    raw = os.path.join(scratch, f"capture-{client}.raw")
    rec = subprocess.Popen(["ecasound", "-q", "-f:f32_le,2,%d" % RATE, f"-i:jack,{client}", f"-o:{raw}",
                            "-t:%g" % seconds], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(rec)
    # Recording starts once ecasound's own ports are there (later on a loaded machine).
    launch.wait_for("the recorder joined the server",
                    lambda: "ecasound" in subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True).stdout,
                    rec)
    time.sleep(0.5)
    during()
    check(f"ecasound recorded {client}", rec.wait(timeout=60) == 0)
    return np.fromfile(raw, dtype="<f4").reshape(-1, 2)


def matched(played, bounce, block=512):
    """The capture against the bounce, block by block from their common start: a block the
    recorder lost (it may miss a JACK period on a loaded machine) is skipped in the bounce.
    The largest difference of the captured blocks, the frames lost, and how far into the
    bounce the capture reached."""
    worst, lost, at, i = 0.0, 0, 0, 0
    while at < len(bounce) and i < len(played):
        n = min(block, len(bounce) - at, len(played) - i)
        piece = played[i:i + n].astype(np.float64)
        skip = 0
        while at + skip + n <= len(bounce) and np.abs(piece - bounce[at + skip:at + skip + n]).max() > 1e-6 and \
                skip < len(bounce) // 4:
            skip += block
        if at + skip + n > len(bounce) or skip >= len(bounce) // 4:
            return float(np.abs(piece - bounce[at:at + n]).max()), lost, at
        worst = max(worst, float(np.abs(piece - bounce[at + skip:at + skip + n]).max()))
        lost += skip
        at += skip + n
        i += n
    return worst, lost, at


def first_sound(a):
    loud = np.nonzero(np.abs(a).max(axis=1) > 1e-3)[0]
    return int(loud[0]) if len(loud) else None


# Servers that accept connections and never answer: a dummy JACK server stopped after it
# started, and a PulseAudio socket of our own that takes connections and never speaks (a
# stopped server's socket does the same: the kernel accepts for it). Each row: the
# environment, what the status line names, and how the server is let go again.
mute_env = dict(env, JACK_DEFAULT_SERVER=server + "-mute")
mute = launch.start_dummy_jack(server + "-mute", RATE, mute_env)
started.append(mute)
os.kill(mute.pid, signal.SIGSTOP)
pulse_path = os.path.join(scratch, "pulse-native")
if os.path.exists(pulse_path):
    os.unlink(pulse_path)
pulse = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
pulse.bind(pulse_path)
pulse.listen(64)
pulse_env = dict(env, JACK_DEFAULT_SERVER=server + "-none", PULSE_SERVER="unix:" + pulse_path)
try:
    for name, server_env, who in (("Jack", mute_env, "the Jack server"),
                                  ("PulseAudio", pulse_env, "the PulseAudio server")):
        app = Program("mute-" + name, True, server_env)
        print(f"figure: the control port answered {app.came:.1f} s after the start with a {name} server that does "
              "not answer")
        # JACK waited 119 s before, PulseAudio 30 s (its client library's own limit); the
        # bound leaves room for a start on a loaded machine (8 s without any server there).
        check(f"the control port comes within seconds ({name})", app.came < 20, app.came)
        d = app.device()
        check(f"the silent clock runs ({name})", d is None or d["silent"], d)
        said = app.status()
        check(f"the status line says the server did not answer ({name})",
              said.startswith(f"No audio output: {who} did not answer within 3 seconds"), said)
        app.screenshot(os.path.join(scratch, f"mute-{name}.png"))
        app.call("ui.menu.invoke", {"path": "Setup > Playback Engine..."})
        app.drain(5)
        for button_name, button, saying in (
                ("Refresh devices", REFRESH, f"The {who[4:]} did not answer within 3 seconds; its devices are not listed."),
                ("Reconnect audio device", RECONNECT, said)):
            began = time.monotonic()
            app.click(button)
            took = time.monotonic() - began
            print(f"figure: {button_name} answered in {took:.1f} s with a {name} server that does not answer (the "
                  "click and the frames after it)")
            check(f"{button_name} gives up within seconds ({name})", took < 20, took)
            check(f"the status line after {button_name} ({name})", app.status() == saying, app.status())
        check(f"still silent ({name})", app.device()["silent"])
        # The listing that did not answer still waits on the server: more Refreshes start
        # no helper (nor connection) beside it and answer at once.
        threads = len(os.listdir(f"/proc/{app.p.pid}/task"))
        began = time.monotonic()
        for _ in range(5):
            app.click(REFRESH)
        took = (time.monotonic() - began) / 5
        more = len(os.listdir(f"/proc/{app.p.pid}/task")) - threads
        print(f"figure: Refresh devices answered in {took:.2f} s while a listing still waits on the {name} server; "
              f"{more} more threads after five")
        check(f"Refreshes start no second listing beside one still waiting ({name})", more <= 1, more)
        check(f"the status line after more Refreshes ({name})", app.status().startswith(f"The {who[4:]} did not answer"),
              app.status())
        app.quit()
finally:
    os.kill(mute.pid, signal.SIGCONT)
    pulse.close()
launch.stop_gently(mute)

def jack_ports():
    return set(subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True).stdout.split())


def reconnect(app, when):
    """"Refresh devices" lists the server's output and "Reconnect audio device" opens it:
    the program's JACK client."""
    before = jack_ports()
    app.click(REFRESH)
    listed = app.run("ui.audio_device", {"list": True})["systems"]
    jack_outputs = [d["name"] for s in listed if s["name"] == "Jack" for d in s["outputs"]]
    check(f"Refresh devices lists the server's output ({app.name}, {when})", jack_outputs, listed)
    app.screenshot(os.path.join(scratch, f"refreshed-{app.name}-{when}.png"))
    app.click(RECONNECT)
    d = app.device()
    check(f"Reconnect audio device opens it ({app.name}, {when})", d and not d["silent"] and d["channels"] == 2, d)
    # The line said no sound before; it says what the reconnect opened now.
    check(f"the status line tells the sound is on ({app.name}, {when})",
          app.status() == f"Sound is on: “{d['name']}” at {d['sample_rate']} Hz.", app.status())
    app.screenshot(os.path.join(scratch, f"reconnected-{app.name}-{when}.png"))
    ports = jack_ports() - before
    client = sorted(ports)[0].split(":")[0] if ports else None
    check(f"the program's JACK ports ({app.name}, {when})", client and len(ports) >= 2, ports)
    return client


def heard(app, client, bounce, when):
    """What the program plays from the selection, captured from its JACK ports, is its
    float bounce."""
    def play():
        app.run("transport.play")
        time.sleep(3)
        app.run("transport.stop")

    played = capture(client, 4.5, play)
    b, c = first_sound(bounce), first_sound(played)
    check(f"the noise heard ({app.name}, {when})", c is not None and b is not None and b < 64, (b, c))
    worst, lost, at = matched(played[c - b:], bounce)
    print(f"figure: largest difference between the capture and the bounce {worst:.3g} over {len(bounce)} frames, "
          f"{lost} frames lost by the recorder ({app.name}, {when})")
    check(f"the capture equals the float bounce within 1e-6 ({app.name}, {when})", worst <= 1e-6 and at == len(bounce),
          (worst, at))
    # A loaded machine can make the recorder miss periods; never more than a quarter.
    check(f"the recorder kept the selection ({app.name}, {when})", lost <= len(bounce) // 4, lost)


# Both copies start while no server runs.
apps = [Program("channel", False), Program("x", True)]
for app in apps:
    d = app.device()
    check(f"no device at start ({app.name})", d is None or d["silent"], d)
    app.call("ui.menu.invoke", {"path": "Setup > Playback Engine..."})
    app.drain(5)

jack = launch.start_dummy_jack(server, RATE, env)
started.append(jack)

noise = os.path.join(scratch, "noise.wav")
subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-c", "2", "-b", "24", noise, "synth", "4", "whitenoise", "vol", "0.3"],
               check=True)
start, end = 24000, 120000
bounces = {}
for app in apps:
    client = reconnect(app, "a server started later")
    app.run("file.import_audio", {"path": noise, "at": 0})
    app.run("edit.select", {"start": start, "end": end})
    bounced = os.path.join(scratch, f"bounce-{app.name}.wav")
    app.run("file.bounce_mix", {"path": bounced, "bit_depth": "32f", "dither": False, "start": start, "end": end})
    braw = os.path.join(scratch, f"bounce-{app.name}.raw")
    subprocess.run(["sox", "-V1", bounced, "-t", "f32", braw], check=True)
    bounces[app.name] = np.fromfile(braw, dtype="<f4").reshape(-1, 2)
    check(f"the bounce holds the selection ({app.name})",
          bounces[app.name].shape[0] == end - start and np.abs(bounces[app.name]).max() > 0.2, bounces[app.name].shape)
    heard(app, client, bounces[app.name], "a server started later")

# The server goes away under both copies, one of them playing. Whatever follows, in any
# order, neither touches a client of the gone server again (the client library frees
# those by itself when the next client opens): the channel copy is refreshed and
# reconnected while no server runs (the silent clock), the other one only once the
# server runs again; then both are heard on the new server. Gone a second time, a Refresh
# and a quit end each copy with status 0.
channel, x = apps
x.run("transport.play")
launch.stop_gently(jack)
x.drain(5)
x.run("transport.stop")
for button in (REFRESH, RECONNECT):
    channel.click(button)
d = channel.device()
check("Refresh and Reconnect with the server gone: the silent clock (channel)", d is None or d["silent"], d)
jack = launch.start_dummy_jack(server, RATE, env)
started.append(jack)
for app in apps:
    heard(app, reconnect(app, "the server started again"), bounces[app.name], "the server started again")
launch.stop_gently(jack)
for app in apps:
    app.click(REFRESH)
    app.quit()
print("done")
