#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets from a recording made by the
library's own recorder (rectool record), e.g.

  ffmpeg -f lavfi -i testsrc=size=128x96:rate=15 -t 1 -c:v libx264 -crf 36 \
      -x264-params keyint=5:bframes=0 v.mkv
  ffmpeg -f lavfi -i sine=sample_rate=8000 -t 1 -c:a pcm_alaw a.wav
  ffmpeg -f lavfi -i sine=sample_rate=48000 -t 1 -c:a libopus -b:a 16k a.ogg
  rectool record $PWD/rec video:0:v.mkv audio:1:a.wav audio:2:a.ogg
  ffmpeg -f lavfi -i testsrc=size=16x8 -frames:v 1 -pix_fmt bgr24 pic.bmp
  make_seeds.py rec.tmp pic.bmp tests/fuzz/corpus

The structured seeds (annexb, transfer_frames) follow the order in which
the targets take values from their input (FuzzInput)."""
import os
import struct
import sys

HDR = 156
FRAME = 108
FIELDS = ["ver", "size", "port", "streams", "video", "modechange", "skip", "pt", "id", "ssrc", "pdata",
          "len", "ts", "key", "width", "height", "layout", "position", "res2", "p0", "p1", "p2", "p3",
          "p4", "p5", "res3", "res4"]


def frames_of(data):
    pos = HDR
    out = []
    while pos + FRAME <= len(data):
        f = dict(zip(FIELDS, struct.unpack_from("<27I", data, pos)))
        f["offset"] = pos
        f["payload"] = data[pos + FRAME:pos + FRAME + f["len"]]
        pos += FRAME + f["len"]
        out.append(f)
    return out


def write(dirname, name, blob):
    os.makedirs(dirname, exist_ok=True)
    with open(os.path.join(dirname, name), "wb") as fh:
        fh.write(blob)


def annexb_seed(pictures, audio=()):
    out = bytearray()
    out += bytes([0x00, 0x40, 0x00])  # size limit: 1000 + 0x4000
    out += bytes([0])                 # not fragmented
    out += bytes([1 if audio else 0])
    units = [(False, p) for p in pictures] + [(True, a) for a in audio]
    for is_audio, unit in units:
        out += bytes([0 if is_audio else 1])
        out += struct.pack(">H", len(unit))  # (v % 8193) == len for len <= 8192
        out += unit
    return bytes(out)


VIDEO_TYPES = [106, 97, 34, 101, 31, 33, 108]
AUDIO_TYPES = [8, 0, 9, 18, 127, 120, 97, 102, 14, 5]


def transfer_seed(frames, mode_byte):
    out = bytearray([mode_byte])
    ts = 100000
    for f in frames:
        video = f["video"] != 0
        out += bytes([1 if video else 0])
        out += bytes([1, f["port"] & 3])
        out += bytes([f["streams"] % 6])
        out += bytes([0 if f["modechange"] else 1])
        out += bytes([1])  # no time skip
        table = VIDEO_TYPES if video else AUDIO_TYPES
        out += bytes([1, table.index(f["pt"]) if f["pt"] in table else 0])
        out += bytes([1])  # frame id in sequence
        step = max(0, min(27, (f["ts"] - ts) // 5))
        ts += step * 5
        out += bytes([step])
        out += bytes([1 if f["key"] else 0])
        if video:
            out += bytes([0, 1, f["position"] % 18])  # 320x240, layout type 1
        else:
            out += bytes([f["height"] % 31, 1])
            out += bytes([0, 1, 2, 3, 4, 5])
            out += bytes([0])
        payload = f["payload"][:3000]
        out += struct.pack(">H", len(payload) - 1)
        out += payload
    return bytes(out)


def main():
    rec, bmp, root = sys.argv[1], sys.argv[2], sys.argv[3]
    data = open(rec, "rb").read()
    frames = frames_of(data)
    # Record files: the header alone, a short whole file, a file cut inside a frame.
    cut = frames[12]["offset"] if len(frames) > 12 else len(data)
    write(f"{root}/record_file", "header_only.tmp", data[:HDR])
    write(f"{root}/record_file", "short.tmp", data[:cut])
    write(f"{root}/record_file", "cut_in_frame.tmp", data[:frames[3]["offset"] + FRAME + 10])
    video = [f["payload"] for f in frames if f["video"] and f["pt"] == 106]
    aac_like = [f["payload"] for f in frames if not f["video"]][:2]
    write(f"{root}/annexb", "key_then_p.bin", annexb_seed(video[:3]))
    write(f"{root}/annexb", "with_audio.bin", annexb_seed(video[:2], aac_like))
    opus = [f["payload"] for f in frames if not f["video"] and f["pt"] in (120, 127)]
    for i, p in enumerate(opus[:3]):
        write(f"{root}/opus_red", f"opus_{i}.bin", bytes([1]) + p)
    write(f"{root}/bmp", "small.bmp", open(bmp, "rb").read())
    for i, line in enumerate([b"ptport(3, 1)", b"reclogon 1", b'setreclogpath "/tmp/log dir"', b"stoptrans 0x10",
                              b"rechelp\r"]):
        write(f"{root}/console_line", f"line_{i}.txt", line)
    write(f"{root}/transfer_frames", "av_meeting.bin", transfer_seed(frames[:24], 0))
    write(f"{root}/transfer_frames", "audio_only.bin",
          transfer_seed([f for f in frames if not f["video"]][:16], 6))


if __name__ == "__main__":
    main()
