"""Starting the program (or a probe page) for a program script: the process and its
control connection."""
import json, socket, subprocess, time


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

    def screenshot(self, path):
        self.call("ui.screenshot", {"path": path})
        return path

    def quit(self):
        self.call("app.quit")
        assert self.p.wait(timeout=60) == 0


def compare_ae(a, b, fuzz=None):
    """How many pixels of two pictures differ (beyond `fuzz`), by ImageMagick's compare."""
    args = ["compare", "-metric", "AE", "-alpha", "off"] + (["-fuzz", fuzz] if fuzz else []) + [a, b, "null:"]
    r = subprocess.run(args, capture_output=True, text=True)
    return float(r.stderr.split()[0]) if r.stderr.strip() else -1


def find_window(name, tries=100):
    """The X id of the first window with this name, waiting up to ten seconds for it."""
    for _ in range(tries):
        found = subprocess.run(["xdotool", "search", "--name", name], capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    raise AssertionError(f"no window named {name}")
