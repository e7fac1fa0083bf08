#!/usr/bin/env bash
# Times a transfer next to the FFmpeg composite pipeline people script
# instead, on the same inputs and machine, alternating runs, and compares
# picture quality per window. Also gives the peak memory of a sixteen-stream
# transfer.
#
# usage: bench/transfer_vs_ffmpeg.sh [SECONDS] [RUNS]   (defaults 60 and 3)
# Needs a build (bash scripts/build.sh) and the set-up packages.
# RECTOOL=path picks another build; WORK=dir keeps the work files there.
set -euo pipefail
cd "$(dirname "$0")/.."
SECS=${1:-60}
RUNS=${2:-3}
WORK=${WORK:-$(mktemp -d /tmp/rt-bench.XXXXXX)}
mkdir -p "$WORK/ours" "$WORK/ours16" "$WORK/theirs"
. bench/bench_common.sh

echo "inputs: 4 x ${SECS}s H.264 at 25 fps (2 x 1280x720, 2 x 640x360), Opus and G.711 audio; work dir $WORK"
# Independent encoders make the inputs: moving test patterns and tones, 4:2:0
# as cameras and conference endpoints send them.
ENC=(-c:v libx264 -preset veryfast -g 50 -bf 0 -pix_fmt yuv420p)
"${FF[@]}" -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$SECS" "${ENC[@]}" -b:v 2500k "$WORK/v0.mp4"
"${FF[@]}" -f lavfi -i "smptebars=size=1280x720:rate=25:duration=$SECS" -f lavfi -i "color=white:size=100x100:rate=25" \
    -filter_complex "[0:v][1:v]overlay=x='mod(t*200,1180)':y=300:shortest=1" "${ENC[@]}" -b:v 2500k "$WORK/v1.mp4"
"${FF[@]}" -f lavfi -i "mandelbrot=size=640x360:rate=25" -t "$SECS" "${ENC[@]}" -b:v 800k "$WORK/v2.mp4"
"${FF[@]}" -f lavfi -i "testsrc=size=640x360:rate=25:duration=$SECS" "${ENC[@]}" -b:v 800k "$WORK/v3.mp4"
"${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECS" -ac 1 -c:a libopus -b:a 32k -frame_duration 20 "$WORK/a0.ogg"
"${FF[@]}" -f lavfi -i "sine=frequency=660:sample_rate=8000:duration=$SECS" -ac 1 -c:a pcm_mulaw "$WORK/a1.wav"

"$RECTOOL" record "$WORK/rec" video:0:"$WORK/v0.mp4" video:1:"$WORK/v1.mp4" video:2:"$WORK/v2.mp4" \
    video:3:"$WORK/v3.mp4" audio:0:"$WORK/a0.ogg" audio:1:"$WORK/a1.wav" >/dev/null
# Sixteen streams (each input four times) for the memory figure.
SPECS16=()
for p in $(seq 0 15); do SPECS16+=("video:$p:$WORK/v$((p % 4)).mp4"); done
"$RECTOOL" record "$WORK/rec16" "${SPECS16[@]}" audio:0:"$WORK/a0.ogg" audio:1:"$WORK/a1.wav" >/dev/null

# The same job as one FFmpeg filter graph: the same encoder, rate control,
# GOP, frame rate, size and audio format; windows as our layout of four.
GRAPH="[0:v]fps=15,scale=960:540[w0];[1:v]fps=15,scale=960:540[w1];[2:v]fps=15,scale=960:540[w2];[3:v]fps=15,scale=960:540[w3];\
[w0][w1][w2][w3]xstack=inputs=4:layout=0_0|960_0|0_540|960_540[v];[4:a]aresample=32000[x];[5:a]aresample=32000[y];[x][y]amix=inputs=2[a]"
theirs() {
  measure "${FF[@]}" -i "$WORK/v0.mp4" -i "$WORK/v1.mp4" -i "$WORK/v2.mp4" -i "$WORK/v3.mp4" -i "$WORK/a0.ogg" \
      -i "$WORK/a1.wav" -filter_complex "$GRAPH" -map "[v]" -map "[a]" "${X264[@]}" -r 15 -c:a aac -ar 32000 -ac 1 \
      "$WORK/theirs/out.mp4"
}

alternate "$RUNS"
rm -f "$WORK/ours16/"*.mp4
echo "ours16 $(measure "$RECTOOL" transfer "$WORK/rec16.tmp" "$WORK/ours16")" >> "$WORK/times.txt"

# The bound: libx264 alone at the same settings on the composed pictures
# (up to ten seconds of them, raw, looped to the full length).
CLIP=$(( SECS < 10 ? SECS : 10 ))
"${FF[@]}" -i "$WORK/v0.mp4" -i "$WORK/v1.mp4" -i "$WORK/v2.mp4" -i "$WORK/v3.mp4" -filter_complex "${GRAPH%%;\[4:a\]*}" \
    -map "[v]" -t "$CLIP" -f rawvideo -pix_fmt yuv420p "$WORK/composed.yuv"
echo "bound  $(measure "${FF[@]}" -stream_loop -1 -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 15 -i "$WORK/composed.yuv" \
    -frames:v $((SECS * 15)) "${X264[@]}" -f null -)" >> "$WORK/times.txt"
rm -f "$WORK/composed.yuv"

OUR_MP4=$(ls "$WORK/ours/"*.mp4 | head -1)
WINDOWS=("0:0:960:540:1280x720:$WORK/v0.mp4" "960:0:960:540:1280x720:$WORK/v1.mp4"
         "0:540:960:540:640x360:$WORK/v2.mp4" "960:540:960:540:640x360:$WORK/v3.mp4")
ssim_windows "$OUR_MP4" "$WORK/ssim_ours" "${WINDOWS[@]}"
ssim_windows "$WORK/theirs/out.mp4" "$WORK/ssim_theirs" "${WINDOWS[@]}"
echo "rate ours $(bitrate "$OUR_MP4") theirs $(bitrate "$WORK/theirs/out.mp4")" >> "$WORK/times.txt"

python3 bench/bench_report.py "$WORK" "$SECS" "window 0" "window 1" "window 2" "window 3"
python3 - "$WORK" "$SECS" <<'PY'
import sys
sys.path.insert(0, "bench")
from bench_report import med, rows
work, secs = sys.argv[1], float(sys.argv[2])
table = rows(work)
bw, bc = med(table, "bound", 1), med(table, "bound", 2)
w16, c16, m16 = med(table, "ours16", 1), med(table, "ours16", 2), med(table, "ours16", 3) / 1024
print(f"bound: libx264 alone, 1920x1080 same settings: {bw:.2f} s wall, {bc:.2f} s CPU ({secs*15/bw:.0f} pictures/s)")
print(f"sixteen streams (ours): {w16:.2f} s wall, {c16:.2f} s CPU, peak memory {m16:.0f} MB")
PY
