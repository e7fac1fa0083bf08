#!/usr/bin/env bash
# CPU cost of live RTP ingest: sixteen video and six audio streams, sent at
# real time by one FFmpeg process, received and recorded by `rectool listen`.
# Prints the receiver's CPU time as a share of one core.
#
# usage: bench/listen_ingest.sh [SECONDS]   (default 30)
# Needs a build (bash scripts/build.sh) and the set-up packages.
# RECTOOL=path picks another build; WORK=dir keeps the work files there.
set -euo pipefail
cd "$(dirname "$0")/.."
SECS=${1:-30}
RECTOOL=${RECTOOL:-build/bin/rectool}
WORK=${WORK:-$(mktemp -d /tmp/rt-listen.XXXXXX)}
[ -x "$RECTOOL" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)
LEN=$((SECS + 5))

echo "inputs: 16 x 640x360 H.264 at 25 fps (~600 kbit/s), 3 x Opus, 3 x G.711; ${SECS}s; work dir $WORK"
# Two camera-like streams (MPEG-TS keeps Annex B with parameter sets in band),
# each sent eight times; the audio of three Opus and three G.711 participants.
ENC=(-c:v libx264 -preset veryfast -g 50 -bf 0 -pix_fmt yuv420p -b:v 600k)
"${FF[@]}" -f lavfi -i "testsrc2=size=640x360:rate=25:duration=$LEN" "${ENC[@]}" "$WORK/v0.ts"
"${FF[@]}" -f lavfi -i "smptebars=size=640x360:rate=25:duration=$LEN" "${ENC[@]}" "$WORK/v1.ts"
"${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$LEN" -c:a libopus -b:a 32k "$WORK/a0.ts"
"${FF[@]}" -f lavfi -i "sine=frequency=660:sample_rate=8000:duration=$LEN" -c:a pcm_mulaw -f wav "$WORK/a1.wav"

# A free even port base for 22 RTP/RTCP pairs.
BASE=$(python3 -c 'import random; print(random.randrange(20000, 50000, 2))')
SDP="$WORK/session.sdp"
printf 'v=0\no=- 1 1 IN IP4 127.0.0.1\ns=bench\nc=IN IP4 127.0.0.1\nt=0 0\n' > "$SDP"
IN=(); OUT=(); n=0
for i in $(seq 0 15); do
  port=$((BASE + 2 * n)); IN+=(-re -i "$WORK/v$((i % 2)).ts")
  OUT+=(-map "$n:v" -c copy -payload_type 96 -f rtp "rtp://127.0.0.1:$port")
  printf 'm=video %d RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\n' "$port" >> "$SDP"
  n=$((n + 1))
done
for i in $(seq 0 5); do
  port=$((BASE + 2 * n))
  if [ $((i % 2)) -eq 0 ]; then
    IN+=(-re -i "$WORK/a0.ts"); OUT+=(-map "$n:a" -c copy -payload_type 97 -f rtp "rtp://127.0.0.1:$port")
    printf 'm=audio %d RTP/AVP 97\na=rtpmap:97 opus/48000/2\n' "$port" >> "$SDP"
  else
    IN+=(-re -i "$WORK/a1.wav"); OUT+=(-map "$n:a" -c copy -payload_type 0 -f rtp "rtp://127.0.0.1:$port")
    printf 'm=audio %d RTP/AVP 0\n' "$port" >> "$SDP"
  fi
  n=$((n + 1))
done

# The receiver starts first and runs for the whole sending time.
/usr/bin/time -f "%U %S %e" -o "$WORK/cpu.txt" "$RECTOOL" listen --duration "$((SECS + 2))" "$SDP" "$WORK/rec" \
    > "$WORK/listen.log" 2>&1 &
LISTEN=$!
sleep 1
"${FF[@]}" "${IN[@]}" -t "$SECS" "${OUT[@]}" > "$WORK/send.log" 2>&1 &
SEND=$!
wait "$SEND" || true
wait "$LISTEN" || { echo "rectool listen failed:"; tail -5 "$WORK/listen.log"; exit 1; }
read -r user sys wall < "$WORK/cpu.txt"
frames=$(grep -c "written" "$WORK/listen.log" || true)
size=$(stat -c %s "$WORK/rec.tmp")
python3 - "$user" "$sys" "$wall" "$size" "$SECS" <<'PY'
import sys
user, sys_, wall, size, secs = (float(x) for x in sys.argv[1:])
print(f"rectool listen: {user:.2f} s user + {sys_:.2f} s system over {wall:.1f} s wall "
      f"= {100 * (user + sys_) / wall:.1f} % of one core for 16 video + 6 audio streams")
print(f"record file: {size / 1e6:.1f} MB ({8 * size / secs / 1e6:.1f} Mbit/s received)")
PY
grep -E "^(video|audio) port .* written" "$WORK/listen.log" | awk '{for (i = 1; i < NF; ++i) if ($i == "written") w += $(i + 1)} END {print "frames written:", w}'
