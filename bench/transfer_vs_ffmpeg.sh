#!/usr/bin/env bash
# Times a transfer next to the FFmpeg composite pipeline people script
# instead, on the same inputs and machine, alternating runs, and compares
# picture quality per window.
#
# usage: bench/transfer_vs_ffmpeg.sh [SECONDS] [RUNS]   (defaults 60 and 3)
# Needs a build (bash scripts/build.sh) and the set-up packages.
set -euo pipefail
cd "$(dirname "$0")/.."
SECS=${1:-60}
RUNS=${2:-3}
RECTOOL=${RECTOOL:-build/bin/rectool}
WORK=${WORK:-$(mktemp -d /tmp/rt-bench.XXXXXX)}
[ -x "$RECTOOL" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
mkdir -p "$WORK/ours" "$WORK/theirs"
FF="ffmpeg -hide_banner -loglevel error -y"

echo "inputs: 4 x ${SECS}s H.264 at 25 fps (2 x 1280x720, 2 x 640x360), Opus and G.711 audio; work dir $WORK"
# Independent encoders make the inputs: moving test patterns and tones.
$FF -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$SECS" -c:v libx264 -preset veryfast -g 50 -bf 0 -b:v 2500k "$WORK/v0.mp4"
$FF -f lavfi -i "smptebars=size=1280x720:rate=25:duration=$SECS" -vf "drawbox=x='mod(t*200,1180)':y=300:w=100:h=100:c=white:t=fill" \
    -c:v libx264 -preset veryfast -g 50 -bf 0 -b:v 2500k "$WORK/v1.mp4"
$FF -f lavfi -i "mandelbrot=size=640x360:rate=25" -t "$SECS" -c:v libx264 -preset veryfast -g 50 -bf 0 -b:v 800k "$WORK/v2.mp4"
$FF -f lavfi -i "testsrc=size=640x360:rate=25:duration=$SECS" -c:v libx264 -preset veryfast -g 50 -bf 0 -b:v 800k "$WORK/v3.mp4"
$FF -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECS" -ac 1 -c:a libopus -b:a 32k -frame_duration 20 "$WORK/a0.ogg"
$FF -f lavfi -i "sine=frequency=660:sample_rate=8000:duration=$SECS" -ac 1 -c:a pcm_mulaw "$WORK/a1.wav"

"$RECTOOL" record "$WORK/rec" video:0:"$WORK/v0.mp4" video:1:"$WORK/v1.mp4" video:2:"$WORK/v2.mp4" \
    video:3:"$WORK/v3.mp4" audio:0:"$WORK/a0.ogg" audio:1:"$WORK/a1.wav" >/dev/null

# The same job as one FFmpeg filter graph: the same encoder, rate control,
# GOP, frame rate, size and audio format; windows as our layout of four.
GRAPH="[0:v]fps=15,scale=960:540[w0];[1:v]fps=15,scale=960:540[w1];[2:v]fps=15,scale=960:540[w2];[3:v]fps=15,scale=960:540[w3];\
[w0][w1][w2][w3]xstack=inputs=4:layout=0_0|960_0|0_540|960_540[v];[4:a]aresample=32000[x];[5:a]aresample=32000[y];[x][y]amix=inputs=2[a]"
theirs() {
  $FF -i "$WORK/v0.mp4" -i "$WORK/v1.mp4" -i "$WORK/v2.mp4" -i "$WORK/v3.mp4" -i "$WORK/a0.ogg" -i "$WORK/a1.wav" \
      -filter_complex "$GRAPH" -map "[v]" -map "[a]" -c:v libx264 -preset veryfast -b:v 2048k -g 150 -qmin 20 -qmax 50 \
      -bf 0 -r 15 -c:a aac -ar 32000 -ac 1 "$WORK/theirs/out.mp4"
}
ours() {
  rm -f "$WORK/ours/"*.mp4
  "$RECTOOL" transfer "$WORK/rec.tmp" "$WORK/ours" >/dev/null 2>&1
}
bound() {  # libx264 alone on 1920x1080 pictures at the same settings
  $FF -f lavfi -i "testsrc2=size=1920x1080:rate=15:duration=$SECS" -c:v libx264 -preset veryfast -b:v 2048k -g 150 \
      -qmin 20 -qmax 50 -bf 0 -f null -
}
measure() {  # prints: wall user+sys peak_kb
  local out
  out=$( { /usr/bin/time -f "%e %U %S %M" "$@" >/dev/null 2>/dev/null; } 2>&1 | tail -1)
  echo "$out" | awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}'
}
export -f theirs ours bound
export FF WORK RECTOOL GRAPH SECS

: > "$WORK/times.txt"
for i in $(seq "$RUNS"); do
  echo "ours   $(measure bash -c ours)" >> "$WORK/times.txt"
  echo "theirs $(measure bash -c theirs)" >> "$WORK/times.txt"
done
echo "bound  $(measure bash -c bound)" >> "$WORK/times.txt"

OUR_MP4=$(ls "$WORK/ours/"*.mp4 | head -1)
# Per-window SSIM against each source, time-aligned at 15 fps.
ssim() {  # $1 output, $2 window x, $3 y, $4 source, $5 source size
  $FF -i "$1" -i "$4" -filter_complex \
    "[0:v]crop=960:540:$2:$3,scale=$5:flags=bicubic[a];[1:v]fps=15[b];[a][b]ssim=stats_file=-" -f null - 2>/dev/null |
    awk -F'All:' 'NF>1{split($2,a," "); s+=a[1]; n++} END{if(n) printf "%.4f", s/n; else printf "n/a"}'
}
bitrate() {
  ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$1"
}
python3 - "$WORK/times.txt" "$SECS" <<PY
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
secs = float(sys.argv[2])
def med(name, col):
    return statistics.median(float(r[col]) for r in rows if r[0] == name)
ow, oc, om = med("ours", 1), med("ours", 2), med("ours", 3) / 1024
tw, tc, tm = med("theirs", 1), med("theirs", 2), med("theirs", 3) / 1024
bw = med("bound", 1)
print()
print(f"{'':24}{'ours':>10}{'ffmpeg':>10}{'ratio':>8}")
print(f"{'wall time (s, median)':24}{ow:10.2f}{tw:10.2f}{ow/tw:8.2f}")
print(f"{'CPU time (s, median)':24}{oc:10.2f}{tc:10.2f}{oc/tc:8.2f}")
print(f"{'peak memory (MB)':24}{om:10.0f}{tm:10.0f}{om/tm:8.2f}")
print(f"{'real-time factor':24}{secs/ow:10.2f}{secs/tw:10.2f}")
print(f"bound: libx264 alone, 1920x1080 same settings: {bw:.2f} s ({secs*15/bw:.0f} pictures/s)")
PY
echo
printf "%-24s%10s%10s\n" "" "ours" "ffmpeg"
printf "%-24s%10s%10s\n" "video bit rate (kbit/s)" "$(( $(bitrate "$OUR_MP4") / 1000 ))" "$(( $(bitrate "$WORK/theirs/out.mp4") / 1000 ))"
for w in "0 0 0 1280x720" "1 960 0 1280x720" "2 0 540 640x360" "3 960 540 640x360"; do
  set -- $w
  printf "%-24s%10s%10s\n" "SSIM window $1" "$(ssim "$OUR_MP4" "$2" "$3" "$WORK/v$1.mp4" "$4")" \
    "$(ssim "$WORK/theirs/out.mp4" "$2" "$3" "$WORK/v$1.mp4" "$4")"
done
