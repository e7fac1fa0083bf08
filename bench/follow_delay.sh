#!/usr/bin/env bash
# The MP4 at the end of a meeting: a 4-party and a 16-party meeting recorded
# in real time (record --realtime) while transfer --follow makes the MP4 in
# another process. Reports, for each, the delay from the last frame (the
# recorder closing the recording) to the complete MP4, and how far behind
# the recording the follower ran at worst (its own figure: real time since
# it last caught up, less the recording time read since).
#
# usage: bench/follow_delay.sh [SECONDS]   (default 60)
# Needs a build (bash scripts/build.sh) and the set-up packages.
# RECTOOL=path picks another build; WORK=dir keeps the work files there.
set -euo pipefail
cd "$(dirname "$0")/.."
SECS=${1:-60}
WORK=${WORK:-$(mktemp -d /tmp/rt-follow.XXXXXX)}
mkdir -p "$WORK"
. bench/bench_common.sh

# A camera as an endpoint sends it: 640x360 at 15 fps, 2 s GOP, no
# B-frames; every participant's own pattern and tone.
for p in $(seq 0 15); do
  [ -f "$WORK/cam$p.mp4" ] || "${FF[@]}" -f lavfi -i "testsrc2=size=640x360:rate=15:duration=$SECS" \
      -vf "hue=h=$((p * 22))" -c:v libx264 -preset veryfast -bf 0 -g 30 -b:v 400k "$WORK/cam$p.mp4"
done
# The transfer mixes audio ports 0-5: six talkers at most.
for p in $(seq 0 5); do
  [ -f "$WORK/mic$p.wav" ] || "${FF[@]}" -f lavfi -i "sine=frequency=$((300 + 110 * p)):sample_rate=8000:duration=$SECS" \
      -ac 1 -c:a pcm_mulaw "$WORK/mic$p.wav"
done

run() {  # PARTIES
  local n=$1 inputs=() p base out t_rec t_done worst
  for p in $(seq 0 $((n - 1))); do inputs+=("video:$p:$WORK/cam$p.mp4"); done
  for p in $(seq 0 $(( (n < 6 ? n : 6) - 1 ))); do inputs+=("audio:$p:$WORK/mic$p.wav"); done
  base=$WORK/meeting$n
  out=$WORK/mp4_$n
  rm -rf "$out" "$base".tmp "$base"-*.tmp "$base".end
  mkdir -p "$out"
  ( "$RECTOOL" transfer --follow "$base.tmp" "$out" > "$WORK/follow$n.log" 2>&1
    date +%s.%N > "$WORK/done$n" ) &
  local follower=$!
  "$RECTOOL" record --realtime "$base" "${inputs[@]}" > "$WORK/record$n.log" 2>&1
  t_rec=$(date +%s.%N)
  wait "$follower"
  t_done=$(cat "$WORK/done$n")
  worst=$(sed -n 's/.*at most \([0-9.]*\) s behind.*/\1/p' "$WORK/follow$n.log")
  grep -q "wrote" "$WORK/follow$n.log" || { echo "the follower failed:" >&2; tail "$WORK/follow$n.log" >&2; exit 1; }
  printf "%2d parties, %ss: MP4 complete %.2f s after the last frame; follower at most %s s behind the recording\n" \
      "$n" "$SECS" "$(awk -v a="$t_done" -v b="$t_rec" 'BEGIN { print a - b }')" "${worst:-0.0}"
}

echo "meetings of ${SECS}s on $(nproc) cores (load before: $(cut -d' ' -f1-3 /proc/loadavg)); work dir $WORK"
run 4
run 16
