"""Cross-checks the inspection reports of a session against its session file.

  inspect_check.py report SESSION_FILE FULL_REPORT SUMMARY_REPORT EXTRA_JSON
      EXTRA_JSON: {"nulls": [JSON pointers into the reports of numbers that were not
      finite], "loaded": [ids of sources with decoded audio]}
  inspect_check.py start_time CASES_JSON
      CASES_JSON: [[rate, position, text], ...]

Written from the description of the reports, independently of the C++ code: labels,
texts and derived values are computed here from the session file's own forms.
Prints the faults and exits 1 when there are any.
"""
import json
import math
import struct
import sys

faults = []
I64_MAX = 2**63 - 1
I64_MIN = -(2**63)


def fault(path, text):
    faults.append(f"{path}: {text}")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def sat(x):
    return max(I64_MIN, min(I64_MAX, x))


def min_secs(position, rate):
    mag = float(abs(position))
    ms = math.floor(mag / rate * 1000.0)
    return f"{'-' if position < 0 else ''}{ms // 60000}:{(ms // 1000) % 60:02}.{ms % 1000:03}"


# --- Texts of the model's forms ------------------------------------------------------------

FIXED_FORMATS = {
    "Mono": ("Mono", 1), "Stereo": ("Stereo", 2), "Lcr": ("LCR", 3), "Quad": ("Quad", 4), "Lcrs": ("LCRS", 4),
    "Surround50": ("5.0", 5), "Surround51": ("5.1", 6), "Surround60": ("6.0", 6), "Surround61": ("6.1", 7),
    "Sdds70": ("7.0 SDDS", 7), "Sdds71": ("7.1 SDDS", 8), "Surround70": ("7.0", 7), "Surround71": ("7.1", 8),
}
ORDINALS = {1: "1st", 2: "2nd", 3: "3rd", 4: "4th", 5: "5th", 6: "6th"}


def channel_format(form):
    """(label, channel count) of a channel format in its file form."""
    if isinstance(form, dict):
        order = form["Ambisonics"]
        label = f"{ORDINALS.get(order, '7th')} Order Ambisonics"
        o = min(max(order, 1), 7)
        return label, (o + 1) ** 2
    if form in FIXED_FORMATS:
        return FIXED_FORMATS[form]
    assert form.startswith("Atmos"), form
    x, y, z = form[5], form[6], form[7]
    return f"{x}.{y}.{z}", int(x) + int(y) + int(z)


def frame_rate(name):
    return name[3:].replace("Drop", " Drop").replace("_", ".")


def height(form):
    if isinstance(form, dict):
        return {"Custom": "custom", "Fit": "fit to window"}[next(iter(form))]
    return form.lower()


def mode(name):
    return "touch/latch" if name == "TouchLatch" else name.lower()


def letter(slot):
    return chr(ord("A") + min(slot, 25))


def param_label(form):
    if form == "Volume":
        return "volume"
    if form == "Mute":
        return "mute"
    (kind, data), = form.items()
    if kind == "Pan":
        return "pan" if data == 0 else f"pan {data + 1}"
    if kind == "SendLevel":
        return f"send {letter(data)} level"
    if kind == "SendPan":
        return f"send {letter(data)} pan"
    if kind == "SendMute":
        return f"send {letter(data)} mute"
    if kind == "Plugin":
        return f"insert {letter(data['slot'])} {data['param']}"
    raise ValueError(form)


# --- Comparison ------------------------------------------------------------------------------


