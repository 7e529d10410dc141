# Checks the 116 header bytes of take files against the layout the take writer
# promises. Arguments: groups of file channels rate frames mask. Prints one line per
# file, "ok" or what differs.
import struct
import sys

fmt = "<4sI4s4sI28s4sIHHIIHHHHI16s4sII4sI"
assert struct.calcsize(fmt) == 116


def check(path, channels, rate, frames, mask):
    with open(path, "rb") as f:
        got = struct.unpack(fmt, f.read(116))
    data = frames * channels * 4
    riff = 108 + data
    rf64 = riff >= 2**32
    align = channels * 4
    bps = rate * align if rate * align < 2**32 else 0xFFFFFFFF
    want = (
        b"RF64" if rf64 else b"RIFF",
        0xFFFFFFFF if rf64 else riff,
        b"WAVE",
        b"ds64" if rf64 else b"JUNK",
        28,
        struct.pack("<QQQI", riff, data, frames, 0) if rf64 else bytes(28),
        b"fmt ", 40, 0xFFFE, channels, rate, bps, align, 32, 22, 32, mask,
        bytes.fromhex("0300000000001000800000aa00389b71"),
        b"fact", 4, min(frames, 0xFFFFFFFF),
        b"data", 0xFFFFFFFF if rf64 else data,
    )
    bad = [f"field {i}: {g!r} != {w!r}" for i, (g, w) in enumerate(zip(got, want)) if g != w]
    return "; ".join(bad) if bad else "ok"


args = sys.argv[1:]
for i in range(0, len(args), 5):
    print(check(args[i], *map(int, args[i + 1:i + 5])))
