#!/usr/bin/env python3
"""Checks utf8::lower against python3's str.lower(). Input lines: the text and what
utf8::lower made of it, both as UTF-8 in hexadecimal, separated by a tab. Prints the
number of lines checked, or the first differences and exits 1."""
import sys
import unicodedata

bad = []
n = 0
with open(sys.argv[1], encoding="ascii") as f:
    for line in f:
        text_hex, got_hex = line.rstrip("\n").split("\t")
        text = bytes.fromhex(text_hex).decode("utf-8")
        got = bytes.fromhex(got_hex).decode("utf-8")
        n += 1
        if got != text.lower():
            bad.append((text, got, text.lower()))
if len(sys.argv) > 2:  # every assigned code point must have been among the lines
    seen = int(sys.argv[2])
    assigned = sum(1 for cp in range(0x110000)
                   if not 0xD800 <= cp <= 0xDFFF and unicodedata.category(chr(cp)) != "Cn")
    if seen < assigned:
        bad.append(("fewer code points than assigned", seen, assigned))
for b in bad[:10]:
    print("differs:", [hex(ord(c)) for c in b[0]] if isinstance(b[0], str) else b, repr(b[1]), repr(b[2]))
print(f"{n} lines checked" if not bad else f"{len(bad)} of {n} lines differ")
sys.exit(1 if bad else 0)