class Checker:
    def __init__(self, nulls, rate):
        self.nulls = set(nulls)
        self.rate = rate
        self.seen_nulls = set()

    def keys(self, path, obj, expected):
        if not isinstance(obj, dict):
            fault(path, f"expected an object, got {obj!r}")
            return False
        if list(obj.keys()) != sorted(expected):
            fault(path, f"keys {list(obj.keys())}, expected {sorted(expected)}")
            return False
        return True

    def eq(self, path, got, want):
        if got != want or type(got) != type(want):
            fault(path, f"{got!r} != {want!r}")

    def number(self, path, got, want, width):
        """A number from a float of `width` bits: equal at that width, or null where the
        value was not finite."""
        if path in self.nulls:
            self.seen_nulls.add(path)
            if got is not None:
                fault(path, f"{got!r} should be null (not finite)")
            return
        narrow = f32 if width == 32 else float
        if not isinstance(got, (int, float)) or isinstance(got, bool) or narrow(got) != narrow(want):
            fault(path, f"{got!r} != {want!r} as {width}-bit floats")

    def num32(self, path, got, want):
        self.number(path, got, want, 32)

    def num64(self, path, got, want):
        self.number(path, got, want, 64)

    def surround(self, path, got, want):
        if want is None:
            self.eq(path, got, None)
            return
        if self.keys(path, got, ["center", "divergence", "lfe_db", "x", "y", "z"]):
            for k in got:
                self.num32(f"{path}/{k}", got[k], want[k])

    def clip(self, path, got, c, with_track=None):
        content_kind, content = next(iter(c["content"].items()))
        keys = ["end", "fade_in", "fade_out", "gain_db", "id", "length", "locked", "muted", "name", "start",
                "start_time"]
        if c["gain_env"]:
            keys.append("gain_envelope")
        if content_kind == "Midi":
            keys.append("notes")
        if content_kind in ("Audio", "Video"):
            keys.append("offset")
        if content_kind == "Audio":
            keys.append("source")
        if content_kind == "Video":
            keys.append("video")
        if with_track is not None:
            keys.append("track")
            if content_kind == "Midi":
                keys.append("note_list")
        if not self.keys(path, got, keys):
            return
        self.eq(f"{path}/end", got["end"], sat(c["start"] + c["length"]))
        self.eq(f"{path}/fade_in", got["fade_in"], c["fade_in"]["len"])
        self.eq(f"{path}/fade_out", got["fade_out"], c["fade_out"]["len"])
        self.num32(f"{path}/gain_db", got["gain_db"], c["gain_db"])
        if c["gain_env"]:
            env = got["gain_envelope"]
            self.eq(f"{path}/gain_envelope/len", len(env), len(c["gain_env"]))
            for i, (g, w) in enumerate(zip(env, c["gain_env"])):
                self.eq(f"{path}/gain_envelope/{i}/0", g[0], w[0])
                self.num32(f"{path}/gain_envelope/{i}/1", g[1], w[1])
        self.eq(f"{path}/id", got["id"], c["id"])
        self.eq(f"{path}/length", got["length"], c["length"])
        self.eq(f"{path}/locked", got["locked"], c["edit_locked"] or c["time_locked"])
        self.eq(f"{path}/muted", got["muted"], c["muted"])
        self.eq(f"{path}/name", got["name"], c["name"])
        self.eq(f"{path}/start", got["start"], c["start"])
        self.eq(f"{path}/start_time", got["start_time"], min_secs(c["start"], self.rate))
        if content_kind == "Midi":
            self.eq(f"{path}/notes", got["notes"], len(content["sequence"]["notes"]))
        if content_kind in ("Audio", "Video"):
            self.eq(f"{path}/offset", got["offset"], content["offset"])
        if content_kind == "Audio":
            self.eq(f"{path}/source", got["source"], content["source"])
        if content_kind == "Video":
            self.eq(f"{path}/video", got["video"], content["source"])
        if with_track is not None:
            self.eq(f"{path}/track", got["track"], with_track)
            if content_kind == "Midi":
                notes = [dict(sorted(n.items())) for n in content["sequence"]["notes"]]
                self.eq(f"{path}/note_list", got["note_list"], notes)

    def track(self, path, got, t, full):
        m = t["mixer"]
        keys = ["automation", "automation_mode", "clips", "format", "height", "hidden", "id", "inactive", "input",
                "inserts", "kind", "mute", "name", "output", "pan", "playlist", "playlists", "record_arm", "sends",
                "solo", "surround", "view", "volume_db"]
        if t["comments"]:
            keys.append("comments")
        if t["instrument"] is not None:
            keys.append("instrument")
        if not self.keys(path, got, keys):
            return
        lanes = [lane for lane in t["automation"] if lane["points"]]
        self.eq(f"{path}/automation/len", len(got["automation"]), len(lanes))
        for i, (g, lane) in enumerate(zip(got["automation"], lanes)):
            p = f"{path}/automation/{i}"
            if not self.keys(p, g, ["param", "points"]):
                continue
            self.eq(f"{p}/param", g["param"], param_label(lane["param"]))
            if full:
                self.eq(f"{p}/points/len", len(g["points"]), len(lane["points"]))
                for j, (gp, wp) in enumerate(zip(g["points"], lane["points"])):
                    if self.keys(f"{p}/points/{j}", gp, ["at", "value"]):
                        self.eq(f"{p}/points/{j}/at", gp["at"], wp["at"])
                        self.num32(f"{p}/points/{j}/value", gp["value"], wp["value"])
            else:
                self.eq(f"{p}/points", g["points"], len(lane["points"]))
        self.eq(f"{path}/automation_mode", got["automation_mode"], mode(m["automation_mode"]))
        active = t["active_playlist"]
        playlist = t["playlists"][active] if active < len(t["playlists"]) else None
        clips = playlist["clips"] if playlist else []
        self.eq(f"{path}/clips/len", len(got["clips"]), len(clips))
        for i, (g, c) in enumerate(zip(got["clips"], clips)):
            self.clip(f"{path}/clips/{i}", g, c)
        if t["comments"]:
            self.eq(f"{path}/comments", got["comments"], t["comments"])
        self.eq(f"{path}/format", got["format"], channel_format(t["format"])[0])
        self.eq(f"{path}/height", got["height"], height(t["height"]))
        for k in ("hidden", "id", "inactive", "name", "view"):
            self.eq(f"{path}/{k}", got[k], t[k])
        for k in ("input", "output"):
            self.eq(f"{path}/{k}", got[k], m[k])
        inserts = [(i, x) for i, x in enumerate(m["inserts"]) if x is not None]
        self.eq(f"{path}/inserts/len", len(got["inserts"]), len(inserts))
        for n, (g, (slot, x)) in enumerate(zip(got["inserts"], inserts)):
            p = f"{path}/inserts/{n}"
            if not self.keys(p, g, ["bypass", "params", "plugin", "slot"]):
                continue
            self.eq(f"{p}/bypass", g["bypass"], x["bypass"])
            self.eq(f"{p}/plugin", g["plugin"], x["plugin"])
            self.eq(f"{p}/slot", g["slot"], slot)
            if full:
                if self.keys(f"{p}/params", g["params"], list(x["params"].keys())):
                    for k, v in x["params"].items():
                        self.num32(f"{p}/params/{k}", g["params"][k], v)
            else:
                self.eq(f"{p}/params", g["params"], None)
        if t["instrument"] is not None:
            self.eq(f"{path}/instrument", got["instrument"], t["instrument"]["plugin"])
        self.eq(f"{path}/kind", got["kind"], t["kind"].lower())
        for k in ("mute", "solo", "record_arm"):
            self.eq(f"{path}/{k}", got[k], m[k])
        self.eq(f"{path}/pan/len", len(got["pan"]), len(m["pan"]))
        for i, (g, w) in enumerate(zip(got["pan"], m["pan"])):
            self.num32(f"{path}/pan/{i}", g, w)
        self.eq(f"{path}/playlist", got["playlist"], playlist["name"] if playlist else None)
        self.eq(f"{path}/playlists", got["playlists"], len(t["playlists"]))
        sends = [(i, x) for i, x in enumerate(m["sends"]) if x is not None]
        self.eq(f"{path}/sends/len", len(got["sends"]), len(sends))
        for n, (g, (slot, x)) in enumerate(zip(got["sends"], sends)):
            p = f"{path}/sends/{n}"
            if not self.keys(p, g, ["level_db", "mute", "pan", "pre_fader", "slot", "surround", "target"]):
                continue
            self.num32(f"{p}/level_db", g["level_db"], x["level_db"])
            self.num32(f"{p}/pan", g["pan"], x["pan"])
            self.eq(f"{p}/mute", g["mute"], x["mute"])
            self.eq(f"{p}/pre_fader", g["pre_fader"], x["pre_fader"])
            self.eq(f"{p}/slot", g["slot"], slot)
            self.surround(f"{p}/surround", g["surround"], x["surround"])
            self.eq(f"{p}/target", g["target"], x["target"])
        self.surround(f"{path}/surround", got["surround"], m["surround"])
        self.num32(f"{path}/volume_db", got["volume_db"], m["volume_db"])

    def session(self, got, s, full, loaded):
        keys = ["bit_depth", "busses", "dirty", "edit_mode", "frame_rate", "grid", "groups", "length_samples",
                "main_format", "markers", "meter", "name", "nudge", "path", "redo", "sample_rate", "selection",
                "sources", "tempo", "tool", "tracks", "transport", "undo", "zoom"]
        if not self.keys("", got, keys):
            return
        edit = s["edit"]
        self.eq("/bit_depth", got["bit_depth"], s["bit_depth"])
        self.eq("/edit_mode", got["edit_mode"], edit["edit_mode"])
        self.eq("/tool", got["tool"], edit["tool"])
        self.eq("/frame_rate", got["frame_rate"], frame_rate(s["frame_rate"]))
        self.eq("/name", got["name"], s["name"])
        self.eq("/sample_rate", got["sample_rate"], s["sample_rate"])
        self.eq("/busses", got["busses"],
                [{"format": channel_format(b["format"])[0], "id": b["id"], "name": b["name"]} for b in s["busses"]])
        self.eq("/groups", got["groups"],
                [{"active": g["active"], "id": g["id"], "letter": g["letter"], "members": g["members"],
                  "name": g["name"]} for g in s["groups"]])
        self.eq("/markers", got["markers"],
                [{"end": m["end"], "id": m["id"], "kind": m["kind"], "name": m["name"], "number": m["number"],
                  "start": m["start"]} for m in s["markers"]])
        self.eq("/sources", got["sources"],
                [{"channels": x["channels"], "frames": x["frames"], "id": x["id"], "loaded": x["id"] in loaded,
                  "name": x["name"], "path": x["path"]} for x in s["sources"]])
        self.eq("/meter", got["meter"], [dict(sorted(e.items())) for e in s["tempo"]["meters"]])
        self.eq("/tempo/len", len(got["tempo"]), len(s["tempo"]["tempos"]))
        for i, (g, w) in enumerate(zip(got["tempo"], s["tempo"]["tempos"])):
            if self.keys(f"/tempo/{i}", g, ["bpm", "tick"]):
                self.num64(f"/tempo/{i}/bpm", g["bpm"], w["bpm"])
                self.eq(f"/tempo/{i}/tick", g["tick"], w["tick"])
        sel = edit["selection"]
        self.eq("/selection", got["selection"],
                {"clips": edit["selected_clips"], "end": sel["end"], "start": sel["start"],
                 "tracks": edit["selected_tracks"]})
        if self.keys("/zoom", got["zoom"], ["samples_per_px", "scroll"]):
            self.num64("/zoom/samples_per_px", got["zoom"]["samples_per_px"], edit["zoom"]["samples_per_px"])
            self.eq("/zoom/scroll", got["zoom"]["scroll"], edit["zoom"]["scroll"])
        ends = [sat(c["start"] + c["length"]) for t in s["tracks"] if t["active_playlist"] < len(t["playlists"])
                for c in t["playlists"][t["active_playlist"]]["clips"]]
        self.eq("/length_samples", got["length_samples"], max(ends) if ends else 0)
        main = "Stereo"
        if s["outputs"]:
            label, count = channel_format(s["outputs"][0]["format"])
            if 2 <= count <= 16:
                main = label
        self.eq("/main_format", got["main_format"], main)
        self.eq("/tracks/len", len(got["tracks"]), len(s["tracks"]))
        for i, (g, t) in enumerate(zip(got["tracks"], s["tracks"])):
            self.track(f"/tracks/{i}", g, t, full)


