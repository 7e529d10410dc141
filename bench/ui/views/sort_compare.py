#!/usr/bin/env python3
"""Sorting 10,000 contributors by name: credits_sort_tool (the credits view's sort) beside
python3's sorted() with the same key (the name without leading at signs, lower-cased, as
UTF-8 bytes, then the login's bytes); each the best of ten runs in its own process, the
sort alone timed.
usage: sort_compare.py <credits_sort_tool> <scratch folder>"""
import json, os, random, subprocess, sys, timeit

tool, scratch = sys.argv[1], sys.argv[2]
random.seed(10000)
pieces = ["a", "B", "z", "É", "é", "Σ", "ς", "@", "'", "ß", "Ω", "m", "K", "o", "ü", "Ж"]
people = [{"login": "".join(random.choice(pieces) for _ in range(random.randint(3, 10))) + str(i),
           "commits": random.randint(0, 499)} for i in range(10000)]
path = os.path.join(scratch, "people.json")
with open(path, "w") as f:
    json.dump({"contributors": people}, f)
key = lambda p: (("@" + p["login"]).lstrip("@").lower().encode(), p["login"].encode())
py = min(timeit.repeat(lambda: sorted(people, key=key), number=1, repeat=10)) * 1000
want = sorted(people, key=key)
ours = subprocess.run([tool, path], capture_output=True, text=True, check=True).stdout.split()
same = ours[1] == want[0]["login"] and ours[2] == want[-1]["login"]
print(f"python3 sorted: {py:.3f} ms; credits::sorted: {float(ours[0]):.3f} ms; ratio {float(ours[0]) / py:.3f}; "
      f"same ends: {same}")
