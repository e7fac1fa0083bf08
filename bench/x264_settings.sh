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
# MEETING=dir takes the realistic meeting's composed pictures instead
# (COMPOSED=1 WORK=dir bash bench/meeting_vs_ffmpeg.sh SECONDS makes
# dir/composed.yuv; nine 640x360 windows, the five with video scored).
set -euo pipefail
SECS=${1:-60}
WORK=${WORK:-$(mktemp -d /tmp/rt-x264.XXXXXX)}
mkdir -p "$WORK"
cd "$WORK"
FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)
ENC=(-c:v libx264 -preset veryfast -g 50 -bf 0 -pix_fmt yuv420p)
if [ -n "${MEETING:-}" ]; then
  ln -sf "$MEETING/composed.yuv" composed.yuv
  WINDOWS=("640 0 0" "640 360 0" "640 1280 0" "640 0 360" "640 360 360")  # W X Y, 16:9
  SECS=$(( $(stat -L -c %s composed.yuv) / (1920 * 1080 * 3 / 2) / 15 ))
else
  WINDOWS=("960 0 0" "960 960 0" "960 0 540" "960 960 540")
"${FF[@]}" -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$SECS" "${ENC[@]}" -b:v 2500k v0.mp4
"${FF[@]}" -f lavfi -i "smptebars=size=1280x720:rate=25:duration=$SECS" -f lavfi -i "color=white:size=100x100:rate=25" \
    -filter_complex "[0:v][1:v]overlay=x='mod(t*200,1180)':y=300:shortest=1" "${ENC[@]}" -b:v 2500k v1.mp4
"${FF[@]}" -f lavfi -i "mandelbrot=size=640x360:rate=25" -t "$SECS" "${ENC[@]}" -b:v 800k v2.mp4
"${FF[@]}" -f lavfi -i "testsrc=size=640x360:rate=25:duration=$SECS" "${ENC[@]}" -b:v 800k v3.mp4
"${FF[@]}" -i v0.mp4 -i v1.mp4 -i v2.mp4 -i v3.mp4 -filter_complex \
    "[0:v]fps=15,scale=960:540[w0];[1:v]fps=15,scale=960:540[w1];[2:v]fps=15,scale=960:540[w2];[3:v]fps=15,scale=960:540[w3];\
[w0][w1][w2][w3]xstack=inputs=4:layout=0_0|960_0|0_540|960_540[v]" -map "[v]" -f rawvideo -pix_fmt yuv420p composed.yuv
fi
RAW=(-f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 15 -i composed.yuv)

# The plug-in's fixed part: no B-frames, a key frame every 150 pictures,
# QP 20 to 50, look-ahead 5 with the macroblock tree, two threads.
FIXED="bframes=0:keyint=150:min-keyint=150:scenecut=0:qpmin=20:qpmax=50:sync-lookahead=0:rc-lookahead=5:mbtree=1"
SF="-preset superfast -tune ssim -threads 2"
run() {  # NAME ARGS...: one line of the table
  local name=$1; shift
  if [ -n "${ONLY:-}" ] && ! grep -qE "$ONLY" <<<"$name"; then return; fi
  /usr/bin/time -o time.txt -f "%U %S %e" "${FF[@]}" "${RAW[@]}" "$@" -f h264 out.264
  local n=${#WINDOWS[@]} i w x y g ssim=""
  g="[0:v]split=$n"; for ((i = 0; i < n; i++)); do g+="[a$i]"; done
  g+=";[1:v]split=$n"; for ((i = 0; i < n; i++)); do g+="[b$i]"; done
  for ((i = 0; i < n; i++)); do
    read -r w x y <<<"${WINDOWS[$i]}"
    g+=";[a$i]crop=$w:$((w * 9 / 16)):$x:$y[x$i];[b$i]crop=$w:$((w * 9 / 16)):$x:$y[y$i];[x$i][y$i]ssim=stats_file=ssim.$i"
  done
  "${FF[@]}" -i out.264 "${RAW[@]}" -filter_complex "$g" -f null -
  for ((i = 0; i < n; i++)); do
    ssim+=$(awk '{for (i = 1; i <= NF; i++) if ($i ~ /^All:/) { split($i, a, ":"); s += a[2]; n++ }}
                 END { printf " %7.4f", s / n }' ssim.$i)
  done
  printf "%-44s %6.0f %s %7.2f %7.2f\n" "$name" "$(stat -c %s out.264 | awk -v t="$SECS" '{print $1 * 8 / t / 1000}')" \
      "$ssim" "$(awk '{print $1 + $2}' time.txt)" "$(awk '{print $3}' time.txt)"
}
printf "%-44s %6s" settings kbit/s; for ((i = 0; i < ${#WINDOWS[@]}; i++)); do printf " %7s" "win$i"; done
printf " %7s %7s\n" "CPU s" "wall s"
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
run "  three frame threads" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3" -threads 3
run "  look-ahead in its own thread (sync-lookahead)" -c:v libx264 $SF -b:v 2048k \
    -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3:sync-lookahead=auto"
run "  two look-ahead threads" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3:lookahead-threads=2"
run "  rc-lookahead 10" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3:rc-lookahead=10"
run "  rc-lookahead 2" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3:rc-lookahead=2"
# The rate: on still pictures the quantiser stops at the minimum (20) below
# the target; a lower minimum lets the encoder spend the rest on them.
run "  qpmin 16" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3:qpmin=16"
run "  qpmin 10" -c:v libx264 $SF -b:v 2048k -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3:qpmin=10"
run "  qpmin 10, VBV 2x rate, 2 s" -c:v libx264 $SF -b:v 2048k \
    -x264-params "$P:ratetol=0.5:qcomp=0.5:ref=3:qpmin=10:vbv-maxrate=4096:vbv-bufsize=4096"
rm -f composed.yuv out.264
