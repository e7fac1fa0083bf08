# Helpers shared by the benchmarks that compare a transfer with an FFmpeg
# pipeline (sourced from the repository root, not run). The caller sets WORK
# (its work directory) before calling them; RECTOOL=path picks another build.

RECTOOL=${RECTOOL:-build/bin/rectool}
[ -x "$RECTOOL" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }

FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# The FFmpeg side's encoder: the settings people script for such a graph.
X264=(-c:v libx264 -preset veryfast -b:v 2048k -g 150 -qmin 20 -qmax 50 -bf 0)

measure() {  # runs a command; prints: wall user+sys peak_kb
  if ! /usr/bin/time -o "$WORK/time.txt" -f "%e %U %S %M" "$@" >"$WORK/run.log" 2>&1; then
    echo "failed: $*" >&2
    tail -20 "$WORK/run.log" >&2
    exit 1
  fi
  tail -1 "$WORK/time.txt" | awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}'
}

ours() {  # our transfer of WORK/rec.tmp into WORK/ours
  rm -f "$WORK/ours/"*.mp4
  measure "$RECTOOL" transfer "$WORK/rec.tmp" "$WORK/ours"
}

alternate() {  # RUNS: ours and the caller's theirs in turn, into WORK/times.txt
  local i
  : > "$WORK/times.txt"
  for i in $(seq "$1"); do
    echo "ours   $(ours)" >> "$WORK/times.txt"
    echo "theirs $(theirs)" >> "$WORK/times.txt"
  done
}

bitrate() {  # video bit rate of an MP4 in bit/s
  ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$1"
}

# Per-window SSIM of a composed output against each window's source.
# The pipelines sample the sources at different phases (newest picture of
# the output interval, or the nearest one), so an output picture is compared
# with each source picture shown during its interval (at its start, middle
# and end) and the best match counts: the same rule for every output.
# usage: ssim_windows OUT.mp4 PREFIX WINDOW...   WINDOW = X:Y:W:H:SRCWxSRCH:SOURCE
# writes PREFIX.N.{start,mid,end}, N = 0, 1, ... in WINDOW order
# (bench_report.py turns them into one figure per window).
ssim_windows() {
  local out=$1 prefix=$2 v shift g n i w x y ww hh size src
  shift 2
  local windows=("$@")
  n=${#windows[@]}
  for v in start mid end; do
    case $v in
      start) shift="setpts=PTS+(1/15-0.001)/TB," ;;
      mid) shift="setpts=PTS+(1/30)/TB," ;;
      end) shift="" ;;
    esac
    g="[0:v]split=$n"
    for ((i = 0; i < n; i++)); do g+="[o$i]"; done
    local inputs=()
    for ((i = 0; i < n; i++)); do
      IFS=: read -r x y ww hh size src <<<"${windows[$i]}"
      inputs+=(-i "$src")
      g+=";[o$i]crop=$ww:$hh:$x:$y,scale=$size:flags=bicubic[c$i];[$((i + 1)):v]${shift}fps=15:round=down:start_time=0[s$i]"
      g+=";[c$i][s$i]ssim=shortest=1:stats_file=$prefix.$i.$v"
    done
    "${FF[@]}" -i "$out" "${inputs[@]}" -filter_complex "$g" -f null -
  done
}
