#!/usr/bin/env bash
# Jobs per minute through the Redis job queue with one, two and four worker
# processes (one transfer each) on this machine, for a fixed set of
# recordings, next to the same recordings transferred one after another by a
# lone `rectool transfer` in the same run.
#
# usage: bench/queue_workers.sh [JOBS] [SECONDS]   (defaults 8 jobs of 10 s)
# Needs a build (bash scripts/build.sh) and the set-up packages
# (redis-server). RECTOOL=path picks another build; WORK=dir keeps the files.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${1:-8}
SECS=${2:-10}
RECTOOL=$(realpath "${RECTOOL:-build/bin/rectool}")
WORK=${WORK:-$(mktemp -d /tmp/rt-queue-bench.XXXXXX)}
[ -x "$RECTOOL" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)
mkdir -p "$WORK/rec" "$WORK/out" "$WORK/lone"

# A free loopback port for a private server without persistence.
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
redis-server --port "$PORT" --bind 127.0.0.1 --save '' --appendonly no --dir "$WORK" >"$WORK/redis.log" 2>&1 &
REDIS=$!
WORKERS=()
cleanup() {
  for p in "${WORKERS[@]}"; do kill "$p" 2>/dev/null || true; done
  kill "$REDIS" 2>/dev/null || true
}
trap cleanup EXIT
CLI=(redis-cli -p "$PORT")
URL="redis://127.0.0.1:$PORT"
for _ in $(seq 50); do [ "$("${CLI[@]}" PING 2>/dev/null)" = PONG ] && break; sleep 0.1; done

echo "recording: ${SECS}s, two H.264 cameras (640x360, 25 fps) and two audio streams; $JOBS jobs; work dir $WORK"
ENC=(-c:v libx264 -preset veryfast -g 50 -bf 0 -pix_fmt yuv420p -b:v 800k)
"${FF[@]}" -f lavfi -i "testsrc2=size=640x360:rate=25:duration=$SECS" "${ENC[@]}" "$WORK/v0.mp4"
"${FF[@]}" -f lavfi -i "testsrc=size=640x360:rate=25:duration=$SECS" "${ENC[@]}" "$WORK/v1.mp4"
"${FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECS" -ac 1 -c:a libopus -b:a 32k "$WORK/a0.ogg"
"${FF[@]}" -f lavfi -i "sine=frequency=660:sample_rate=8000:duration=$SECS" -ac 1 -c:a pcm_mulaw "$WORK/a1.wav"
"$RECTOOL" record "$WORK/meeting" video:0:"$WORK/v0.mp4" video:1:"$WORK/v1.mp4" audio:0:"$WORK/a0.ogg" \
    audio:1:"$WORK/a1.wav" >/dev/null
RECS=()
for j in $(seq -w 1 "$JOBS"); do
  cp "$WORK/meeting.tmp" "$WORK/rec/m$j.tmp"
  RECS+=("$WORK/rec/m$j.tmp")
done

now() { date +%s.%N; }

# The baseline: the same recordings, one process, one after another.
t0=$(now)
"$RECTOOL" transfer "${RECS[@]}" "$WORK/lone" >"$WORK/lone.log" 2>&1
LONE=$(echo "$(now) - $t0" | bc -l)
LONE_JPM=$(echo "$JOBS * 60 / $LONE" | bc -l)
printf "%-28s %8.1f s  %6.1f jobs/min\n" "rectool transfer, in a row" "$LONE" "$LONE_JPM"

BASE=""
for n in 1 2 4; do
  "${CLI[@]}" FLUSHALL >/dev/null
  rm -rf "${WORK:?}/out/"* "${WORK:?}/out/".rectool-* 2>/dev/null || true
  WORKERS=()
  for w in $(seq "$n"); do
    "$RECTOOL" worker --redis "$URL" --root "$WORK" --name "b$w" --jobs 1 2>"$WORK/worker$n-$w.log" &
    WORKERS+=($!)
  done
  for w in $(seq "$n"); do
    until grep -q "rectool worker b$w:" "$WORK/worker$n-$w.log" 2>/dev/null; do sleep 0.05; done
  done
  t0=$(now)
  "$RECTOOL" submit --redis "$URL" "${RECS[@]}" "$WORK/out" >/dev/null
  until [ "$("${CLI[@]}" XLEN rectool:results)" -ge "$JOBS" ]; do sleep 0.1; done
  T=$(echo "$(now) - $t0" | bc -l)
  for p in "${WORKERS[@]}"; do kill -TERM "$p"; done
  wait "${WORKERS[@]}" 2>/dev/null || true
  WORKERS=()
  DONE=$("${CLI[@]}" --csv XRANGE rectool:results - + | grep -o '"status","done"' | wc -l)
  [ "$DONE" -eq "$JOBS" ] || { echo "only $DONE of $JOBS jobs done with $n workers" >&2; exit 1; }
  JPM=$(echo "$JOBS * 60 / $T" | bc -l)
  [ -z "$BASE" ] && BASE=$JPM
  printf "%-28s %8.1f s  %6.1f jobs/min  x%.2f of one worker, x%.2f of the lone run\n" "$n worker(s), queue" "$T" \
      "$JPM" "$(echo "$JPM / $BASE" | bc -l)" "$(echo "$JPM / $LONE_JPM" | bc -l)"
done
echo "cores: $(nproc); load average before the end: $(cut -d' ' -f1-3 /proc/loadavg)"