def sorted_everywhere(path, v):
    if isinstance(v, dict):
        if list(v.keys()) != sorted(v.keys()):
            fault(path, "keys not in ascending order")
        for k, x in v.items():
            sorted_everywhere(f"{path}/{k}", x)
    elif isinstance(v, list):
        for i, x in enumerate(v):
            sorted_everywhere(f"{path}/{i}", x)


def main():
    if sys.argv[1] == "report":
        session_file, full_file, summary_file, extra_file = sys.argv[2:6]
        with open(session_file, encoding="utf-8") as f:
            s = json.load(f)
        extra = json.load(open(extra_file, encoding="utf-8"))
        for name, full in ((full_file, True), (summary_file, False)):
            report = json.load(open(name, encoding="utf-8"))
            sorted_everywhere("", report)
            checker = Checker(extra["nulls"], s["sample_rate"])
            checker.session(report, s, full, set(extra["loaded"]))
            for missed in sorted(set(extra["nulls"]) - checker.seen_nulls):
                if full or "/points/" not in missed and "/params/" not in missed:
                    fault(missed, "expected null never checked")
    elif sys.argv[1] == "start_time":
        for rate, position, text in json.load(open(sys.argv[2], encoding="utf-8")):
            if min_secs(position, rate) != text:
                fault(f"{position}@{rate}", f"{text!r} != {min_secs(position, rate)!r}")
    for f in faults[:50]:
        print(f)
    print(f"{len(faults)} faults")
    sys.exit(1 if faults else 0)


main()
