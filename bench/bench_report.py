#!/usr/bin/env python3
"""The comparison table of the transfer benchmarks (bench_common.sh).

Reads WORK/times.txt (lines "ours|theirs WALL CPU PEAK_KB" per run and
"rate ours BPS theirs BPS") and the SSIM stats files of ssim_windows, and
prints medians, ratios and per-window SSIM, each output picture counting
with its best match among the source pictures shown during its interval.
usage: bench_report.py WORK SECONDS WINDOW_NAME...
"""
import statistics
import sys


def window_ssim(prefix, w):
    per = [{}, {}, {}]
    for i, v in enumerate(("start", "mid", "end")):
        for line in open(f"{prefix}.{w}.{v}"):
            f = dict(x.split(":", 1) for x in line.split() if ":" in x)
            per[i][int(f["n"])] = float(f["All"])
    frames = sorted(set(per[0]) & set(per[1]) & set(per[2]))
    return sum(max(p[n] for p in per) for n in frames) / len(frames) if frames else float("nan")


def rows(work):
    return [l.split() for l in open(f"{work}/times.txt")]


def med(table, name, col):
    return statistics.median(float(r[col]) for r in table if r[0] == name)


def report(work, secs, names):
    table = rows(work)
    ow, oc, om = med(table, "ours", 1), med(table, "ours", 2), med(table, "ours", 3) / 1024
    tw, tc, tm = med(table, "theirs", 1), med(table, "theirs", 2), med(table, "theirs", 3) / 1024
    rate = next(r for r in table if r[0] == "rate")
    print()
    print(f"{'':34}{'ours':>10}{'ffmpeg':>10}{'ratio':>8}")
    print(f"{'wall time (s, median)':34}{ow:10.2f}{tw:10.2f}{ow/tw:8.2f}")
    print(f"{'CPU time (s, median)':34}{oc:10.2f}{tc:10.2f}{oc/tc:8.2f}")
    print(f"{'peak memory (MB)':34}{om:10.0f}{tm:10.0f}{om/tm:8.2f}")
    print(f"{'real-time factor':34}{secs/ow:10.2f}{secs/tw:10.2f}")
    print(f"{'video bit rate (kbit/s)':34}{int(rate[2])/1000:10.0f}{int(rate[4])/1000:10.0f}")
    for w, name in enumerate(names):
        print(f"{'SSIM ' + name:34}{window_ssim(work + '/ssim_ours', w):10.4f}"
              f"{window_ssim(work + '/ssim_theirs', w):10.4f}")
    print(f"runs: {len([r for r in table if r[0] == 'ours'])} alternating pairs, {secs:.0f} s inputs")


if __name__ == "__main__":
    report(sys.argv[1], float(sys.argv[2]), sys.argv[3:])
