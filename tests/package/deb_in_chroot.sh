#!/usr/bin/env bash
# deb_in_chroot.sh CHROOT DEB_DIR: installs librecordtransfer and rectool
# from DEB_DIR into a clean Debian 12 chroot (made with
# `debootstrap --variant=minbase bookworm CHROOT`), letting apt fetch the
# declared dependencies, then runs rectool's demo there, and builds and runs
# the host guide's example against librecordtransfer-dev with pkg-config;
# the MP4 files are checked with ffprobe from outside. Needs root, debootstrap (apt-get install
# debootstrap) and the Debian mirror; not part of ctest. Example:
#   debootstrap --variant=minbase bookworm /tmp/deb12 http://deb.debian.org/debian
#   bash tests/package/deb_in_chroot.sh /tmp/deb12 build/packages
set -euo pipefail
root=$1
debs=$(cd "$2" && pwd)
mkdir -p "$root/tmp/debs"
cp "$debs"/librecordtransfer_*.deb "$debs"/librecordtransfer-dev_*.deb "$debs"/rectool_*.deb "$root/tmp/debs/"
src=$(cd "$(dirname "$0")/../.." && pwd)
cp "$src/docs/examples/minimal_host.cpp" "$root/tmp/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
trap 'umount "$root/proc" 2>/dev/null || true' EXIT
chroot "$root" /bin/sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/debs/librecordtransfer_*.deb /tmp/debs/rectool_*.deb'
# Nothing but the packages: no build tree, no library path.
chroot "$root" /bin/sh -c 'cd /tmp && env -i PATH=/usr/bin:/bin rectool --version && env -i PATH=/usr/bin:/bin rectool demo /tmp/demo-out'

# The example, built inside against the installed development package.
ff="ffmpeg -hide_banner -loglevel error -y"
$ff -f lavfi -i testsrc=size=640x360:rate=25:duration=3 -c:v libx264 -bf 0 -g 25 -x264-params aud=1 \
    -f h264 "$root/tmp/video.h264"
$ff -f lavfi -i sine=frequency=440:sample_rate=8000:duration=3 -ac 1 -f mulaw "$root/tmp/audio.ul"
chroot "$root" /bin/sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends g++ pkg-config /tmp/debs/librecordtransfer-dev_*.deb'
chroot "$root" /bin/sh -c 'cd /tmp && g++ -std=c++17 -o minimal_host minimal_host.cpp $(pkg-config --cflags --libs recordtransfer) &&
  mkdir -p host-out && env -i PATH=/usr/bin:/bin RECORDTRANSFER_LOG_DIR=/tmp/host-out ./minimal_host video.h264 audio.ul host-out'

for mp4 in "$root/tmp/demo-out/demo.mp4" "$root/tmp/host-out/meeting.mp4"; do
  got=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$mp4")
  [ "$got" = "h264,1920,1080" ] || { echo "$mp4: unexpected video: $got"; exit 1; }
  got=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$mp4")
  [ "$got" = "aac,32000,1" ] || { echo "$mp4: unexpected audio: $got"; exit 1; }
done
echo "installed in $root: rectool's demo.mp4 and the example's meeting.mp4 are H.264 1920x1080 with AAC 32 kHz mono"
