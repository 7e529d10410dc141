"""Palette scores and ranking written out with python3's str.lower(), to check the
program's: argv[1] holds the entries (JSON lines of label, menu, id), argv[2] one JSON
line per query with the program's score of every entry (null when hidden) and its
ranked rows (entry indices, at most 14). Prints the mismatches and "<n> queries checked"."""
import json
import sys

INT32_MAX = 2**31 - 1


def score(query, text):
    if not query:
        return 0
    q, t = query.lower(), text.lower()
    at = t.encode("utf-8").find(q.encode("utf-8"))
    if at >= 0:
        return 1000 - at if at <= INT32_MAX else 1
    i = 0
    skipped = 0
    for ch in q:
        while True:
            if i >= len(t):
                return None
            c = t[i]
            i += 1
            if c == ch:
                break
            skipped += 1
    return 500 - skipped


def main():
    entries = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
    texts = [e["label"] + " " + e["menu"] + " " + e["id"] for e in entries]
    bad = 0
    n = 0
    for line in open(sys.argv[2], encoding="utf-8"):
        got = json.loads(line)
        q = got["query"]
        want = [score(q, t) for t in texts]
        n += 1
        for i, (w, g) in enumerate(zip(want, got["scores"])):
            if w != g:
                bad += 1
                if bad <= 20:
                    print("score mismatch: query %r entry %r: got %r, want %r" % (q, texts[i], g, w))
        shown = [i for i in range(len(entries)) if want[i] is not None]
        shown.sort(key=lambda i: (-want[i], entries[i]["label"].encode("utf-8")))  # stable: table order last
        if shown[:14] != got["rows"]:
            bad += 1
            print("ranking mismatch: query %r: got %r, want %r" % (q, got["rows"], shown[:14]))
    print("%d queries checked" % n)
    sys.exit(1 if bad else 0)


main()
