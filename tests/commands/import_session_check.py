#!/usr/bin/env python3
"""Compares tracks copied from one session file into another.

Arguments: the other session file, the open session file after the import, and the JSON
list of [other track name, imported track id] pairs. For each pair every clip, automation
lane and mixer-strip field must be equal, apart from ids and names: the clips of each
playlist in order (less those whose media the other session lacks), the lanes, and the
strip with bus routes compared by the bus's name. Also checks that no id of an imported
record (track, clip, source, movie, clip group) is an id the other session used.
Prints every disagreement; exits 1 on any."""
import json
import sys

IDS = {"id", "name", "source", "group", "loop_id", "sample", "vca", "folder"}


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def strip_ids(x):
    if isinstance(x, dict):
        return {k: strip_ids(v) for k, v in x.items() if k not in IDS}
    if isinstance(x, list):
        return [strip_ids(v) for v in x]
    return x


def bus_names(session):
    return {b["id"]: b["name"].lower() for b in session.get("busses", [])}


def route(r, names):
    # A bus route is compared by its bus's name; others as they are.
    if isinstance(r, dict) and "Bus" in r:
        return {"Bus": names[r["Bus"]]} if r["Bus"] in names else "None"
    return r


def strip_of(track, session):
    names = bus_names(session)
    m = dict(track["mixer"])
    m["input"] = route(m.get("input"), names)
    m["output"] = route(m.get("output"), names)
    m["sends"] = [None if s is None else dict(s, target=route(s.get("target"), names)) for s in m.get("sends", [])]
    return strip_ids(m)


def clip_has_media(clip, session):
    content = clip.get("content", {})
    if "Audio" in content:
        return any(s["id"] == content["Audio"]["source"] for s in session["sources"])
    if "Video" in content:
        return any(v["id"] == content["Video"]["source"] for v in session.get("videos", []))
    return True


def all_ids(session):
    out = {t["id"] for t in session["tracks"]}
    out |= {s["id"] for s in session["sources"]} | {v["id"] for v in session.get("videos", [])}
    out |= {b["id"] for b in session.get("busses", [])} | {m["id"] for m in session.get("markers", [])}
    out |= {g["id"] for g in session.get("groups", [])}
    for t in session["tracks"]:
        for p in t["playlists"]:
            for c in p["clips"]:
                out.add(c["id"])
                for k in ("group", "loop_id"):
                    if c.get(k) is not None:
                        out.add(c[k])
    return out


def main():
    other, opened, pairs = load(sys.argv[1]), load(sys.argv[2]), json.loads(sys.argv[3])
    problems = []
    used = all_ids(other)
    by_id = {t["id"]: t for t in opened["tracks"]}
    for name, new_id in pairs:
        src = next(t for t in other["tracks"] if t["name"] == name)
        dst = by_id.get(new_id)
        if dst is None:
            problems.append(f"{name}: no track {new_id}")
            continue
        if new_id in used:
            problems.append(f"{name}: track id {new_id} was used by the other session")
        if len(src["playlists"]) != len(dst["playlists"]):
            problems.append(f"{name}: playlist counts differ")
        for i, (p, q) in enumerate(zip(src["playlists"], dst["playlists"])):
            want = [strip_ids(c) for c in p["clips"] if clip_has_media(c, other)]
            got = [strip_ids(c) for c in q["clips"]]
            if want != got:
                problems.append(f"{name}: playlist {i} clips differ:\n  want {want}\n  got  {got}")
            for c in q["clips"]:
                for k in ("id", "group", "loop_id"):
                    if c.get(k) is not None and c[k] in used:
                        problems.append(f"{name}: clip field {k} = {c[k]} was used by the other session")
                content = c.get("content", {})
                for kind in ("Audio", "Video"):
                    if kind in content and content[kind]["source"] in used:
                        problems.append(f"{name}: clip media id {content[kind]['source']} was used by the other session")
        if strip_ids(src.get("automation")) != strip_ids(dst.get("automation")):
            problems.append(f"{name}: automation lanes differ")
        if strip_of(src, other) != strip_of(dst, opened):
            problems.append(f"{name}: strips differ:\n  want {strip_of(src, other)}\n  got  {strip_of(dst, opened)}")
        for k in set(src) - {"id", "name", "playlists", "automation", "mixer", "folder", "instrument"}:
            if src[k] != dst.get(k):
                problems.append(f"{name}: field {k} differs")
    for p in problems:
        print(p)
    print(f"{len(pairs)} tracks compared, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
