#!/usr/bin/env bash
# deb_in_chroot.sh CHROOT DEB_DIR: installs librecordtransfer and rectool
# from DEB_DIR into a clean Debian 12 chroot (made with
# `debootstrap --variant=minbase bookworm CHROOT`), letting apt fetch the
# declared dependencies, then runs rectool's demo there and checks the MP4
# with ffprobe from outside. Needs root, debootstrap (apt-get install
# debootstrap) and the Debian mirror; not part of ctest. Example:
#   debootstrap --variant=minbase bookworm /tmp/deb12 http://deb.debian.org/debian
#   bash tests/package/deb_in_chroot.sh /tmp/deb12 build/packages
set -euo pipefail
root=$1
debs=$(cd "$2" && pwd)
mkdir -p "$root/tmp/debs"
cp "$debs"/librecordtransfer_*.deb "$debs"/rectool_*.deb "$root/tmp/debs/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
trap 'umount "$root/proc" 2>/dev/null || true' EXIT
chroot "$root" /bin/sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/debs/*.deb'
# Nothing but the packages: no build tree, no library path.
chroot "$root" /bin/sh -c 'cd /tmp && env -i PATH=/usr/bin:/bin rectool --version && env -i PATH=/usr/bin:/bin rectool demo /tmp/demo-out'
mp4="$root/tmp/demo-out/demo.mp4"
got=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$mp4")
[ "$got" = "h264,1920,1080" ] || { echo "unexpected video: $got"; exit 1; }
got=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$mp4")
[ "$got" = "aac,32000,1" ] || { echo "unexpected audio: $got"; exit 1; }
echo "installed and ran in $root: demo.mp4 is H.264 1920x1080 with AAC 32 kHz mono"
