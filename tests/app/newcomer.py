#!/usr/bin/env python3
"""The program as a newcomer meets it, run for real: no display, a bad cache budget, no
sound, the window's title as X11 carries it, and the error texts of a file that is no
session, a broken MIDI file and a path outside the control channel's folder.

usage: newcomer.py <zadoziv executable> <source folder> <scratch folder>
Prints one line per check; any failure raises (non-zero exit status)."""
import json, os, shutil, socket, subprocess, sys, time

exe, source, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
home = os.path.join(scratch, "home")
os.makedirs(home, exist_ok=True)
env = dict(os.environ, HOME=home, ZADOZIV_CONTROL_ROOT=home, ZADOZIV_NO_PREFS="")
for name in ("ZADOZIV_CONFIG_DIR", "ZADOZIV_CONTROL_PORT", "ZADOZIV_LOG"):
    env.pop(name, None)
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
NO_DISPLAY = "no display: set DISPLAY, or run under xvfb-run\n"


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


# No display: one line, status 1, before anything else; the same from scripts/run.sh,
# before it installs or builds (a copy whose install step would fail shows that it stops
# first).
bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
for extra in ({}, {"DISPLAY": ":9876"}, {"WAYLAND_DISPLAY": "zadoziv-none"}):
    r = subprocess.run([exe, "--demo"], env=dict(bare, **extra), capture_output=True, text=True, timeout=60)
    check(f"no display {extra}", (r.returncode, r.stdout, r.stderr) == (1, "", NO_DISPLAY), r)
# A cache budget that is no whole number of MiB: refused at start, status 2, one line
# that says what it takes (before the display is looked for).
for value in ("0", "-1", "1.5", "abc", "100000000000000000000"):
    r = subprocess.run([exe, "--demo"], env=dict(bare, ZADOZIV_AUDIO_CACHE_MIB=value), capture_output=True, text=True,
                       timeout=60)
    said = f"ZADOZIV_AUDIO_CACHE_MIB is `{value}`: it takes a whole number of MiB from 1 to 17592186044415\n"
    check(f"ZADOZIV_AUDIO_CACHE_MIB={value} refused", (r.returncode, r.stdout, r.stderr) == (2, "", said), r)
clone = os.path.join(scratch, "clone")
os.makedirs(os.path.join(clone, "scripts"), exist_ok=True)
shutil.copy(os.path.join(source, "scripts", "run.sh"), os.path.join(clone, "scripts"))
with open(os.path.join(clone, "scripts", "install-deps.sh"), "w") as f:
    f.write("#!/bin/sh\necho installing >&2\nexit 3\n")
os.chmod(os.path.join(clone, "scripts", "install-deps.sh"), 0o755)
r = subprocess.run(["bash", "scripts/run.sh", "--demo"], cwd=clone, env=bare, capture_output=True, text=True)
check("run.sh without a display", (r.returncode, r.stderr) == (1, NO_DISPLAY), r)
r = subprocess.run(["bash", "scripts/run.sh", "-V"], cwd=clone, env=bare, capture_output=True, text=True)
check("run.sh -V needs no display", r.returncode == 3 and r.stderr == "installing\n", r)

# No sound: no audio system answers. The status line says what to do, the log says it
# once, and the audio libraries' own lines stay off the terminal.
empty = os.path.join(scratch, "empty.conf")
open(empty, "w").close()
silent = dict(env, ALSA_CONFIG_PATH=empty, JACK_DEFAULT_SERVER="zadoziv-test-none", PULSE_SERVER="unix:/nonexistent")
err_path = os.path.join(scratch, "stderr.txt")
with open(err_path, "w") as err:
    p = subprocess.Popen([exe, "--demo", "--control", "0"], stdout=subprocess.PIPE, stderr=err, env=silent)
line = p.stdout.readline().decode()
assert line.startswith("ZADOZIV_CONTROL_PORT="), line
conn = socket.create_connection(("127.0.0.1", int(line.strip().split("=")[1])), timeout=60).makefile("rw")


def call(method, **params):
    conn.write(json.dumps({"id": 1, "method": method, "params": params}) + "\n")
    conn.flush()
    return json.loads(conn.readline())


NO_AUDIO = "No audio output: sound is off. Start an audio server or choose a device in Setup ▸ Playback Engine."
check("status line without audio", call("ui.inspect")["result"]["status"] == NO_AUDIO)

# The title: the session's name in _NET_WM_NAME as UTF-8, WM_NAME in Latin-1 with the
# dash as "-".
wid = subprocess.run(["xdotool", "search", "--name", "Dazuvoda Ridoz"], capture_output=True, text=True).stdout.split()
check("one window", len(wid) == 1, wid)


def props():
    out = subprocess.run(["xprop", "-id", wid[0], "-notype", "WM_NAME", "_NET_WM_NAME"], capture_output=True,
                         env=dict(os.environ, LC_ALL="C.UTF-8")).stdout
    return out.decode("utf-8")


def title_becomes(want):
    # The title is set at the end of the frame that answered, so it may arrive a moment later.
    deadline = time.monotonic() + 10
    while (got := props()) != want and time.monotonic() < deadline:
        time.sleep(0.05)
    return got


want = 'WM_NAME = "Midnight Groove - Dazuvoda Ridoz"\n_NET_WM_NAME = "Midnight Groove — Dazuvoda Ridoz"\n'
got = title_becomes(want)
check("demo title", got == want, got)
r = call("command", command="session.new", params={"name": "Ärger über Nöte ♪"})
check("renamed", r["ok"], r)
want = 'WM_NAME = "Ärger über Nöte ? - Dazuvoda Ridoz"\n_NET_WM_NAME = "Ärger über Nöte ♪ — Dazuvoda Ridoz"\n'
got = title_becomes(want)
check("non-Latin title", got == want, got)

# Error texts through the real program.
wav = os.path.join(home, "take.wav")
subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", wav, "synth", "0.1", "sine", "440"], check=True)
mid = os.path.join(home, "tune.mid")
with open(mid, "wb") as f:
    f.write(b"MThd\x00\x00\x00\x06\x00\x01\x00\x02\x01\xe0MTrk\x00\x00\x01\x00")
outside = os.path.join(scratch, "outside.wav")
shutil.copy(wav, outside)
r = call("command", command="session.open", params={"path": wav})
check("a WAV is not a session", r["error"] == f"`{wav}` is not a session file: it does not begin as a JSON object", r)
r = call("command", command="file.import_midi", params={"path": mid})
check("a MIDI error names the file", r["error"].startswith(mid + ": "), r)
r = call("command", command="file.import_audio", params={"path": outside})
check("outside the control root", r["error"] ==
      f"automation path rejected: outside the read root {home}: {outside}. `{outside}` is outside the folder this "
      f"control channel may read (`ZADOZIV_CONTROL_ROOT`, now `{home}`)", r)
call("app.quit")
check("exit status 0", p.wait(timeout=60) == 0)
text = open(err_path, encoding="utf-8").read()
check("the log says it once", text.count(NO_AUDIO) == 1, text)
check("no ALSA or JACK lines", "ALSA lib" not in text and "jack server" not in text.lower(), text)
print("done")
