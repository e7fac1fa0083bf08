#!/usr/bin/env python3
"""Mean per-window SSIM from the stats files of ssim_windows (bench_common.sh).

Each output picture counts with its best match among the source pictures
shown during its interval (start, middle, end).
usage: ssim_best.py PREFIX WINDOWS   prints one figure per window, one a line
"""
import sys


def window_ssim(prefix, w):
    per = [{}, {}, {}]
    for i, v in enumerate(("start", "mid", "end")):
        for line in open(f"{prefix}.{w}.{v}"):
            f = dict(x.split(":", 1) for x in line.split() if ":" in x)
            per[i][int(f["n"])] = float(f["All"])
    frames = sorted(set(per[0]) & set(per[1]) & set(per[2]))
    return sum(max(p[n] for p in per) for n in frames) / len(frames) if frames else float("nan")


if __name__ == "__main__":
    prefix, count = sys.argv[1], int(sys.argv[2])
    for w in range(count):
        print(f"{window_ssim(prefix, w):.4f}")
