#!/usr/bin/env bash
# Compares libx264 settings for the transfer's encoder on the benchmark's
# composed conference pictures (the four windows of transfer_vs_ffmpeg.sh,
# 1920x1080 at 15 fps): bit rate, SSIM of each window against the composed
# pictures (the encoder's own loss, without scaling or sampling), and
# processor seconds and wall seconds (the last rows compare slice threads
# with frame threads). FFmpeg's libx264 is the same library the plug-in uses.
#
# usage: bench/x264_settings.sh [SECONDS]   (default 60)
# WORK=dir keeps the work files (the composed pictures take 2.8 GB for 60 s);
# ONLY=REGEX runs only the rows whose name matches (e.g. ONLY='plug-in|thread').
set -euo pipefail
SECS=${1:-60}
WORK=${WORK:-$(mktemp -d /tmp/rt-x264.XXXXXX)}
mkdir -p "$WORK"
cd "$WORK"
FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)
ENC=(-c:v libx264 -preset veryfast -g 50 -bf 0 -pix_fmt yuv420p)
"${FF[@]}" -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$SECS" "${ENC[@]}" -b:v 2500k v0.mp4
"${FF[@]}" -f lavfi -i "smptebars=size=1280x720:rate=25:duration=$SECS" -f lavfi -i "color=white:size=100x100:rate=25" \
    -filter_complex "[0:v][1:v]overlay=x='mod(t*200,1180)':y=300:shortest=1" "${ENC[@]}" -b:v 2500k v1.mp4
"${FF[@]}" -f lavfi -i "mandelbrot=size=640x360:rate=25" -t "$SECS" "${ENC[@]}" -b:v 800k v2.mp4
"${FF[@]}" -f lavfi -i "testsrc=size=640x360:rate=25:duration=$SECS" "${ENC[@]}" -b:v 800k v3.mp4
"${FF[@]}" -i v0.mp4 -i v1.mp4 -i v2.mp4 -i v3.mp4 -filter_complex \
    "[0:v]fps=15,scale=960:540[w0];[1:v]fps=15,scale=960:540[w1];[2:v]fps=15,scale=960:540[w2];[3:v]fps=15,scale=960:540[w3];\
[w0][w1][w2][w3]xstack=inputs=4:layout=0_0|960_0|0_540|960_540[v]" -map "[v]" -f rawvideo -pix_fmt yuv420p composed.yuv
RAW=(-f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 15 -i composed.yuv)

# The plug-in's fixed part: no B-frames, a key frame every 150 pictures,
# QP 20 to 50, look-ahead 5 with the macroblock tree, two threads.
FIXED="bframes=0:keyint=150:min-keyint=150:scenecut=0:qpmin=20:qpmax=50:sync-lookahead=0:rc-lookahead=5:mbtree=1"
SF="-preset superfast -tune ssim -threads 2"
run() {  # NAME ARGS...: one line of the table
  local name=$1; shift
  if [ -n "${ONLY:-}" ] && ! grep -qE "$ONLY" <<<"$name"; then return; fi
  /usr/bin/time -o time.txt -f "%U %S %e" "${FF[@]}" "${RAW[@]}" "$@" -f h264 out.264
  local g="[0:v]split=4[a0][a1][a2][a3];[1:v]split=4[b0][b1][b2][b3]" w
  for w in "0 0 0" "1 960 0" "2 0 540" "3 960 540"; do
    set -- $w
    g+=";[a$1]crop=960:540:$2:$3[x$1];[b$1]crop=960:540:$2:$3[y$1];[x$1][y$1]ssim=stats_file=ssim.$1"
  done
  "${FF[@]}" -i out.264 "${RAW[@]}" -filter_complex "$g" -f null -
  local ssim="" i
  for i in 0 1 2 3; do
    ssim+=$(awk '{for (i = 1; i <= NF; i++) if ($i ~ /^All:/) { split($i, a, ":"); s += a[2]; n++ }}
                 END { printf " %7.4f", s / n }' ssim.$i)
  done
  printf "%-44s %6.0f %s %7.2f %7.2f\n" "$name" "$(stat -c %s out.264 | awk -v t="$SECS" '{print $1 * 8 / t / 1000}')" \
      "$ssim" "$(awk '{print $1 + $2}' time.txt)" "$(awk '{print $3}' time.txt)"
}
printf "%-44s %6s %7s %7s %7s %7s %7s %7s\n" settings kbit/s win0 win1 win2 win3 "CPU s" "wall s"
run "FFmpeg's pipeline: veryfast, psycho-visual" -c:v libx264 -preset veryfast -b:v 2048k -g 150 -qmin 20 -qmax 50 -bf 0
run "superfast + P8x8 at 2097k (before)" -c:v libx264 $SF -b:v 2097k -x264-params "$FIXED:partitions=p8x8,i8x8,i4x4"
run "+ 2048k" -c:v libx264 $SF -b:v 2048k -x264-params "$FIXED:partitions=p8x8,i8x8,i4x4"
P="$FIXED:partitions=p8x8,i8x8,i4x4:aq-mode=1:me=hex:subme=2"
run "+ hex, subme 2, variance AQ" -c:v libx264 $SF -b:v 2048k -x264-params "$P"
run "+ ratetol 0.5" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5"
run "+ ratetol 0.5, qcomp 0.5" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5"
run "+ ratetol 0.5, qcomp 0.5, ref 3 (the plug-in)" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3"
run "  with trellis 1" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3:trellis=1"
run "  with subme 3" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3:subme=3"
# Threads: the plug-in runs two frame threads with look-ahead; slice threads
# split each picture instead (no frame delay, but each slice predicts alone).
run "  with slice threads (2 slices)" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3:sliced-threads=1"
run "  one thread" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3" -threads 1
rm -f composed.yuv out.264
