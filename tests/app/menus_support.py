"""What the menu, dialog and bounce checks of the real program share: starting it under
an X server with a window that fits the screen, calling it over the control channel, and
reading its pictures back (rows and columns of ink, menus and dialogs found in them)."""
import json, os, shutil, socket, subprocess, time

import launch
from launch import without_status  # noqa: F401  (the scripts reach it as menus_support.without_status)


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


class App:
    def __init__(self, exe, scratch, args=("--no-audio", "--control", "0"), home=None, size=(1000, 700), err=None,
                 scale=None, saved=None):
        env = dict(os.environ, ZADOZIV_CONFIG_DIR=os.path.join(scratch, "cfg"), HOME=home or scratch,
                   ZADOZIV_CONTROL_ROOT=scratch)
        env.pop("ZADOZIV_NO_PREFS", None)
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        self.scratch = scratch
        os.makedirs(os.path.join(scratch, "cfg"), exist_ok=True)
        # A quit over the channel keeps a changed session's autosave, which this start would
        # offer to recover: every start here begins without one.
        shutil.rmtree(os.path.join(scratch, "cfg", "Autosave"), ignore_errors=True)
        with open(os.path.join(scratch, "cfg", "ui.json"), "w") as f:
            # Fits the test's X screen; the main view's document view alone (without the
            # panels beside it) gives the menus and dialogs one backdrop around them.
            # `saved`: more of the settings, as a dictionary.
            f.write('{"window_size": [%d, %d], "show_tracks_list": false, "show_clip_list": false%s%s}' %
                    (*size, ', "ui_scale": %s' % scale if scale else "",
                     "".join(", %s: %s" % (json.dumps(k), json.dumps(v)) for k, v in (saved or {}).items())))
        err = err or (None if os.environ.get("KEEP_ERR") else subprocess.DEVNULL)
        self.p, self.s, self.f = launch.start([exe, *args], env, stderr=err, timeout=120)
        self.n = 0

    def request(self, method, params=None):
        self.n += 1
        self.f.write((json.dumps({"id": self.n, "method": method, "params": params or {}}) + "\n").encode())
        self.f.flush()
        return json.loads(self.f.readline())

    def call(self, method, params=None):
        r = self.request(method, params)
        assert r.get("ok"), (method, params, r)
        return r["result"]

    def frame(self):
        """Lets a frame pass, so that queued input is applied."""
        time.sleep(0.05)
        self.call("ui.inspect")

    def settle(self):
        launch.drain(self.call)
        for _ in range(5):
            self.frame()
        time.sleep(0.1)

    def shot(self, name="shot"):
        """A screenshot of the next frame, read back."""
        path = os.path.join(self.scratch, name + ".png")
        self.call("ui.screenshot", {"path": path})
        return gray(path)

    def quit(self):
        self.call("app.quit")
        check("exit status 0", self.p.wait(timeout=60) == 0)


# --- Pictures read back: rows and columns of ink -----------------------------------------
def gray(png):
    """Width, height and 8-bit grey pixels of a PNG (Rec. 709 luma): read by the test
    build's png_gray when the test program names it, else by ImageMagick."""
    reader = os.environ.get("ZADOZIV_PNG_GRAY")
    if reader:
        out = subprocess.run([reader, png], capture_output=True, check=True).stdout
        head, data = out.split(b"\n", 1)
        w, h = map(int, head.split())
        return w, h, data
    with open(png, "rb") as f:
        header = f.read(24)
    w, h = int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")
    data = subprocess.run(["convert", png, "-colorspace", "gray", "-depth", "8", "gray:-"], capture_output=True,
                          check=True).stdout
    return w, h, data


def runs(flags, gap):
    """The runs of true flags, joined across gaps shorter than `gap`: [(start, end)]."""
    out = []
    for i, f in enumerate(flags):
        if not f:
            continue
        if out and i - out[-1][1] <= gap:
            out[-1][1] = i + 1
        else:
            out.append([i, i + 1])
    return [tuple(r) for r in out]


