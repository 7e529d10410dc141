#!/usr/bin/env python3
"""The headline table of the built-in processors: our CPU cost per sample per channel at
48 kHz stereo in 256-frame blocks (at rest and under automation, from bench_dsp) beside
the matching sox effect's cost on the same kind of input (white noise at -12 dBFS): the
CPU time of a sox run with the effect minus that of a bare synth run, per sample per
channel, with the peak memory of the sox run.

Usage: builtins_headline.py path/to/bench_dsp [seconds of audio for sox, default 20]
"""
import json
import subprocess
import sys

# Our id -> the sox effect at matched settings (our defaults where sox has the knob; the
# sox chorus needs a delay above 20 ms).
PEERS = {
    "eq_1band": "equalizer 1000 1q 6",
    "eq_7band": "highpass 80 lowpass 18000 bass 3 100 equalizer 250 1q -4 equalizer 1000 1q 2 equalizer 4000 1q -3 treble 4 8000",
    "compressor": "compand 0.01,0.1 6:-70,-70,-20,-20,0,-15 0 -90 0",
    "expander_gate": "compand 0.0005,0.1 -80,-160,-40,-40,0,0 0 -90 0",
    "room_reverb": "reverb 50 50 50 100 10",
    "plate_reverb": "reverb 70 30 50 100 20",
    "mod_delay": "echo 0.8 0.8 250 0.3",
    "chorus": "chorus 0.7 0.9 25 0.5 0.8 3 -s",
    "flanger": "flanger 2 1.4 50 71 0.25 sine 25 lin",
    "phaser": "phaser 0.8 0.74 3 0.4 0.5 -s",
    "saturator": "overdrive 6 20",
    "pitch_shifter": "pitch 700",
    "time_shift": "delay 0.01 0.01",
    "gain": "gain -3",
    "trim": "gain -3",
    "invert": "vol -1",
    "dc_offset_removal": "highpass -1 5",
    "dither": "dither",
}

def cpu_of(effect, seconds, bits16=False):
    """User + system CPU seconds and peak RSS (KiB) of one sox run, best of three."""
    out_type = ["-b", "16", "-t", "s16"] if bits16 else ["-t", "f32"]
    cmd = ["/usr/bin/time", "-f", "%U %S %M", "sox", "-q", "-r", "48000", "-c", "2", "-n", *out_type, "/dev/null",
           "synth", str(seconds), "whitenoise", "vol", "0.25", *effect.split()]
    best = None
    for _ in range(3):
        r = subprocess.run(cmd, capture_output=True, text=True, check=True)
        u, s, m = r.stderr.strip().splitlines()[-1].split()
        t = (float(u) + float(s), int(m))
        best = t if best is None or t[0] < best[0] else best
    return best

def main():
    bench = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    r = subprocess.run([bench, "--benchmark_filter=BM_Builtin|BM_AllInSeries", "--benchmark_format=json",
                        "--benchmark_min_time=0.3"], capture_output=True, text=True, check=True)
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3}
    ours, series = {}, {}
    for b in json.loads(r.stdout)["benchmarks"]:
        seconds_per_block = b["cpu_time"] * unit[b["time_unit"]]
        mode = b["name"].rsplit("/", 1)[1]
        if b["name"].startswith("BM_AllInSeries"):
            series[mode] = seconds_per_block / (256 / 48000) * 100
        else:
            ours.setdefault(b["label"], {})[mode] = seconds_per_block * 1e9 / (256 * 2)
    samples = seconds * 48000 * 2
    # The bare synth runs, writing 32-bit floats (16-bit samples for the dither).
    base = {False: cpu_of("", seconds), True: cpu_of("", seconds, True)}
    print("| processor | ours at rest (ns) | ours automated (ns) | sox effect | sox (ns) | ours / sox | sox peak RSS (KiB) |")
    print("|---|---|---|---|---|---|---|")
    for pid, v in ours.items():
        cells = [pid, f"{v['rest']:.2f}", f"{v['automated']:.2f}"]
        peer = PEERS.get(pid)
        if peer:
            bits16 = pid == "dither"
            cpu, rss = cpu_of(peer, seconds, bits16)
            sox_ns = max(cpu - base[bits16][0], 0.0) / samples * 1e9
            ratio = f"{v['rest'] / sox_ns:.2f}" if sox_ns > 0 else "-"
            cells += [f"`{peer}`", f"{sox_ns:.2f}", ratio, str(rss)]
        else:
            cells += ["-", "", "", ""]
        print("| " + " | ".join(cells) + " |")
    print()
    print(f"bare synth run: {base[False][0]:.3f} s CPU for {seconds} s of stereo, peak RSS {base[False][1]} KiB")
    for mode, pct in series.items():
        print(f"all 24 in series, {mode}: {pct:.2f} % of one core in real time")

if __name__ == "__main__":
    main()
