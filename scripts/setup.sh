#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev
  ffmpeg opus-tools
  libx264-dev libx265-dev libyuv-dev libopus-dev libbcg729-dev libspandsp-dev libmp3lame-dev libva-dev libebur128-dev
  clang libclang-rt-14-dev
  python3 time ccache nlohmann-json3-dev file graphviz help2man man-db fonts-dejavu-core
  libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-wqy-zenhei
  redis-server libhiredis-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