def ink(picture, x0, x1, y0, y1, by_rows):
    """Whether each row (or column) of the box holds text: pixels far from the box's most
    common grey."""
    w, h, d = picture
    counts = [0] * 256
    for y in range(y0, y1):
        for x in range(x0, x1):
            counts[d[y * w + x]] += 1
    bg = counts.index(max(counts))
    if by_rows:
        return [any(abs(d[y * w + x] - bg) > 48 for x in range(x0, x1)) for y in range(y0, y1)]
    return [any(abs(d[y * w + x] - bg) > 48 for y in range(y0, y1)) for x in range(x0, x1)]


def bar_menus(picture):
    """The menu labels of the bar, left to right: (x0, x1); the application menu's two
    words count as one."""
    words = runs(ink(picture, 0, picture[0] // 2 + 300, 3, 21, False), 4)
    return [(words[0][0], words[1][1])] + words[2:]


def box_around(picture, x, y):
    """The box (a menu, a submenu or a dialog) that covers (x, y): (left, top, right,
    bottom), the pixels of its border. The edit window's rows and strips stand behind every
    box, so the box is found by its own border rather than by the window's grey. The fill
    is the most common grey around (x, y). Going left or right, the edge is the first
    column whose 25 pixels from row y down are one grey other than the fill (a glyph or a
    highlighted row is shorter; a submenu may touch its parent, so what lies beyond is not
    looked at). Going up or down along the column just inside the left edge, it is the first
    of three rows that are not the fill (a separator is one row, with the fill beyond)."""
    w, h, d = picture

    def at(px, py):
        return d[min(max(py, 0), h - 1) * w + min(max(px, 0), w - 1)]

    patch = [at(x + i, y + j) for i in range(-6, 7) for j in range(-6, 7)]
    fill = max(set(patch), key=patch.count)

    def side(dx):
        px = x
        while 0 < px < w - 1:
            px += dx
            g = at(px, y)
            if g != fill and all(at(px, y + k) == g for k in range(25)):
                return px
        return px

    def end(left, dy):
        py = y
        while 0 < py < h - 1:
            py += dy
            if all(at(left + 1, py + k * dy) != fill for k in range(3)):
                return py
        return py

    left = side(-1)
    return left, end(left, -1), side(1), end(left, 1)


def popup_right(picture, x, y):
    """The right edge of the popup box that covers (x, y)."""
    return box_around(picture, x, y)[2]


def menu_rows(picture, x0, y0=26):
    """The text rows of a menu opened below or beside, top to bottom: (y0, y1) of rows at
    least 6 pixels high (separators are thinner); the rows end at the box's border."""
    _, _, right, bottom = box_around(picture, x0, y0 + 6)
    rows = runs(ink(picture, x0, right - 6, y0, bottom - 1, True), 2)
    return [(a + y0, b + y0) for a, b in rows if b - a >= 6]




class Dialog:
    """The open dialog's box and its rows of text and widgets, top to bottom."""

    def __init__(self, picture, raised=80):
        w, h, _ = picture
        cx, cy = w // 2, h // 2 - raised  # dialogs stand 80 points above the centre
        # The largest box found from points a little above and below: the centre may lie
        # on a widget (a progress bar) with a box of its own.
        left, top, right, bottom = max((box_around(picture, cx, cy + 6 * k) for k in range(-4, 5)),
                                       key=lambda b: (b[2] - b[0]) * (b[3] - b[1]))
        self.picture, self.left, self.right = picture, left, right
        rows = runs(ink(picture, left + 6, right - 6, top + 2, bottom - 1, True), 2)
        self.rows = [(a + top + 2, b + top + 2) for a, b in rows if b - a >= 6]

    def checkbox(self, index):
        """The click on the check box of a row."""
        y0, y1 = self.rows[index]
        return {"x": self.left + 16, "y": (y0 + y1) // 2}

    def last_button(self, index=-1):
        """The click on the last button of a row: of the last row, the confirm button."""
        y0, y1 = self.rows[index]
        # Words of one label lie under 5 points apart; outlined buttons (the light look) 6.
        cols = runs(ink(self.picture, self.left + 6, self.right - 6, y0, y1, False), 5)
        a, b = cols[-1]
        return {"x": self.left + 6 + (a + b) // 2, "y": (y0 + y1) // 2}


def dialog_rows(app):
    app.settle()
    return Dialog(app.shot("dialog"))
