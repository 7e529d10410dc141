#!/usr/bin/env python3
"""The real program holds its bounds under floods, under an X server of its own:

- settings: a ui.json of 20,000 recent sessions; forty window configurations made after
  it are all there at the next start and the recent list holds ten; a configuration that
  cannot fit in the 4 MiB file is named on the status line;
- injected input: 20,000 drags sent at once are taken up to the queue's limit and refused
  past it with a text that says why, the program's memory flat; `input_pending` reaches 0
  only once the last queued key has played; a real key pressed behind hundreds of queued
  keys acts at once;
- screenshots: fourteen clients shooting a large window at once keep the program's
  memory within a budget, every shot answered with a whole picture.

usage: bounds.py <zadoziv executable> <scratch folder>
Prints one line per check and the figures measured; any failed check raises."""
import base64, json, os, socket, subprocess, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch  # noqa: E402

exe, scratch = sys.argv[1], sys.argv[2]
check = launch.check


def env_for(cfg):
    return launch.settings_env(cfg, scratch)


memory = launch.memory


def write_settings(cfg, settings):
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "ui.json"), "w") as f:
        json.dump(settings, f)


class Pipelined:
    def pipeline(self, requests):
        """Sends the requests at once and reads their replies."""
        lines = "".join(json.dumps({"id": i, "method": m, "params": params}) + "\n"
                        for i, (m, params) in enumerate(requests)).encode()
        writer = threading.Thread(target=lambda: (self.f.write(lines), self.f.flush()))
        writer.start()
        replies = [json.loads(self.f.readline()) for _ in requests]
        writer.join()
        return replies


class Connection(Pipelined):
    """Another connection to the program."""
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.f = self.s.makefile("rwb")


class Program(launch.Client, Pipelined):
    def __init__(self, cfg, env=None):
        super().__init__([exe, "--no-audio", "--control", "0"], env or env_for(cfg), timeout=120)

    def ui(self):
        return self.call("ui.inspect")["ui"]

    def frames(self, n):
        """Waits for n more frames to be drawn."""
        start = self.call("ui.inspect")["frame_number"]
        while self.call("ui.inspect")["frame_number"] < start + n:
            time.sleep(0.01)


def settings_part():
    cfg = os.path.join(scratch, "settings")
    recents = [f"/home/u/Songs/Song {i}/Song {i}.rirav" for i in range(20000)]
    write_settings(cfg, {"recent_sessions": recents, "window_size": [1000, 700]})
    p = Program(cfg)
    check("the recent list enters capped", p.ui()["recent_sessions"] == recents[:10])
    made = p.pipeline([("command", {"command": "window.config_new"})] * 40)
    assert [r["result"] for r in made] == [{"configurations": n} for n in range(1, 41)], made[-1]
    p.quit()
    p = Program(cfg)
    ui = p.ui()
    check("all 40 configurations are there after a restart", len(ui["configurations"]) == 40,
          len(ui["configurations"]))
    check("each holds the capped recent list",
          all(c[1]["recent_sessions"] == recents[:10] for c in ui["configurations"]))
    check("and so does the state", ui["recent_sessions"] == recents[:10])
    # A folder name of 1.5 MB makes each configuration as large: the 42nd no longer fits.
    p.call("ui.set", {"workspace_dir": "/" + "d" * 1_500_000})
    # The settings are saved in the frame after a command changed them.
    p.run("window.config_new")
    p.frames(2)
    check("a configuration that fits says nothing", p.call("ui.inspect")["status"] == "", p.call("ui.inspect")["status"])
    p.run("window.config_new")
    p.frames(2)
    status = p.call("ui.inspect")["status"]
    check("the one that does not fit is named on the status line",
          status == "Settings exceed the 4 MiB limit: window configuration 42 was not saved", status)
    p.quit()
    with open(os.path.join(cfg, "ui.json")) as f:
        saved = json.load(f)
    check("the file holds the 41 that fit", len(saved["configurations"]) == 41, len(saved["configurations"]))


