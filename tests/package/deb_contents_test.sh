#!/usr/bin/env bash
# deb_contents_test.sh BUILD_DIR VERSION: makes the Debian packages with
# CPack and checks with dpkg-deb that each holds its files and declares its
# dependencies. (deb_in_chroot.sh installs them into a clean Debian 12.)
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
(cd "$build" && cpack -G DEB >"$log" 2>&1) || { cat "$log"; fail "cpack failed"; }
dir=$build/packages
# No shared object left out of the shlibs file with a warning (the plug-ins
# have no SONAME by design).
! grep -i "soname" "$log" || fail "cpack warns about a SONAME"

has_files() {
  local deb=$dir/$1; shift
  [ -f "$deb" ] || fail "$deb not made"
  local contents
  contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
  for f in "$@"; do
    grep -qx "./$f" <<<"$contents" || fail "$(basename "$deb") lacks $f"
  done
}
depends_on() {
  local deps
  deps=$(dpkg-deb --field "$dir/$1" Depends); shift
  for d in "$@"; do
    grep -qE "(^|, )$d" <<<"$deps" || fail "Depends '$deps' lacks $d"
  done
}

has_files "librecordtransfer_${version}_amd64.deb" usr/lib/librecordtransfer.so.$version usr/lib/librecordtransfer.so.1 \
  usr/lib/recordtransfer/zqcodec.so usr/lib/recordtransfer/zqimg.so usr/lib/recordtransfer/zqaudcodec.so \
  usr/lib/recordtransfer/zqaudprocv2.so usr/lib/recordtransfer/HwCodecWrapper.so
# Every library the plug-ins and the library link, found by dpkg-shlibdeps.
depends_on "librecordtransfer_${version}_amd64.deb" 'libavcodec[0-9]+ ' 'libavformat[0-9]+ ' 'libswresample[0-9]+ ' \
  'libswscale[0-9]+ ' 'libx264-[0-9]+ ' 'libyuv0 ' 'libopus0 ' 'libbcg729-0 ' 'libspandsp2 ' 'libmp3lame0 ' 'libc6 '
# Captions: shaping, rasterising, font lookup, and fonts for Latin, Arabic and CJK names.
depends_on "librecordtransfer_${version}_amd64.deb" 'libharfbuzz0b ' 'libfreetype6 ' 'libfontconfig1 ' \
  'fonts-dejavu-core' 'fonts-wqy-zenhei'
# Packages built against the library get their dependency from its shlibs.
shlibs=$(dpkg-deb --info "$dir/librecordtransfer_${version}_amd64.deb" shlibs)
[ "$shlibs" = "librecordtransfer ${version%%.*} librecordtransfer (= $version)" ] || fail "shlibs is '$shlibs'"

has_files "librecordtransfer-dev_${version}_amd64.deb" usr/include/recordtransfer/recordtransfer.h \
  usr/include/recordtransfer/rt_version.h usr/lib/librecordtransfer.so usr/lib/pkgconfig/recordtransfer.pc \
  usr/lib/cmake/recordtransfer/recordtransferConfig.cmake usr/lib/cmake/recordtransfer/recordtransferTargets.cmake
depends_on "librecordtransfer-dev_${version}_amd64.deb" "librecordtransfer \\(= $version\\)"

has_files "rectool_${version}_amd64.deb" usr/bin/rectool
depends_on "rectool_${version}_amd64.deb" "librecordtransfer \\(= $version\\)" 'libavformat[0-9]+ '
has_files "rectool_${version}_amd64.deb" usr/share/man/man1/rectool.1.gz usr/share/bash-completion/completions/rectool
# listen's GStreamer elements: rtpbin, udpsrc, depayloaders (-good), parsers (-bad).
recommends=$(dpkg-deb --field "$dir/rectool_${version}_amd64.deb" Recommends)
for p in gstreamer1.0-plugins-good gstreamer1.0-plugins-bad; do
  grep -qE "(^|, )$p(,|$| )" <<<"$recommends" || fail "rectool Recommends '$recommends' lacks $p"
done

# Every package states its licence in Debian's copyright format.
for pkg in librecordtransfer librecordtransfer-dev rectool; do
  deb=$dir/${pkg}_${version}_amd64.deb
  copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$pkg/copyright" 2>/dev/null) ||
      fail "$pkg lacks usr/share/doc/$pkg/copyright"
  grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" <<<"$copyright" ||
      fail "$pkg: copyright is not in Debian's format"
  grep -q "^License: GPL-2.0-or-later" <<<"$copyright" || fail "$pkg: copyright names no GPL-2.0-or-later"
done
echo "ok: librecordtransfer, librecordtransfer-dev and rectool $version hold their files and dependencies"
