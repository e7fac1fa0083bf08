#!/usr/bin/env bash
# A realistic meeting, transferred next to the equivalent FFmpeg graph on the
# same inputs and machine, alternating runs: nine windows (one screen share,
# four talking heads, four cameras off) and six audio streams. Reports wall
# and CPU time, peak memory, bit rate and the SSIM of every window with video
# against its source. transfer_vs_ffmpeg.sh is the worst case (every
# macroblock of every window changes in every picture); this is the usual one.
#
# usage: bench/meeting_vs_ffmpeg.sh [SECONDS] [RUNS]   (defaults 60 and 1)
# Needs a build (bash scripts/build.sh) and the set-up packages.
# RECTOOL=path picks another build; WORK=dir keeps the work files there;
# COMPOSED=1 also keeps FFmpeg's composed pictures (WORK/composed.yuv, raw,
# 1920x1080 at 15 fps) for bench/mbskip_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
SECS=${1:-60}
RUNS=${2:-1}
WORK=${WORK:-$(mktemp -d /tmp/rt-meeting.XXXXXX)}
mkdir -p "$WORK/ours" "$WORK/theirs" "$WORK/slides"
. bench/bench_common.sh
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -r "$FONT" ] || { echo "needs $FONT (fonts-dejavu-core)" >&2; exit 1; }

echo "meeting of ${SECS}s: screen share 1920x1080 at 5 fps, 4 cameras, 4 cameras off, 6 audio streams; work dir $WORK"

# Talking heads: a still textured room, a moving person of about a fifth of
# the picture (swaying, with detail that changes every picture), light
# sensor noise, sent as a camera endpoint would (no B-frames, 2 s GOP).
camera() {  # OUT W H FPS KBPS SEED
  local out=$1 w=$2 h=$3 fps=$4 kbps=$5 seed=$6
  local pw=$((w * 7 / 16 / 2 * 2)) ph=$((h / 2 / 2 * 2))  # 7/16 x 1/2 = 21.9 % of the picture
  "${FF[@]}" -f lavfi -i "mandelbrot=size=${w}x${h}:rate=$fps:start_scale=$((2 + seed)):end_scale=$((2 + seed))" \
      -f lavfi -i "testsrc2=size=${pw}x${ph}:rate=$fps" -filter_complex \
      "[0:v]trim=end_frame=1,loop=loop=-1:size=1,setpts=N/($fps*TB),drawgrid=w=$((w / 8)):h=$((h / 6)):t=2:c=gray@0.6[bg];\
[bg][1:v]overlay=x='($w-$pw)/2+$((w / 20))*sin(2*PI*t/$((4 + seed)))':y='$((h - ph))-$((h / 40))*abs(sin(2*PI*t/3))':shortest=1,\
noise=alls=3:allf=t:all_seed=$seed,format=yuv420p" \
      -t "$SECS" -c:v libx264 -preset veryfast -bf 0 -g $((2 * fps)) -b:v "${kbps}k" "$out"
}
camera "$WORK/cam1.mp4" 1280 720 30 1500 1
camera "$WORK/cam2.mp4" 1280 720 25 1200 2
camera "$WORK/cam3.mp4" 640 360 15 500 3
camera "$WORK/cam4.mp4" 640 360 30 600 4

# Screen share: a new slide every 10 s (small text, a table of one-pixel
# lines, a line chart), a cursor that moves over it, 5 fps.
SLIDES=$(( SECS / 10 + 1 ))  # one more: the last one lasts to the end
for s in $(seq 0 $((SLIDES - 1))); do
  {
    echo "Slide $((s + 1)): quarterly figures, region $((s % 4 + 1))"
    echo
    for l in $(seq 1 18); do
      echo "$l. Item $((s * 31 + l)) - revenue $((s * 17 + l * 13)).$((l % 10)) k, margin $((l * 3 + s)) %, owner team-$((l % 5))"
    done
  } > "$WORK/slides/text$s.txt"
  "${FF[@]}" -f lavfi -i "color=white:size=1920x1080:rate=1" -frames:v 1 -vf \
      "drawgrid=w=$((40 + 10 * s)):h=$((24 + 4 * s)):t=1:c=black,drawbox=x=0:y=0:w=1100:h=1080:c=white:t=fill,\
drawbox=x=0:y=700:w=1920:h=380:c=white:t=fill,\
drawtext=fontfile=$FONT:expansion=none:textfile=$WORK/slides/text$s.txt:fontsize=20:line_spacing=10:x=80:y=80:fontcolor=black,\
geq=lum='if(lt(abs(Y-(900-120*sin((X+$((s * 50)))/90))),1.2)*gt(Y,700)+eq(mod(X,160),0)*gt(Y,760),0,lum(X,Y))':cb=128:cr=128" \
      "$WORK/slides/slide$s.png"
done
"${FF[@]}" -framerate 0.1 -i "$WORK/slides/slide%d.png" -f lavfi -i "color=black:size=12x20:rate=5" -filter_complex \
    "[0:v]fps=5,format=yuv420p[s];[s][1:v]overlay=x='300+800*abs(sin(t/7))':y='200+500*abs(sin(t/5))':shortest=1" \
    -t "$SECS" -c:v libx264 -preset veryfast -tune stillimage -bf 0 -g 50 -b:v 800k -pix_fmt yuv420p "$WORK/share.mp4"

