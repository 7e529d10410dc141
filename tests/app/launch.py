"""Starting the program (or a probe page) for a program script: the process and its
control connection."""
import atexit, json, os, signal, socket, subprocess, time

# The test's own time limit (ctest's TIMEOUT, handed down as ZADOZIV_TEST_TIMEOUT; 600 s
# when a script is run by hand), counted from when the script began.
_BEGAN = time.monotonic()
_LIMIT = float(os.environ.get("ZADOZIV_TEST_TIMEOUT") or 600)
# Left for the script to report a service that did not come before ctest ends the test.
_REPORT_MARGIN = 30


def until(ready, process=None, step=0.1):
    """Polls `ready()` every `step` seconds until it gives a true value, and returns its
    last value. A service the test starts (an X server, a JACK server, a window manager, a
    recorder joining JACK) is waited for as long as the test's own limit allows, not a
    fixed few seconds, since a loaded machine starts it late: until shortly before that
    limit, or until `process` (the service's own) has ended."""
    end = max(_BEGAN + _LIMIT - _REPORT_MARGIN, time.monotonic() + 1)
    while True:
        value = ready()
        if value or time.monotonic() >= end or (process is not None and process.poll() is not None):
            return value
        time.sleep(step)


def wait_for(failure, ready, process=None, step=0.1):
    """`until`, raising AssertionError(failure) when no true value came."""
    value = until(ready, process, step)
    if not value:
        ended = f", the process ended with status {process.returncode}" if process is not None and \
            process.poll() is not None else ""
        raise AssertionError(f"{failure} ({time.monotonic() - _BEGAN:.0f} s into the test{ended})")
    return value


def start(argv, env, stderr=subprocess.DEVNULL, tries=3, started=None, timeout=60):
    """The process, the socket and its file. A busy X server now and then turns a new
    client away before it prints its port: such a start is tried again, up to `tries`
    times. Each process started is appended to `started` when given."""
    for attempt in range(tries):
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=stderr, env=env)
        if started is not None:
            started.append(p)
        line = p.stdout.readline().decode()
        if line.startswith("ZADOZIV_CONTROL_PORT=") or attempt == tries - 1:
            break
        p.wait(timeout=60)
        time.sleep(1)
    assert line.startswith("ZADOZIV_CONTROL_PORT="), line
    s = socket.create_connection(("127.0.0.1", int(line.strip().split("=")[1])), timeout=timeout)
    return p, s, s.makefile("rwb")


class Client:
    """A started program and its control channel. Scripts subclass it for their own waits
    (how many frames a step takes to show differs from page to page)."""

    def __init__(self, argv, env, stderr=subprocess.DEVNULL, **start_args):
        self.p, self.s, self.f = start(argv, env, stderr=stderr, **start_args)
        self.n = 0

    def send(self, method, params=None):
        """The whole reply, failed or not."""
        self.n += 1
        self.f.write((json.dumps({"id": self.n, "method": method, "params": params or {}}) + "\n").encode())
        self.f.flush()
        return json.loads(self.f.readline())

    def call(self, method, params=None):
        r = self.send(method, params)
        assert r.get("ok"), r
        return r.get("result")

    def run(self, command, params=None):
        return self.call("command", {"command": command, "params": params or {}})

    def run_through(self, command, params=None):
        """`run`, then, when the command went on beside the window (a save or an edit of
        long audio answers {"processing": command}), its end."""
        answer = self.run(command, params)
        if answer == {"processing": command}:
            wait_for(f"the end of {command}", lambda: self.call("ui.inspect")["processing"] is None)
        return answer

    def drain(self, frames=3):
        drain(self.call, frames)

    def screenshot(self, path):
        self.call("ui.screenshot", {"path": path})
        return path

    def quit(self):
        self.call("app.quit")
        assert self.p.wait(timeout=60) == 0