def drag_flood_part():
    cfg = os.path.join(scratch, "drags")
    write_settings(cfg, {"window_size": [1000, 700]})
    p = Program(cfg)
    p.frames(3)
    before = memory(p.p, "VmRSS")
    # 20,000 drags written at once over four connections, the replies read as they come.
    port, replies = p.s.getpeername()[1], []
    drags = [("ui.drag", {"x": 200, "y": 300, "to_x": 400, "to_y": 320})] * 5000
    senders = [threading.Thread(target=lambda: replies.extend(Connection(port).pipeline(drags))) for _ in range(4)]
    for t in senders:
        t.start()
    for t in senders:
        t.join()
    taken = sum(1 for r in replies if r.get("ok"))
    refused = [r["error"] for r in replies if not r.get("ok")]
    grown = memory(p.p, "VmRSS") - before
    print(f"20,000 drags: {taken} taken, {len(refused)} refused, memory {grown:+.1f} MiB")
    # A connection's requests are answered one a frame, and a frame plays one event of a
    # drag: the queue fills, and then takes a drag as often as one has played.
    check("drags past the queue's limit are refused saying why",
          refused and all(e.startswith("input queue full: ") for e in refused), refused[:1])
    check("memory stays flat", grown < 30, grown)
    waiting = {int(e.split()[3]) for e in refused}
    check("each was refused only with the queue too full for it", all(4096 - 11 < n <= 4096 for n in waiting),
          sorted(waiting)[:3])
    pending = p.call("ui.inspect")["input_pending"]
    check("and the queue holds no more than its limit", pending <= 4096, pending)
    p.quit()


def keys_part():
    cfg = os.path.join(scratch, "keys")
    write_settings(cfg, {"window_size": [1000, 700]})
    p = Program(cfg)
    wid = launch.find_window("Dazuvoda Ridoz", pid=p.p.pid)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    p.frames(3)
    # Keys that do nothing, then Ctrl+= (the Mix window to the front) as the last one.
    p.pipeline([("ui.key", {"key": "F20"})] * 200 + [("ui.key", {"key": "=", "ctrl": True})])
    seen = []
    while not seen or seen[-1][0] > 0:
        inspect = p.call("ui.inspect")
        seen.append((inspect["input_pending"], inspect["ui"]["window"]))
    print(f"402 queued key events: input_pending read {len(seen)} times, from {seen[0][0]} down to 0")
    check("input_pending reads 0 only once the last key has played", seen[-1][1] == "Mix", seen[-3:])
    check("the keys before it play first", all(w == "Edit" for n, w in seen if n > 1), seen[:3])
    check("and it goes down as they play", seen == sorted(seen, key=lambda s: -s[0]), seen[:3])
    # Behind a full queue of keys (sent over four connections at once, so that it fills
    # faster than it plays), the real Ctrl+= acts while they still wait.
    port = p.s.getpeername()[1]
    senders = [threading.Thread(target=lambda: Connection(port).pipeline([("ui.key", {"key": "F20"})] * 600))
               for _ in range(4)]
    for t in senders:
        t.start()
    for t in senders:
        t.join()
    queued = p.call("ui.inspect")["input_pending"]
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+equal"], check=True)
    end = time.monotonic() + 30
    while (inspect := p.call("ui.inspect"))["ui"]["window"] != "Edit" and time.monotonic() < end:
        time.sleep(0.002)
    print(f"a real key pressed behind {queued} injected events acted with {inspect['input_pending']} still to play")
    check("a real key does not wait behind injected ones", inspect["ui"]["window"] == "Edit" and
          inspect["input_pending"] > 0, (queued, inspect["input_pending"]))
    p.quit()


def screenshots_part():
    width, height = 3840, 2160
    launch.own_x_server(width, height)
    cfg = os.path.join(scratch, "shots")
    write_settings(cfg, {"window_size": [width, height]})
    p = Program(cfg)
    p.frames(5)
    rss = memory(p.p, "VmRSS")
    shots, errors, waits = [], [], []

    def client(seconds):
        with socket.create_connection(("127.0.0.1", p.s.getpeername()[1]), timeout=300) as c:
            f = c.makefile("rwb")
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                t0 = time.monotonic()
                f.write(b'{"id":1,"method":"ui.screenshot"}\n')
                f.flush()
                r = json.loads(f.readline())
                waits.append(time.monotonic() - t0)
                if not r.get("ok"):
                    errors.append(r)
                    continue
                png = base64.b64decode(r["result"]["png_base64"])
                shots.append((r["result"]["width"], r["result"]["height"], png[:8], len(png)))

    threads = [threading.Thread(target=client, args=(4,)) for _ in range(14)]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - t0
    peak = memory(p.p, "VmHWM")
    print(f"14 clients at {width} x {height}: {len(shots)} shots in {took:.1f} s, slowest {max(waits):.1f} s, "
          f"memory {rss:.0f} MiB before, peak {peak:.0f} MiB")
    check("every shot is answered with the whole window", not errors and shots and all(
        w == width and h == height and sig == b"\x89PNG\r\n\x1a\n" for w, h, sig, _ in shots), errors[:1])
    # One picture of the window is 32 MiB; a few of them and their PNGs at a time.
    check("the peak stays within 250 MiB over the start", peak - rss < 250, peak - rss)
    p.quit()


launch.own_x_server(1280, 800)
for part in (settings_part, drag_flood_part, keys_part, screenshots_part):
    t0 = time.monotonic()
    part()
    print(f"({part.__name__}: {time.monotonic() - t0:.1f} s)")
print("done")
