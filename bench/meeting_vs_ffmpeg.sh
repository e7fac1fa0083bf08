#!/usr/bin/env bash
# A realistic meeting, transferred next to the equivalent FFmpeg graph on the
# same inputs and machine, alternating runs: nine windows (one screen share,
# four talking heads, four cameras off) and six audio streams. Reports wall
# and CPU time, peak memory, bit rate and the SSIM of every window with video
# against its source. transfer_vs_ffmpeg.sh is the worst case (every
# macroblock of every window changes in every picture); this is the usual one.
#
# usage: bench/meeting_vs_ffmpeg.sh [SECONDS] [RUNS]   (defaults 60 and 1)
# PARTICIPANTS=16 makes it sixteen windows (the share, eight talking heads,
# seven cameras off; 480x270 each) instead of nine.
# Needs a build (bash scripts/build.sh) and the set-up packages.
# RECTOOL=path picks another build; WORK=dir keeps the work files there;
# COMPOSED=1 also keeps FFmpeg's composed pictures (WORK/composed.yuv, raw,
# 1920x1080 at 15 fps) for bench/mbskip_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
SECS=${1:-60}
RUNS=${2:-1}
PARTICIPANTS=${PARTICIPANTS:-9}
case $PARTICIPANTS in
  9) CAMS=4 GRID=3 ;;
  16) CAMS=8 GRID=4 ;;
  *) echo "PARTICIPANTS is 9 or 16" >&2; exit 1 ;;
esac
CW=$((1920 / GRID)) CH=$((1080 / GRID))  # the layout's equal windows
WORK=${WORK:-$(mktemp -d /tmp/rt-meeting.XXXXXX)}
mkdir -p "$WORK/ours" "$WORK/theirs" "$WORK/slides"
. bench/bench_common.sh
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -r "$FONT" ] || { echo "needs $FONT (fonts-dejavu-core)" >&2; exit 1; }

echo "meeting of ${SECS}s: screen share 1920x1080 at 5 fps, $CAMS cameras, $((PARTICIPANTS - 1 - CAMS)) cameras off, 6 audio streams; work dir $WORK"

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
# Cameras 1-4, and 5-8 with sixteen participants: "W H FPS KBPS".
CAMERA_SPECS=("1280 720 30 1500" "1280 720 25 1200" "640 360 15 500" "640 360 30 600"
              "1280 720 15 1000" "640 360 25 600" "1280 720 30 1500" "640 360 15 500")
for c in $(seq 1 "$CAMS"); do
  read -r w h fps kbps <<<"${CAMERA_SPECS[$((c - 1))]}"
  camera "$WORK/cam$c.mp4" "$w" "$h" "$fps" "$kbps" "$c"
done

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
for c in $(seq $((CAMS + 1)) $((PARTICIPANTS - 1))); do
  "${FF[@]}" -f lavfi -i "color=black:size=640x360:rate=15" -frames:v 1 -c:v libx264 -pix_fmt yuv420p "$WORK/off$c.mp4"
done

# Six microphones: three Opus, three G.711.
for a in 0 1 2; do
  "${FF[@]}" -f lavfi -i "sine=frequency=$((300 + 110 * a)):sample_rate=48000:duration=$SECS" -ac 1 -c:a libopus \
      -b:a 32k -frame_duration 20 "$WORK/a$a.ogg"
  "${FF[@]}" -f lavfi -i "sine=frequency=$((700 + 130 * a)):sample_rate=8000:duration=$SECS" -ac 1 -c:a pcm_mulaw \
      "$WORK/a$((a + 3)).wav"
done

VIDEO_IN=("$WORK/share.mp4")  # in port order: the share, the cameras
for c in $(seq 1 "$CAMS"); do VIDEO_IN+=("$WORK/cam$c.mp4"); done
AUDIO_IN=("$WORK/a0.ogg" "$WORK/a1.ogg" "$WORK/a2.ogg" "$WORK/a3.wav" "$WORK/a4.wav" "$WORK/a5.wav")
PORTS=()
for c in $(seq 0 "$CAMS"); do PORTS+=("video:$c:${VIDEO_IN[$c]}"); done
for c in $(seq $((CAMS + 1)) $((PARTICIPANTS - 1))); do PORTS+=("video:$c:$WORK/off$c.mp4"); done
for a in "${!AUDIO_IN[@]}"; do PORTS+=("audio:$a:${AUDIO_IN[$a]}"); done
"$RECTOOL" record "$WORK/rec" "${PORTS[@]}" >/dev/null

# The same job as one FFmpeg graph: our layout of equal windows (GRID x
# GRID, in port order), black where no video.
GRAPH="" STACK="" POS=""
for c in $(seq 0 "$CAMS"); do GRAPH+="[$c:v]fps=15,scale=$CW:$CH[w$c];"; done
OFF=$((PARTICIPANTS - 1 - CAMS))
GRAPH+="color=black:size=${CW}x$CH:rate=15:duration=$SECS,split=$OFF"
for c in $(seq $((CAMS + 1)) $((PARTICIPANTS - 1))); do GRAPH+="[w$c]"; done
for c in $(seq 0 $((PARTICIPANTS - 1))); do
  STACK+="[w$c]"
  POS+="${POS:+|}$((c % GRID * CW))_$((c / GRID * CH))"
done
GRAPH+=";${STACK}xstack=inputs=$PARTICIPANTS:layout=$POS[v]"
MIX=""
for a in "${!AUDIO_IN[@]}"; do
  GRAPH+=";[$((CAMS + 1 + a)):a]aresample=32000[a$a]"
  MIX+="[a$a]"
done
GRAPH+=";${MIX}amix=inputs=${#AUDIO_IN[@]}[a]"
FF_IN=()
for f in "${VIDEO_IN[@]}" "${AUDIO_IN[@]}"; do FF_IN+=(-i "$f"); done

theirs() {
  measure "${FF[@]}" "${FF_IN[@]}" -filter_complex "$GRAPH" -map "[v]" -map "[a]" "${X264[@]}" -r 15 -c:a aac \
      -ar 32000 -ac 1 "$WORK/theirs/out.mp4"
}

alternate "$RUNS"

if [ -n "${COMPOSED:-}" ]; then
  "${FF[@]}" "${FF_IN[@]:0:$((2 * (CAMS + 1)))}" -filter_complex "${GRAPH%%;\[$((CAMS + 1)):a\]*}" -map "[v]" \
      -f rawvideo -pix_fmt yuv420p "$WORK/composed.yuv"
fi

OUR_MP4=$(ls "$WORK/ours/"*.mp4 | head -1)
WINDOWS=("0:0:$CW:$CH:1920x1080:$WORK/share.mp4")
NAMES=("0 share 1920x1080 5 fps")
for c in $(seq 1 "$CAMS"); do
  read -r w h fps kbps <<<"${CAMERA_SPECS[$((c - 1))]}"
  WINDOWS+=("$((c % GRID * CW)):$((c / GRID * CH)):$CW:$CH:${w}x$h:$WORK/cam$c.mp4")
  NAMES+=("$c camera ${w}x$h $fps fps")
done
ssim_windows "$OUR_MP4" "$WORK/ssim_ours" "${WINDOWS[@]}"
ssim_windows "$WORK/theirs/out.mp4" "$WORK/ssim_theirs" "${WINDOWS[@]}"
echo "rate ours $(bitrate "$OUR_MP4") theirs $(bitrate "$WORK/theirs/out.mp4")" >> "$WORK/times.txt"

python3 bench/bench_report.py "$WORK" "$SECS" "${NAMES[@]}"