def start_x_server(width, height):
    """An X server of its own (a screen of width x height): the process and its display."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as display_pipe:
        display = ":" + display_pipe.readline().strip()
    assert display != ":", "Xvfb did not start"
    return xvfb, display


def start_dummy_jack(server, rate, env=None):
    """A dummy JACK server of our own named `server`, once it answers. In sync mode the
    server waits for every client each cycle, so a loaded machine costs no client (the
    program, a recorder) a period."""
    p = subprocess.Popen(["jackd", "-n", server, "-S", "-t", "10000", "-d", "dummy", "-r", str(rate), "-p", "512"],
                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("the dummy JACK server did not start",
                 lambda: subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0, p)
    except AssertionError:
        if p.poll() is None:
            p.kill()
        p.wait()
        raise
    return p


def own_x_server(width, height):
    """Starts an X server of its own for this script, points DISPLAY at it and stops it
    when the script ends."""
    xvfb, os.environ["DISPLAY"] = start_x_server(width, height)
    atexit.register(xvfb.terminate)


def fresh_home(scratch, n):
    """An empty home folder of run n in the scratch folder, so that no autosaved leftover
    of an earlier run is offered."""
    home = os.path.join(scratch, f"home-{n}")
    subprocess.run(["rm", "-rf", home], check=True)
    os.makedirs(home)
    return home


def probe_env(scratch):
    """The environment of a probe under a script: no settings, control writes inside the
    scratch folder, no hosted plug-ins (empty plug-in folders), no leak report."""
    no_plugins = os.path.join(scratch, "no-plugins")
    os.makedirs(no_plugins, exist_ok=True)
    env = dict(os.environ, ZADOZIV_NO_PREFS="", HOME=scratch, ZADOZIV_CONTROL_ROOT=scratch, CLAP_PATH=no_plugins,
               VST3_PATH=no_plugins)
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    return env


def settings_env(cfg, home):
    """The environment of the program with its settings in `cfg`, the control channel's
    files and the home folder in `home`, and no leak report."""
    env = dict(os.environ, ZADOZIV_CONFIG_DIR=cfg, HOME=home, ZADOZIV_CONTROL_ROOT=home)
    env.pop("ZADOZIV_NO_PREFS", None)
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    return env


def memory(p, key):
    """A figure of /proc/<pid>/status in MiB (VmRSS now, VmHWM the peak so far)."""
    for line in open(f"/proc/{p.pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) / 1024
    raise AssertionError(key)


def stop_gently(p):
    """Ends a process with SIGTERM, and kills it when it has not ended ten seconds later."""
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def stop_at_exit(started, gently=True):
    """Ends the processes in `started` that still run when the script ends: gently (an
    audio server, a recorder) or at once."""
    def stop():
        for p in started:
            if p.poll() is None:
                if gently:
                    stop_gently(p)
                else:
                    p.kill()
    atexit.register(stop)


def check(name, cond, detail=""):
    """Prints "ok" and the check's name, or raises with the detail."""
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)



def compare_ae(a, b, fuzz=None):
    """How many pixels of two pictures differ (beyond `fuzz`), by ImageMagick's compare."""
    args = ["compare", "-metric", "AE", "-alpha", "off"] + (["-fuzz", fuzz] if fuzz else []) + [a, b, "null:"]
    r = subprocess.run(args, capture_output=True, text=True)
    return float(r.stderr.split()[0]) if r.stderr.strip() else -1


def find_window(name, pid=None):
    """The X id of the first window with this name (a visible one of process `pid` when
    given), waiting for it as long as the test's limit allows."""
    # xdotool matches any one condition unless told to match all of them.
    of_pid = ["--all", "--onlyvisible", "--pid", str(pid)] if pid is not None else []

    def found():
        ids = subprocess.run(["xdotool", "search", *of_pid, "--name", name], capture_output=True,
                             text=True).stdout.split()
        return ids[0] if ids else None

    return wait_for(f"no window named {name}", found)


def focus_window(name):
    """The X id of the window with this name, given the keyboard focus."""
    wid = find_window(name)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    return wid


def xdo(client, *args):
    """One xdotool command, then a request to the client (so that the program is still
    answering when the next one goes)."""
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)
    client.call("ui.inspect")


def close_window(window):
    """Sends a window the close message a window manager sends for its close button."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    d = x11.XOpenDisplay(None)
    assert d, "no display"
    e = ClientMessage(type=33, window=window, message_type=x11.XInternAtom(d, b"WM_PROTOCOLS", 0), format=32)
    e.l[0] = x11.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(d, window, 0, 0, ctypes.byref(e))
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFlush(d)
    x11.XCloseDisplay(d)


def without_status(path, points=22):
    """A copy of a screenshot less the edit window's status bar (the bottom 22 points),
    whose frame time changes from frame to frame: for comparing two pictures of one
    window taken at different moments."""
    out = path[:-4] + "-body.png"
    subprocess.run(["convert", path, "-gravity", "south", "-chop", f"0x{points}", "+repage", out], check=True)
    return out


def differences(a, b, path="", limit=8):
    """Where two JSON values differ, as "path: a != b" lines (at most `limit`), for a
    failed comparison's message."""
    out = []

    def walk(x, y, at):
        if len(out) >= limit:
            return
        if isinstance(x, dict) and isinstance(y, dict):
            for k in sorted(set(x) | set(y), key=str):
                walk(x.get(k), y.get(k), f"{at}.{k}")
        elif isinstance(x, list) and isinstance(y, list) and len(x) == len(y):
            for i, (u, v) in enumerate(zip(x, y)):
                walk(u, v, f"{at}[{i}]")
        elif x != y:
            out.append(f"{at or '.'}: {json.dumps(x)[:120]} != {json.dumps(y)[:120]}")

    walk(a, b, path)
    return "\n".join(out)


def drain(call, frames=3, seconds=20):
    """Waits until the injected input has all played (one event a frame) and `frames` more
    frames have been drawn. Several requests can be answered within one frame, so counting
    requests does not count frames. `call` sends a request and returns its result."""
    end = time.monotonic() + seconds
    while call("ui.inspect")["input_pending"] and time.monotonic() < end:
        time.sleep(0.02)
    start = call("ui.inspect")["frame_number"]
    while call("ui.inspect")["frame_number"] < start + frames and time.monotonic() < end:
        time.sleep(0.02)