# Cameras off: the endpoint sent one black key picture when it joined.
for c in 5 6 7 8; do
  "${FF[@]}" -f lavfi -i "color=black:size=640x360:rate=15" -frames:v 1 -c:v libx264 -pix_fmt yuv420p "$WORK/off$c.mp4"
done

# Six microphones: three Opus, three G.711.
for a in 0 1 2; do
  "${FF[@]}" -f lavfi -i "sine=frequency=$((300 + 110 * a)):sample_rate=48000:duration=$SECS" -ac 1 -c:a libopus \
      -b:a 32k -frame_duration 20 "$WORK/a$a.ogg"
  "${FF[@]}" -f lavfi -i "sine=frequency=$((700 + 130 * a)):sample_rate=8000:duration=$SECS" -ac 1 -c:a pcm_mulaw \
      "$WORK/a$((a + 3)).wav"
done

"$RECTOOL" record "$WORK/rec" video:0:"$WORK/share.mp4" video:1:"$WORK/cam1.mp4" video:2:"$WORK/cam2.mp4" \
    video:3:"$WORK/cam3.mp4" video:4:"$WORK/cam4.mp4" video:5:"$WORK/off5.mp4" video:6:"$WORK/off6.mp4" \
    video:7:"$WORK/off7.mp4" video:8:"$WORK/off8.mp4" audio:0:"$WORK/a0.ogg" audio:1:"$WORK/a1.ogg" \
    audio:2:"$WORK/a2.ogg" audio:3:"$WORK/a3.wav" audio:4:"$WORK/a4.wav" audio:5:"$WORK/a5.wav" >/dev/null

# The same job as one FFmpeg graph: our layout of nine equal windows
# (640x360 each, in port order), black where no video.
GRAPH="[0:v]fps=15,scale=640:360[w0];[1:v]fps=15,scale=640:360[w1];[2:v]fps=15,scale=640:360[w2];\
[3:v]fps=15,scale=640:360[w3];[4:v]fps=15,scale=640:360[w4];color=black:size=640x360:rate=15:duration=$SECS,split=4[w5][w6][w7][w8];\
[w0][w1][w2][w3][w4][w5][w6][w7][w8]xstack=inputs=9:layout=0_0|640_0|1280_0|0_360|640_360|1280_360|0_720|640_720|1280_720[v];\
[5:a]aresample=32000[a0];[6:a]aresample=32000[a1];[7:a]aresample=32000[a2];[8:a]aresample=32000[a3];\
[9:a]aresample=32000[a4];[10:a]aresample=32000[a5];[a0][a1][a2][a3][a4][a5]amix=inputs=6[a]"

theirs() {
  measure "${FF[@]}" -i "$WORK/share.mp4" -i "$WORK/cam1.mp4" -i "$WORK/cam2.mp4" -i "$WORK/cam3.mp4" \
      -i "$WORK/cam4.mp4" -i "$WORK/a0.ogg" -i "$WORK/a1.ogg" -i "$WORK/a2.ogg" -i "$WORK/a3.wav" -i "$WORK/a4.wav" \
      -i "$WORK/a5.wav" -filter_complex "$GRAPH" -map "[v]" -map "[a]" "${X264[@]}" -r 15 -c:a aac -ar 32000 -ac 1 \
      "$WORK/theirs/out.mp4"
}

alternate "$RUNS"

if [ -n "${COMPOSED:-}" ]; then
  "${FF[@]}" -i "$WORK/share.mp4" -i "$WORK/cam1.mp4" -i "$WORK/cam2.mp4" -i "$WORK/cam3.mp4" -i "$WORK/cam4.mp4" \
      -filter_complex "${GRAPH%%;\[5:a\]*}" -map "[v]" -f rawvideo -pix_fmt yuv420p "$WORK/composed.yuv"
fi

OUR_MP4=$(ls "$WORK/ours/"*.mp4 | head -1)
WINDOWS=("0:0:640:360:1920x1080:$WORK/share.mp4" "640:0:640:360:1280x720:$WORK/cam1.mp4"
         "1280:0:640:360:1280x720:$WORK/cam2.mp4" "0:360:640:360:640x360:$WORK/cam3.mp4"
         "640:360:640:360:640x360:$WORK/cam4.mp4")
ssim_windows "$OUR_MP4" "$WORK/ssim_ours" "${WINDOWS[@]}"
ssim_windows "$WORK/theirs/out.mp4" "$WORK/ssim_theirs" "${WINDOWS[@]}"
echo "rate ours $(bitrate "$OUR_MP4") theirs $(bitrate "$WORK/theirs/out.mp4")" >> "$WORK/times.txt"

python3 bench/bench_report.py "$WORK" "$SECS" "0 share 1920x1080 5 fps" "1 camera 1280x720 30 fps" \
    "2 camera 1280x720 25 fps" "3 camera 640x360 15 fps" "4 camera 640x360 30 fps"
