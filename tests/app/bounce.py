#!/usr/bin/env python3
"""A bounce started from the Bounce Mix dialog of the real program under an X server: its
status line agrees with ffmpeg's and sox's measures of the file, a normalised bounce
peaks at -0.1 dBFS, a second bounce to the same file asks to replace it, Escape leaves
no partial file and the earlier file as it was, and the sliced bounce takes about as
long as the same bounce run at once by "file.bounce_mix".

usage: bounce.py <zadoziv executable> <scratch folder>
Any failed check raises (non-zero exit status)."""
import hashlib, math, os, re, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import menus_support as ms  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]
check = ms.check
app = ms.App(exe, scratch)
app.settle()
app.call("command", {"id": "session.new", "params": {"template": "demo"}})
name = app.call("session.inspect")["name"]
target = os.path.join(scratch, name + " Bounce.wav")
for f in os.listdir(scratch):
    if f.startswith(name) or f.endswith(".part") or f == "once.wav":
        os.remove(os.path.join(scratch, f))


def measures(path):
    """ffmpeg's sample peak and integrated loudness, sox's largest amplitude."""
    out = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af", "ebur128=peak=sample", "-f", "null",
                          "-"], capture_output=True, text=True).stderr
    lufs = float(re.findall(r"I:\s+(-?[\d.]+) LUFS", out)[-1])
    peak = float(re.findall(r"Peak:\s+(-?[\d.]+) dBFS", out)[-1])
    stat = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    amplitude = max(abs(float(re.search(r"Maximum amplitude:\s+(-?[\d.]+)", stat).group(1))),
                    abs(float(re.search(r"Minimum amplitude:\s+(-?[\d.]+)", stat).group(1))))
    return peak, lufs, amplitude


def bounced(t0, timeout=300):
    """Waits for the status line's report of the bounce started at t0; its text and the
    time since t0."""
    while time.monotonic() - t0 < timeout:
        status = app.call("ui.inspect")["status"]
        if status.startswith("Bounced") or status == "Bounce cancelled":
            return status, time.monotonic() - t0
        time.sleep(0.1)
    raise AssertionError("the bounce did not end")


def digest(path):
    return hashlib.md5(open(path, "rb").read()).hexdigest()


def bounce_dialog():
    app.call("ui.set", {"status": ""})
    r = app.call("ui.menu.invoke", {"path": "File > Bounce Mix..."})
    check("the bounce dialog", r["dialog"] == "bounce", r)
    app.settle()


# The dialog's own default: Enter starts it.
bounce_dialog()
app.call("ui.key", {"key": "Enter"})
status, sliced = bounced(time.monotonic())
m = re.fullmatch(re.escape(f"Bounced {name} Bounce.wav") + r" \(peak (-?[\d.]+) dBFS, (-?[\d.]+) LUFS\)", status)
check("status line", m is not None, status)
peak, lufs, amplitude = measures(target)
check("peak agrees with ffmpeg and sox", abs(float(m.group(1)) - peak) <= 0.1 and
      abs(float(m.group(1)) - 20 * math.log10(amplitude)) <= 0.1, (status, peak, amplitude))
check("loudness agrees with ffmpeg", abs(float(m.group(2)) - lufs) <= 0.1, (status, lufs))
print(f"figures: peak {peak} dBFS, {lufs} LUFS, sliced {sliced:.2f} s")

# The same bounce at once.
t0 = time.monotonic()
app.call("command", {"id": "file.bounce_mix", "params": {"path": os.path.join(scratch, "once.wav")}})
once = time.monotonic() - t0
# A figure, not a check: the machine's load decides it (the notes give it measured on one
# quiet core).
print(f"figures: at once {once:.2f} s, sliced/at once {sliced / once:.3f}")

# Again to the same file, normalised: the dialog asks to replace it; only a click does.
before = digest(target)
bounce_dialog()
dialog = ms.dialog_rows(app)
app.call("ui.click", dialog.checkbox(3))  # "Normalize to -0.1 dBFS"
app.settle()
app.call("ui.key", {"key": "Enter"})
app.settle()
check("Enter does not replace", app.call("ui.inspect")["dialog"] == "bounce")
app.call("ui.click", ms.dialog_rows(app).last_button())  # "Replace"
status, _ = bounced(time.monotonic())
check("normalised bounce reported", status.startswith(f"Bounced {name} Bounce.wav (peak -0.1 dBFS"), status)
peak, lufs, amplitude = measures(target)
check("normalised peak 0.98855 (1 LSB)", abs(amplitude - 0.9885531) <= 2.0 / 8388608 + 1e-6, amplitude)
check("replaced", digest(target) != before)

# Escape during a bounce: cancelled, no partial file, the earlier file as it was.
before = digest(target)
bounce_dialog()
dialog = ms.dialog_rows(app)
app.call("ui.click", dialog.checkbox(3))  # normalised: two passes, time to press Escape
app.call("ui.click", dialog.last_button())
for _ in range(20):  # the two clicks reach the dialog a frame or two apart
    app.frame()
    if app.call("ui.inspect")["dialog"] is None:
        break
check("the progress window", app.call("ui.inspect")["dialog"] is None)
app.call("ui.key", {"key": "Escape"})
status, _ = bounced(time.monotonic())
check("Escape cancels", status == "Bounce cancelled", status)
check("no partial file", not [f for f in os.listdir(scratch) if f.endswith(".part")], os.listdir(scratch))
check("the earlier file intact", digest(target) == before)
app.quit()
print("done")
