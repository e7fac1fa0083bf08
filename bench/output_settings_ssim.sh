#!/usr/bin/env bash
# Picture quality and bit rate of the transfer's output settings: one camera
# filling the picture (a moving test pattern at 1920x1080 30 fps, made
# nearly lossless by an independent encoder) is recorded once and transferred
# at each size and rate with the bit rate the library scales to it; ffmpeg's
# ssim filter compares each output with the source scaled to the output's
# size and rate.
# The source runs at 30 fps; the rates measured divide it.
#
# usage: bench/output_settings_ssim.sh [SECONDS]   (default 10)
# RECTOOL=path picks another build; WORK=dir keeps the work files there.
set -euo pipefail
cd "$(dirname "$0")/.."
SECS=${1:-10}
WORK=${WORK:-$(mktemp -d /tmp/rt-ssim.XXXXXX)}
mkdir -p "$WORK"
. bench/bench_common.sh

"${FF[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$SECS" -c:v libx264 -preset veryfast -crf 8 -g 30 \
    -bf 0 -pix_fmt yuv420p "$WORK/src.mp4"
"$RECTOOL" record --force "$WORK/rec" video:0:"$WORK/src.mp4" >/dev/null

printf "| %-9s | %5s | %12s | %13s | %6s |\n" size fps "asked kbit/s" "output kbit/s" SSIM
printf "|%s|%s|%s|%s|%s|\n" ----------- ------- -------------- --------------- --------
for setting in 1280x720:15 1280x720:30 1920x1080:15 1920x1080:30; do
  size=${setting%:*} fps=${setting#*:}
  out="$WORK/out-$size-$fps"
  mkdir -p "$out" && rm -f "$out"/*.mp4
  # The library's log line tells the bit rate it chose.
  RECORDTRANSFER_STDOUT_LOG=1 "$RECTOOL" transfer --size "$size" --fps "$fps" "$WORK/rec.tmp" "$out" \
      >"$WORK/transfer.log" 2>&1 || { cat "$WORK/transfer.log" >&2; exit 1; }
  w=${size%x*} h=${size#*x}
  asked=$(sed -n 's/.*transfer video: .*, \([0-9]*\) kbit\/s.*/\1/p' "$WORK/transfer.log" | tail -1)
  kbps=$(ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$out/rec.mp4" |
         awk '{printf "%.0f", $1 / 1000}')
  # Both from their first picture, the source at the output's size and
  # rate: every (30 / fps)th picture, from the phase that matches best
  # (which source picture a step shows depends on the time it falls on).
  step=$((30 / fps)) ssim=0
  for phase in $(seq 0 $((step - 1))); do
    s=$(ffmpeg -nostdin -hide_banner -i "$out/rec.mp4" -i "$WORK/src.mp4" -lavfi \
        "[0:v]setpts=PTS-STARTPTS[o];[1:v]trim=start_frame=$phase,framestep=$step,scale=$w:$h:flags=bicubic,setpts=PTS-STARTPTS[s];[o][s]ssim=shortest=1" \
        -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1)
    ssim=$(awk -v a="$ssim" -v b="$s" 'BEGIN {print (b > a) ? b : a}')
  done
  printf "| %-9s | %5s | %12s | %13s | %6s |\n" "$size" "$fps" "$asked" "$kbps" "$ssim"
done
